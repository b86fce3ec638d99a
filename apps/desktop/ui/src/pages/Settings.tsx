// The settings page: every control sends its one-key patch at once and
// shows the stored value of the latest state.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { formatSize } from "../format";
import { useApp } from "../shell/context";
import type { Notify } from "../state/types";
import { Panel, SwitchRow } from "../ui/widgets";
import {
  CHUNKS,
  CONCURRENCY,
  SPEEDS,
  checkOutcome,
  digitsOnly,
  kbLabel,
  notifyPatch,
  readChecks,
  readStorage,
  type DiagnosticCheck,
  type StorageInfo,
} from "../screens/rules";

function SettingRow({
  label,
  hint,
  control,
  button = false,
}: {
  label: string;
  hint?: ReactNode;
  control: (id: string) => ReactNode;
  /** A button keeps its own text as its name; the label describes it. */
  button?: boolean;
}) {
  const id = useId();
  return (
    <div className="grid gap-2 py-2.5 sm:grid-cols-[minmax(0,1fr)_15rem] sm:items-center sm:gap-4">
      <div className="min-w-0">
        <label htmlFor={button ? undefined : id} id={`${id}-label`} className="block font-semibold">
          {label}
        </label>
        {hint !== undefined && <p className="text-sm break-words text-soft">{hint}</p>}
      </div>
      <div className="min-w-0">{control(id)}</div>
    </div>
  );
}

type Option = readonly [value: string, label: string];

function SelectRow({
  label,
  hint,
  value,
  options,
  set,
  unlisted,
}: {
  label: string;
  hint?: string;
  value: string;
  options: readonly Option[];
  set: (value: string) => void;
  /** Label for a stored value that no option has; shown as a disabled option. */
  unlisted?: (value: string) => string;
}) {
  const listed = options.some(([v]) => v === value);
  return (
    <SettingRow
      label={label}
      hint={hint}
      control={(id) => (
        <select id={id} className="field" value={value} onChange={(e) => set(e.target.value)}>
          {!listed && (
            <option value={value} disabled>
              {unlisted ? unlisted(value) : value}
            </option>
          )}
          {options.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
      )}
    />
  );
}

function TextFieldRow({
  label,
  hint,
  value,
  set,
  numeric = false,
}: {
  label: string;
  hint?: string;
  value: string;
  set: (text: string) => void;
  numeric?: boolean;
}) {
  const [pending, setPending] = useState(value);
  useEffect(() => setPending(value), [value]);
  return (
    <SettingRow
      label={label}
      hint={hint}
      control={(id) => (
        <input
          id={id}
          className="field"
          inputMode={numeric ? "numeric" : undefined}
          value={pending}
          onChange={(e) => setPending(numeric ? digitsOnly(e.target.value) : e.target.value)}
          onBlur={() => {
            if (pending !== value) set(pending);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") e.currentTarget.blur();
          }}
        />
      )}
    />
  );
}

function DiagnosticsSection() {
  const { b, s, t, run } = useApp();
  const [result, setResult] = useState<"busy" | DiagnosticCheck[] | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const check = () => {
    setResult("busy");
    run(
      b.diagnostics().then(
        (reply) => live.current && setResult(readChecks(reply)),
        (e: unknown) => {
          if (live.current) setResult(null);
          throw e;
        },
      ),
    );
  };
  const toneClass = { good: "text-good", bad: "text-bad", soft: "text-soft" } as const;
  return (
    <div className="mt-3 border-t border-line pt-3">
      <div className="flex items-center justify-between gap-3">
        <h3 className="font-bold">{t("diag")}</h3>
        <button type="button" className="btn btn-quiet min-h-9 px-3 text-sm" disabled={result === "busy"} onClick={check}>
          {t(result === "busy" ? "sigConnecting" : "diagRun")}
        </button>
      </div>
      {Array.isArray(result) && (
        <ul className="mt-2" data-checks>
          {result.map((c, i) => {
            const o = checkOutcome(c.id, c.ok, s.lan);
            return (
              <li key={i} className="flex justify-between gap-3 py-1 text-sm">
                <span>{t(`d_${c.id}`)}</span>
                <span className={`font-bold ${toneClass[o.tone]}`} data-tone={o.tone}>
                  {t(o.key)}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function StorageGroup() {
  const { b, s, t, run, toast } = useApp();
  const lang = s.settings.language;
  const [figures, setFigures] = useState<StorageInfo | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  const load = () =>
    b.storage().then((reply) => {
      if (live.current) setFigures(readStorage(reply));
    });
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    run(loadRef.current());
  }, [s.historyRev, s.settings.receiveDir, run]);

  const clear = () =>
    run(
      b.clearTemp().then((removed) => {
        toast("success", "cleared", formatSize(typeof removed === "number" ? removed : 0, lang));
        return load();
      }),
    );
  const rows: [string, string][] = [
    ["stLocation", figures && figures.location !== "" ? figures.location : t("webDirNone")],
    ["stFree", figures && figures.free !== null ? formatSize(figures.free, lang) : "?"],
    ["stReceived", formatSize(figures?.receivedBytes ?? 0, lang)],
    ["stPartial", formatSize(figures?.partialBytes ?? 0, lang)],
  ];
  return (
    <Panel title={t("gStorage")}>
      <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-4 gap-y-1.5 text-sm" data-storage>
        {rows.map(([k, v]) => (
          <div key={k} className="contents">
            <dt className="text-soft">{t(k)}</dt>
            <dd className="nums text-right font-bold break-all">{v}</dd>
          </div>
        ))}
      </dl>
      <button type="button" className="btn btn-quiet mt-3" onClick={clear}>
        {t("clearTemp")}
      </button>
    </Panel>
  );
}

const NOTIFY_ROWS: [keyof Notify, string][] = [
  ["incoming", "nIncoming"],
  ["started", "nStarted"],
  ["completed", "nCompleted"],
  ["failed", "nFailed"],
  ["newDevice", "nNew"],
  ["sound", "nSound"],
  ["hideNames", "nHide"],
];

export function SettingsPage() {
  const { b, s, t, go, run, ask } = useApp();
  const st = s.settings;
  const caps = s.caps;
  const patch = (p: object) => run(b.updateSettings(p));
  const sw = (label: string, key: keyof typeof st, hint?: string) => (
    <SwitchRow label={t(label)} hint={hint && t(hint)} on={st[key] === true} set={(on) => patch({ [key]: on })} />
  );
  const setConflict = async (v: string) => {
    if (v === "overwrite") {
      const yes = await ask({ title: t("overwriteAsk"), body: t("overwriteBody"), yes: t("overwriteYes"), bad: true });
      if (!yes) return;
    }
    patch({ conflictPolicy: v });
  };
  const nums = (list: number[], label: (n: number) => string) => list.map((n) => [String(n), label(n)] as const);
  const speedLabel = (n: number) => (n === 0 ? t("fNoLimit") : kbLabel(n, true));

  return (
    <div data-page="settings" className="flex max-w-[48rem] flex-col gap-4">
      <h1 className="text-2xl font-extrabold tracking-tight">{t("settings")}</h1>
      <Panel title={t("gGeneral")}>
        <TextFieldRow label={t("deviceName")} value={st.deviceName} set={(v) => patch({ deviceName: v })} />
        <SelectRow
          label={t("language")}
          value={st.language}
          options={[
            ["id", "Bahasa Indonesia"],
            ["en", "English"],
          ]}
          set={(v) => patch({ language: v })}
        />
        <SelectRow
          label={t("theme")}
          value={st.theme}
          options={[
            ["system", t("thSystem")],
            ["light", t("thLight")],
            ["dark", t("thDark")],
          ]}
          set={(v) => patch({ theme: v })}
        />
        {caps.startup && (
          <>
            {sw("startOnBoot", "startOnBoot")}
            {sw("startMin", "startMinimized")}
            {sw("closeToTray", "closeToTray")}
          </>
        )}
      </Panel>

      <Panel title={t("gReceiving")}>
        {caps.receiveFolder && (
          <SettingRow
            label={t("receiveDir")}
            hint={st.receiveDir !== "" ? st.receiveDir : t("webDirNone")}
            button
            control={(id) => (
              <button
                type="button"
                aria-describedby={`${id}-label`}
                className="btn btn-quiet w-full"
                onClick={() => run(b.chooseReceiveDir())}
              >
                {t(st.receiveDir !== "" ? "change" : "pickFolder")}
              </button>
            )}
          />
        )}
        {sw("autoReceive", "autoReceive")}
        <SelectRow
          label={t("policy")}
          value={st.receivePolicy}
          options={[
            ["autoTrusted", t("pAuto")],
            ["trustedOnly", t("pTrusted")],
            ["askEveryTime", t("pAsk")],
            ["manual", t("pManual")],
          ]}
          set={(v) => patch({ receivePolicy: v })}
        />
        <TextFieldRow
          label={t("maxAuto")}
          hint={t("maxAutoHint")}
          numeric
          value={String(st.maxAutoReceiveMb)}
          set={(v) => patch({ maxAutoReceiveMb: v === "" ? 0 : Number(v) })}
        />
        {caps.receiveFolder && (
          <>
            <SelectRow
              label={t("conflict")}
              value={st.conflictPolicy}
              options={[
                ["rename", t("cRename")],
                ["ask", t("cAsk")],
                ["skip", t("cSkip")],
                ["overwrite", t("cOverwrite")],
              ]}
              set={(v) => void setConflict(v)}
            />
            {sw("senderFolders", "senderFolders")}
            {sw("keepStructure", "keepStructure")}
            {sw("skipDup", "skipDuplicates")}
          </>
        )}
      </Panel>

      <Panel title={t("gTransfer")}>
        <SelectRow
          label={t("concurrent")}
          value={String(st.concurrentTransfers)}
          options={nums(CONCURRENCY, String)}
          set={(v) => patch({ concurrentTransfers: Number(v) })}
        />
        <SelectRow
          label={t("chunk")}
          hint={t("chunkHint")}
          value={String(st.chunkSizeKb)}
          options={nums(CHUNKS, (n) => kbLabel(n))}
          set={(v) => patch({ chunkSizeKb: Number(v) })}
          unlisted={(v) => kbLabel(Number(v))}
        />
        <SelectRow
          label={t("speedLimit")}
          value={String(st.speedLimitKb)}
          options={nums(SPEEDS, speedLabel)}
          set={(v) => patch({ speedLimitKb: Number(v) })}
          unlisted={(v) => speedLabel(Number(v))}
        />
      </Panel>

      <Panel title={t("gNetwork")}>
        {caps.lan && (
          <>
            {sw("lanDiscovery", "lanDiscovery")}
            {sw("internet", "internetTransfer")}
          </>
        )}
        {sw("allowRelay", "allowRelay", "allowRelayHint")}
        {s.platform === "desktop" && (
          <TextFieldRow label={t("sigUrl")} value={st.signalingUrl} set={(v) => patch({ signalingUrl: v })} />
        )}
        <DiagnosticsSection />
      </Panel>

      <Panel title={t("gNotifications")}>
        {s.platform === "web" && typeof Notification !== "undefined" && Notification.permission === "denied" && (
          <p className="mb-2 text-sm font-semibold text-bad">{t("nBlocked")}</p>
        )}
        {NOTIFY_ROWS.filter(([k]) => k !== "newDevice" || caps.lan).map(([k, label]) => (
          <SwitchRow key={k} label={t(label)} on={st.notify[k]} set={(on) => patch(notifyPatch(st.notify, k, on))} />
        ))}
      </Panel>

      <Panel title={t("gPrivacy")}>
        {caps.lan && sw("visible", "visible", "visibleHint")}
        <SettingRow
          label={t("trustedDevices")}
          hint={String(s.devices.length)}
          button
          control={(id) => (
            <button
              type="button"
              aria-describedby={`${id}-label`}
              className="btn btn-quiet w-full"
              onClick={() => go("devices")}
            >
              {t("manage")}
            </button>
          )}
        />
      </Panel>

      <StorageGroup />
    </div>
  );
}
