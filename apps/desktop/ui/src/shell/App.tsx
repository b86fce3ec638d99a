import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Backend } from "../backend";
import { toastText, translate, type Params } from "../i18n/translate";
import { ApprovalSheet } from "../pages/ApprovalSheet";
import { PairingSheet } from "../pages/PairingSheet";
import { PageView } from "../pages/pages";
import { BrandMark } from "../ui/BrandMark";
import { ConfirmDialog, Spinner, type DialogRequest } from "../ui/widgets";
import { AppCtx, type AppContext, type PairTab } from "./context";
import { DropZone } from "./DropZone";
import { Layout } from "./Layout";
import { parseRoute, type Page } from "./routing";
import { useTheme } from "./theme";
import { useToasts, type Toast } from "./toasts";

interface PendingDialog extends DialogRequest {
  key: number;
  resolve: (result: string | true | null) => void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function App({ b }: { b: Backend }) {
  const s = useSyncExternalStore(
    useCallback((l: () => void) => b.subscribe(l), [b]),
    () => b.getState(),
  );
  const lang = s.settings.language;
  const t = useCallback((key: string, params?: Params) => translate(lang, key, params), [lang]);
  const { toasts, add: addToast } = useToasts();

  // Toasts keep the text of the language in force when they arrive.
  useEffect(
    () => b.onToast((x) => addToast(x.level, toastText(b.getState().settings.language, x.code, x.detail ?? ""))),
    [b, addToast],
  );

  const run = useCallback(
    (work: Promise<unknown>) => {
      work.catch((e: unknown) => addToast("error", toastText(b.getState().settings.language, messageOf(e))));
    },
    [b, addToast],
  );

  const toast = useCallback(
    (level: string, code: string, detail = "") => addToast(level, toastText(b.getState().settings.language, code, detail)),
    [b, addToast],
  );

  // Routing and the pairing deep link.
  const [page, setPage] = useState<Page>("home");
  const [pairTab, setPairTab] = useState<PairTab | null>(null);
  const [pendingLink, setPendingLink] = useState<string | null>(null);
  useEffect(() => {
    const route = () => {
      const r = parseRoute(window.location.hash);
      if (r.kind === "pair") {
        setPendingLink(window.location.href);
        window.history.replaceState(window.history.state, "", `${window.location.pathname}#/devices`);
        setPage("devices");
        setPairTab("enter");
        return;
      }
      setPage(r.page);
      window.scrollTo(0, 0);
    };
    route();
    window.addEventListener("hashchange", route);
    return () => window.removeEventListener("hashchange", route);
  }, []);
  useEffect(() => {
    if (pendingLink === null || s.signaling !== "online") return;
    setPendingLink(null);
    run(b.joinPairing(pendingLink));
  }, [pendingLink, s.signaling, b, run]);

  const pageRef = useRef(page);
  pageRef.current = page;
  const go = useCallback((p: Page) => {
    if (p === pageRef.current) return;
    window.location.hash = `/${p}`;
  }, []);

  // One dialog at a time; later requests wait their turn.
  const [dialogs, setDialogs] = useState<PendingDialog[]>([]);
  const dialogKey = useRef(0);
  const open = useCallback(
    (request: DialogRequest) =>
      new Promise<string | true | null>((resolve) => {
        const key = ++dialogKey.current;
        setDialogs((q) => [...q, { ...request, key, resolve }]);
      }),
    [],
  );
  const ask = useCallback<AppContext["ask"]>(async (r) => (await open(r)) === true, [open]);
  const prompt = useCallback<AppContext["prompt"]>(
    async (r) => {
      const result = await open({ ...r, value: r.value ?? "", yes: t("save") });
      return typeof result === "string" ? result : null;
    },
    [open, t],
  );
  // By key, so a second press before the next render cannot drop the
  // request that waits behind this one.
  const finishDialog = (done: PendingDialog, result: string | true | null) => {
    setDialogs((q) => q.filter((d) => d.key !== done.key));
    done.resolve(result);
  };

  const pair = useCallback((tab: PairTab) => setPairTab(tab), []);

  useTheme(s.settings.theme);
  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const ctx = useMemo<AppContext>(
    () => ({ b, s, t, page, go, run, toast, pair, ask, prompt }),
    [b, s, t, page, go, run, toast, pair, ask, prompt],
  );

  const pairingShown = pairTab !== null || s.pairing !== null;
  // A failure of the closing call is not worth a toast: the sheet is gone.
  const closePairing = () => {
    setPairTab(null);
    b.closePairing().catch(() => {});
  };

  return (
    <AppCtx.Provider value={ctx}>
      {s.ready ? (
        <DropZone>
          <Layout>
            <PageView page={page} />
          </Layout>
        </DropZone>
      ) : (
        <div className="flex min-h-screen flex-col items-center justify-center gap-5" role="status">
          <BrandMark size={64} />
          <p className="flex items-center gap-2 font-semibold text-soft">
            <Spinner />
            {t("loading")}
          </p>
        </div>
      )}
      {pairingShown && <PairingSheet tab={pairTab ?? "show"} setTab={setPairTab} onClose={closePairing} />}
      {s.ready && s.approvals.length > 0 && <ApprovalSheet approval={s.approvals[0]} />}
      {dialogs[0] && (
        <ConfirmDialog
          key={dialogs[0].key}
          request={dialogs[0]}
          cancelText={t("cancel")}
          onDone={(result) => finishDialog(dialogs[0], result)}
        />
      )}
      <Toasts toasts={toasts} />
    </AppCtx.Provider>
  );
}

const toastDot = (level: string) =>
  level === "error" ? "bg-[#ff6b81]" : level === "success" ? "bg-[#4fd69a]" : "bg-[#f3b93a]";

function Toasts({ toasts }: { toasts: Toast[] }) {
  return (
    <div
      aria-live="polite"
      className="pointer-events-none fixed inset-x-0 bottom-20 z-40 flex flex-col items-center gap-2 px-4 lg:bottom-6"
    >
      {toasts.map((x) => (
        <div
          key={x.id}
          data-level={x.level}
          className="toast pointer-events-auto flex max-w-md items-center gap-2.5 rounded-2xl px-4 py-3 text-sm shadow-lg"
        >
          <span aria-hidden className={`h-2.5 w-2.5 flex-none rounded-full ${toastDot(x.level)}`} />
          {x.text}
        </div>
      ))}
    </div>
  );
}
