import {
  ArrowDownToLine,
  ArrowLeftRight,
  FolderSync,
  History,
  House,
  Info,
  MonitorSmartphone,
  Send,
  Settings,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";
import type { UiState } from "../state/types";
import { BrandMark } from "../ui/BrandMark";
import { useApp } from "./context";
import { PAGES, pageLabel, type Page } from "./routing";

export const pageIcons: Record<Page, LucideIcon> = {
  home: House,
  send: Send,
  receive: ArrowDownToLine,
  devices: MonitorSmartphone,
  transfers: ArrowLeftRight,
  history: History,
  auto: FolderSync,
  settings: Settings,
  about: Info,
};

const BOTTOM: Page[] = ["home", "send", "receive", "devices", "history"];
const FINISHED = new Set(["completed", "failed", "cancelled"]);

export const activeTransfers = (s: UiState) => s.transfers.filter((x) => !FINISHED.has(x.status)).length;

/** The dot colour and text key of the connection line. */
export function connectionLine(s: UiState): { tone: "good" | "gold" | "bad" | "grey"; key: string } {
  if (s.signaling !== "online" && s.lan === "on") return { tone: "good", key: "sigLan" };
  switch (s.signaling) {
    case "online":
      return { tone: "good", key: "sigOnline" };
    case "connecting":
      return { tone: "gold", key: "sigConnecting" };
    case "offline":
      return { tone: "bad", key: "sigOffline" };
    default:
      return { tone: "grey", key: "sigOff" };
  }
}

const dotColour = { good: "bg-good", gold: "bg-gold", bad: "bg-bad", grey: "bg-soft" } as const;

export function Layout({ children }: { children: ReactNode }) {
  const { s, t, page, go } = useApp();
  const busy = activeTransfers(s);
  const line = connectionLine(s);
  const focusMain = () => document.getElementById("main")?.focus();
  return (
    <div className="min-h-screen lg:pl-[15rem]">
      <a
        href="#main"
        onClick={(e) => {
          e.preventDefault();
          focusMain();
        }}
        className="btn btn-main fixed top-2 left-2 z-50 -translate-y-24 focus:translate-y-0"
      >
        {t("skip")}
      </a>

      <aside className="fixed inset-y-0 left-0 hidden w-[15rem] flex-col gap-6 border-r border-line bg-panel p-4 lg:flex">
        <div className="flex items-center gap-3 px-2 pt-2">
          <BrandMark size={40} />
          <span className="text-lg font-extrabold tracking-tight">KOVALIN</span>
        </div>
        <nav aria-label={t("nav")} className="flex flex-col gap-1">
          {PAGES.map((p) => {
            const Icon = pageIcons[p];
            const current = p === page;
            return (
              <button
                key={p}
                type="button"
                aria-current={current ? "page" : undefined}
                onClick={() => go(p)}
                className={`flex min-h-11 items-center gap-3 rounded-xl px-3 text-left font-semibold ${
                  current ? "text-white [background:var(--main-gradient)]" : "text-soft hover:bg-sunk hover:text-ink"
                }`}
              >
                <Icon aria-hidden className="h-5 w-5" />
                <span className="flex-1">{t(pageLabel(p))}</span>
                {p === "transfers" && busy > 0 && <span className="badge">{busy}</span>}
              </button>
            );
          })}
        </nav>
      </aside>

      <header className="sticky top-0 z-20 flex items-center gap-3 border-b border-line bg-page/85 px-4 py-3 backdrop-blur">
        <BrandMark size={36} className="lg:hidden" />
        <div className="min-w-0 flex-1">
          <p className="truncate font-bold">{s.self.name}</p>
          <p className="flex items-center gap-1.5 text-sm text-soft" data-connection={line.tone}>
            <span aria-hidden className={`inline-block h-2 w-2 rounded-full ${dotColour[line.tone]}`} />
            {t(line.key)}
          </p>
        </div>
        <button type="button" className="icon-btn lg:hidden" aria-label={t("autoTitle")} title={t("autoTitle")} onClick={() => go("auto")}>
          <FolderSync aria-hidden className="h-5 w-5" />
        </button>
        <button type="button" className="icon-btn lg:hidden" aria-label={t("about")} title={t("about")} onClick={() => go("about")}>
          <Info aria-hidden className="h-5 w-5" />
        </button>
        <button type="button" className="icon-btn" aria-label={t("settings")} title={t("settings")} onClick={() => go("settings")}>
          <Settings aria-hidden className="h-5 w-5" />
        </button>
      </header>

      <main id="main" tabIndex={-1} className="mx-auto max-w-[80rem] p-4 pb-28 outline-none lg:p-6 lg:pb-10">
        {children}
      </main>

      <nav
        aria-label={t("nav")}
        className="fixed inset-x-0 bottom-0 z-20 grid grid-cols-5 border-t border-line bg-page/95 backdrop-blur lg:hidden"
      >
        {BOTTOM.map((p) => {
          const Icon = pageIcons[p];
          const current = p === page;
          return (
            <button
              key={p}
              type="button"
              aria-current={current ? "page" : undefined}
              onClick={() => go(p)}
              className={`flex flex-col items-center gap-0.5 py-2 text-xs font-semibold ${current ? "text-blue" : "text-soft"}`}
            >
              <Icon aria-hidden className="h-5 w-5" />
              {t(pageLabel(p))}
            </button>
          );
        })}
      </nav>
    </div>
  );
}
