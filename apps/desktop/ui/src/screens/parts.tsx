// Panels and rows shared by several pages: devices, transfers, picking,
// the running web share and the receiving status.
import qrcode from "qrcode-generator";
import {
  ArrowDownToLine,
  Ban,
  Copy,
  FolderOpen,
  FolderPlus,
  Pause,
  Play,
  RotateCw,
  ShieldCheck,
  Upload,
  X,
} from "lucide-react";
import { memo, useMemo, useState, type ReactNode } from "react";
import { formatDate, formatDuration, formatSize } from "../format";
import { transferErrorText } from "../i18n/translate";
import { useApp, useDragging } from "../shell/context";
import type { DeviceView, ShareAddress, TransferView } from "../state/types";
import { DeviceIcon, FileIcon, Panel, SwitchRow } from "../ui/widgets";
import {
  addressLabel,
  autoReceiveOn,
  autoReceivePatch,
  isBusy,
  isScheduled,
  linkText,
  percent,
  rowButtons,
  rowMessage,
  shownAddress,
  tone,
  type RowButton,
} from "./rules";

/** The connection line of a device in the current language. */
export function useLinkText(): (d: DeviceView) => string {
  const { s, t } = useApp();
  const lang = s.settings.language;
  return (d) => {
    const l = linkText(d);
    return l.time === undefined ? t(l.key) : t(l.key, { time: formatDate(l.time, lang) });
  };
}

export function DeviceAvatar({ d }: { d: DeviceView }) {
  return (
    <span
      className={`relative grid h-11 w-11 flex-none place-items-center rounded-xl ${
        d.online ? "bg-blue text-on" : "bg-sunk text-soft"
      }`}
    >
      <DeviceIcon type={d.type} />
      {d.online && (
        <span aria-hidden className="absolute -right-0.5 -bottom-0.5 h-3 w-3 rounded-full border-2 border-panel bg-good" />
      )}
    </span>
  );
}

export function DeviceRow({ d }: { d: DeviceView }) {
  const { b, t, run } = useApp();
  const line = useLinkText();
  return (
    <li className="flex items-center gap-3 py-2" data-device={d.name}>
      <DeviceAvatar d={d} />
      <span className="min-w-0 flex-1">
        <span className="block truncate font-bold" title={d.name}>
          {d.name}
        </span>
        <span className="block truncate text-sm text-soft">
          {d.os}, {line(d)}
        </span>
      </span>
      {!d.trusted && (
        <button type="button" className="btn btn-quiet" onClick={() => run(b.pairNearby(d.id))}>
          {t("pair")}
        </button>
      )}
    </li>
  );
}

export function AddDeviceButtons() {
  const { t, pair } = useApp();
  return (
    <>
      <button type="button" className="btn btn-main" onClick={() => pair("show")}>
        {t("addDevice")}
      </button>
      <button type="button" className="btn btn-quiet" onClick={() => pair("enter")}>
        {t("enterCode")}
      </button>
    </>
  );
}

const buttonLook: Record<Exclude<RowButton, "reselect" | "schedNow">, { icon: typeof Pause; key: string }> = {
  pause: { icon: Pause, key: "pause" },
  resume: { icon: Play, key: "resume" },
  retry: { icon: RotateCw, key: "retry" },
  open: { icon: FolderOpen, key: "openFolder" },
  cancel: { icon: X, key: "cancel" },
};

/**
 * One transfer. The row reads the shell once and hands plain values to a
 * memoised body, so a new state redraws only the rows whose values moved.
 */
export function TransferRow({ x, now }: { x: TransferView; now: number }) {
  const { b, s, t, run } = useApp();
  const message = rowMessage(x, s.devices, now);
  return (
    <TransferRowBody
      x={x}
      b={b}
      t={t}
      run={run}
      lang={s.settings.language}
      web={s.platform === "web"}
      scheduled={isScheduled(x, now)}
      busy={isBusy(x, now)}
      message={message?.key ?? null}
      messageBad={message?.bad === true}
    />
  );
}

interface RowBodyProps {
  x: TransferView;
  b: ReturnType<typeof useApp>["b"];
  t: ReturnType<typeof useApp>["t"];
  run: ReturnType<typeof useApp>["run"];
  lang: string;
  web: boolean;
  scheduled: boolean;
  busy: boolean;
  message: "needsFiles" | "pendingOffline" | "error" | null;
  messageBad: boolean;
}

function sameRow(a: RowBodyProps, z: RowBodyProps): boolean {
  for (const k of Object.keys(a) as (keyof RowBodyProps)[]) if (k !== "x" && a[k] !== z[k]) return false;
  for (const k of Object.keys(a.x) as (keyof TransferView)[]) if (a.x[k] !== z.x[k]) return false;
  return true;
}

const TransferRowBody = memo(function TransferRowBody({
  x,
  b,
  t,
  run,
  lang,
  web,
  scheduled,
  busy,
  message: messageKey,
  messageBad,
}: RowBodyProps) {
  const size = (n: number) => formatSize(n, lang);
  const pct = percent(x);
  const tn = tone(x);
  const toneText = tn === "good" ? "text-good" : tn === "bad" ? "text-bad" : tn === "gold" ? "text-gold" : "";
  const message = messageKey === null ? null : { key: messageKey, bad: messageBad };
  const press = (k: RowButton) => {
    if (k === "pause") return run(b.pause(x.id));
    if (k === "cancel") return run(b.cancel(x.id));
    if (k === "open") return run(b.saveTransfer(x.id));
    return run(b.resume(x.id));
  };

  const figures: ReactNode[] = [];
  if (x.status === "transferring") {
    figures.push(`${size(x.doneBytes)} / ${size(x.totalSize)}`);
    if (x.speed !== 0) figures.push(`${size(x.speed)}/s`);
    if (x.eta !== null) figures.push(t("left", { time: formatDuration(x.eta, lang) }));
  } else {
    figures.push(size(x.totalSize));
    if (x.status === "completed" && x.avgSpeed !== 0) figures.push(`${size(x.avgSpeed)}/s`);
  }
  if (x.fileCount > 1)
    figures.push(
      x.status === "completed" ? t("items", { n: x.fileCount }) : t("files", { a: x.doneFiles, b: x.fileCount }),
    );

  return (
    <li className="flex gap-3 py-3" data-transfer={x.id}>
      <span
        className={`grid h-11 w-11 flex-none place-items-center rounded-xl ${
          x.direction === "receive" ? "bg-violet/15 text-violet" : "bg-blue/15 text-blue"
        }`}
      >
        <FileIcon kind={x.kind} name={x.name} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1">
            <p className="truncate font-bold" title={x.name}>
              {x.name}
            </p>
            <p className="truncate text-sm text-soft">
              {t(x.direction === "receive" ? "from" : "to", { name: x.peerName })}
            </p>
          </div>
          <div className="flex flex-none items-center gap-1">
            {rowButtons(x, scheduled).map((k) =>
              k === "reselect" || k === "schedNow" ? (
                <button key={k} type="button" className="btn-link text-sm" onClick={() => press(k)}>
                  {t(k)}
                </button>
              ) : (
                <IconButton
                  key={k}
                  icon={buttonLook[k].icon}
                  label={t(k === "open" && web ? "saveFiles" : buttonLook[k].key)}
                  onClick={() => press(k)}
                />
              ),
            )}
          </div>
        </div>
        {x.status !== "completed" && x.status !== "cancelled" && (
          <div
            className="progress mt-2"
            role="progressbar"
            aria-label={x.name}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(pct)}
            data-tone={tn}
            data-unknown={busy}
          >
            <span style={busy ? undefined : { width: `${pct}%`, transition: "width 0.4s" }} />
          </div>
        )}
        <p className="nums mt-1.5 flex flex-wrap items-center gap-x-3 gap-y-0.5 text-sm text-soft">
          <span className={`font-semibold ${toneText}`} data-status>
            {scheduled
              ? t("schedAt", { date: formatDate(x.scheduledAt ?? 0, lang) })
              : t(`st_${x.status}`) + (x.status === "transferring" ? ` ${Math.floor(pct)}%` : "")}
          </span>
          {figures.map((f, i) => (
            <span key={i}>{f}</span>
          ))}
          {x.relay && <span className="font-semibold text-gold">{t("relay")}</span>}
          {x.verification === "verified" && (
            <span className="flex items-center gap-1 font-semibold text-good">
              <ShieldCheck aria-hidden className="h-4 w-4" />
              {t("verified")}
            </span>
          )}
        </p>
        {message && (
          <p className={`mt-1 text-sm ${message.bad ? "text-bad" : "text-soft"}`}>
            {message.key === "error"
              ? transferErrorText(lang, x.error)
              : message.key === "pendingOffline"
                ? t("pendingOffline", { name: x.peerName })
                : t("needsFiles")}
          </p>
        )}
      </div>
    </li>
  );
}, sameRow);

export function IconButton({
  icon: Icon,
  label,
  onClick,
}: {
  icon: typeof Pause;
  label: string;
  onClick: () => void;
}) {
  return (
    <button type="button" className="icon-btn" aria-label={label} title={label} onClick={onClick}>
      <Icon aria-hidden className="h-5 w-5" />
    </button>
  );
}

export function PickPanel({ compact = false }: { compact?: boolean }) {
  const { b, s, t, go, run } = useApp();
  const dragging = useDragging();
  const heading = dragging
    ? t("dropNow")
    : s.self.type === "phone" || s.self.type === "tablet"
      ? t("pickTitle")
      : t("dropTitle");
  const pick = (work: () => Promise<void>) =>
    run(
      work().then(() => {
        if (b.getState().staged.length > 0) go("send");
      }),
    );
  return (
    <section
      aria-label={t("dropTitle")}
      className={`hero flex flex-col gap-3 ${compact ? "p-5" : "items-start p-8 sm:p-10"} ${
        dragging ? "ring-4 ring-gold" : ""
      }`}
    >
      {!compact && <ArrowDownToLine aria-hidden className="h-10 w-10 opacity-80" />}
      <h2 className={`${compact ? "text-lg" : "text-2xl sm:text-3xl"} font-extrabold`}>{heading}</h2>
      <p className="max-w-prose text-sm opacity-80">{t("dropHint")}</p>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="btn btn-main" onClick={() => pick(b.pickFiles)}>
          <Upload aria-hidden className="h-5 w-5" />
          {t("pickFiles")}
        </button>
        {s.caps.folderPicker && (
          <button type="button" className="btn btn-quiet" onClick={() => pick(b.pickFolder)}>
            <FolderPlus aria-hidden className="h-5 w-5" />
            {t("pickFolder")}
          </button>
        )}
      </div>
    </section>
  );
}

/** The dark modules of a QR code (level M, smallest version) as one SVG path. */
export function qrPath(text: string): { size: number; d: string } {
  const qr = qrcode(0, "M");
  qr.addData(text, "Byte");
  qr.make();
  const n = qr.getModuleCount();
  const margin = 3;
  let d = "";
  for (let r = 0; r < n; r++)
    for (let c = 0; c < n; c++) if (qr.isDark(r, c)) d += `M${c + margin} ${r + margin}h1v1h-1z`;
  return { size: n + 2 * margin, d };
}

export function QrImage({
  text,
  label,
  colour = "#000",
  className = "h-44 w-44 rounded-lg",
}: {
  text: string;
  label: string;
  colour?: string;
  className?: string;
}) {
  const { size, d } = useMemo(() => qrPath(text), [text]);
  return (
    <svg
      role="img"
      aria-label={label}
      viewBox={`0 0 ${size} ${size}`}
      shapeRendering="crispEdges"
      className={`flex-none ${className}`}
      data-qr={text}
    >
      <rect width={size} height={size} fill="#fff" />
      <path d={d} fill={colour} />
    </svg>
  );
}

export function SharePanel() {
  const { b, s, t, run } = useApp();
  const [index, setIndex] = useState(0);
  const share = s.share;
  if (!share) return null;
  const lang = s.settings.language;
  const address: ShareAddress | undefined = shownAddress(share.addresses, index);
  const shownIndex = share.addresses[index] ? index : 0;
  return (
    <Panel title={t(share.files > 0 ? "shareOnFiles" : "shareOnReceive")}>
      <div className="flex flex-col gap-4 sm:flex-row">
        {address ? (
          <QrImage text={address.url} label={address.url} />
        ) : (
          <p role="alert" className="text-bad">
            {t("x_share-no-network")}
          </p>
        )}
        <div className="flex min-w-0 flex-1 flex-col gap-2 text-sm">
          {share.files > 0 && (
            <p className="truncate font-semibold" title={share.name}>
              {share.name}, {t("items", { n: share.files })}, {formatSize(share.total, lang)}
            </p>
          )}
          <ol className="list-decimal pl-5 text-soft">
            <li>{t("shareStep1")}</li>
            <li>{t("shareStep2")}</li>
          </ol>
          {address && (
            <div className="flex items-center gap-2">
              <code className="min-w-0 flex-1 truncate rounded-lg bg-sunk px-2 py-1.5 select-all">{address.url}</code>
              <button type="button" className="btn btn-quiet" onClick={() => run(b.copyText(address.url))}>
                <Copy aria-hidden className="h-4 w-4" />
                {t("copy")}
              </button>
            </div>
          )}
          {share.addresses.length > 1 && (
            <label className="flex flex-col gap-1 font-semibold">
              {t("shareNet")}
              <select
                className="field font-normal"
                value={shownIndex}
                onChange={(e) => setIndex(Number(e.target.value))}
              >
                {share.addresses.map((a, i) => (
                  <option key={i} value={i}>
                    {addressLabel(a)}
                  </option>
                ))}
              </select>
            </label>
          )}
          <p className="nums">
            {share.active > 0 ? t("shareBusy") : t("shareCount", { a: share.downloads, b: share.uploads })}
          </p>
          <p className="text-soft">{t("shareNote")}</p>
          <div>
            <button type="button" className="btn btn-bad" onClick={() => run(b.stopShare())}>
              <Ban aria-hidden className="h-4 w-4" />
              {t("shareStop")}
            </button>
          </div>
        </div>
      </div>
    </Panel>
  );
}

export function ShareStartPanel() {
  const { b, s, t, run } = useApp();
  const [upload, setUpload] = useState(false);
  if (!s.caps.share || s.share) return null;
  const some = s.staged.length > 0;
  return (
    <Panel title={t("shareTitle")}>
      <p className="mb-2 text-sm text-soft">{t("shareHint")}</p>
      <SwitchRow label={t("shareUpload")} on={upload} set={setUpload} />
      <button
        type="button"
        className="btn btn-quiet mt-2"
        disabled={!some}
        onClick={() => run(b.startShare(true, upload))}
      >
        {t(some ? "shareStart" : "sharePick")}
      </button>
    </Panel>
  );
}

export function ShareReceivePanel() {
  const { b, s, t, run } = useApp();
  if (!s.caps.share || s.share) return null;
  return (
    <Panel title={t("shareRecvTitle")}>
      <p className="mb-3 text-sm text-soft">{t("shareRecvHint")}</p>
      <button type="button" className="btn btn-quiet" onClick={() => run(b.startShare(false, true))}>
        {t("shareRecvStart")}
      </button>
    </Panel>
  );
}

export function ReceiveStatusPanel() {
  const { b, s, t, run } = useApp();
  const on = autoReceiveOn(s.settings);
  const dir = s.settings.receiveDir;
  return (
    <Panel title={t("receiveStatus")}>
      <SwitchRow
        label={t(on ? "autoOn" : "autoOff")}
        on={on}
        set={(v) => run(b.updateSettings(autoReceivePatch(s.settings, v)))}
      />
      {s.caps.receiveFolder ? (
        <>
          <p className="mt-2 text-sm break-all text-soft">{dir !== "" ? t("savedTo", { dir }) : t("webDirHint")}</p>
          <div className="mt-3 flex flex-wrap gap-2">
            <button type="button" className="btn btn-quiet" onClick={() => run(b.chooseReceiveDir())}>
              {t(dir !== "" ? "change" : "pickFolder")}
            </button>
            {s.caps.openFiles && (
              <button type="button" className="btn btn-quiet" onClick={() => run(b.openReceivedFolder())}>
                <FolderOpen aria-hidden className="h-4 w-4" />
                {t("openFolder")}
              </button>
            )}
          </div>
        </>
      ) : (
        <p className="mt-2 text-sm text-soft">{t("webDirHint")}</p>
      )}
    </Panel>
  );
}
