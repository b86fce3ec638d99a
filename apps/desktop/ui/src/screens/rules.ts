// The screens' rules as plain functions of the state: what a row shows, which
// buttons it offers, when the send button works, which settings patch a
// switch sends. The components only draw what these decide.
import type { DeviceView, Settings, ShareAddress, TransferView } from "../state/types";

/** Text key (and its parameter) of a device's connection line. */
export function linkText(d: DeviceView): { key: string; time?: number } {
  if (d.link === "relay") return { key: "linkRelay" };
  if (d.link === "direct") return { key: "linkDirect" };
  if (d.link === "connecting") return { key: "linkConnecting" };
  if (d.online) return { key: d.via === "lan" ? "viaLan" : "viaInternet" };
  return { key: "lastSeen", time: d.lastSeen };
}

const ENDED = new Set(["completed", "failed", "cancelled"]);
const MOVING = new Set(["connecting", "resuming", "verifying", "waitingApproval"]);

export const isActive = (x: TransferView) => !ENDED.has(x.status);

export function percent(x: TransferView): number {
  if (x.status === "completed") return 100;
  if (x.totalSize === 0) return 0;
  return Math.min(100, (x.doneBytes / x.totalSize) * 100);
}

export const isScheduled = (x: TransferView, now: number) =>
  x.status === "pending" && x.scheduledAt !== null && x.scheduledAt > now;

export const isBusy = (x: TransferView, now: number) =>
  MOVING.has(x.status) || (x.status === "pending" && x.error === "" && !isScheduled(x, now));

export function waitsForPeer(x: TransferView, devices: DeviceView[], now: number): boolean {
  if (isScheduled(x, now) || x.status !== "pending") return false;
  const peer = devices.find((d) => d.id === x.peerId);
  return !peer || !peer.online;
}

export type Tone = "good" | "bad" | "gold" | undefined;

export function tone(x: TransferView): Tone {
  if (x.status === "completed") return "good";
  if (x.status === "failed") return "bad";
  if (x.status === "paused" || x.status === "interrupted") return "gold";
  return undefined;
}

export type RowButton = "reselect" | "schedNow" | "pause" | "resume" | "retry" | "open" | "cancel";

/** The row's buttons in the order they are drawn. */
export function rowButtons(x: TransferView, scheduled: boolean): RowButton[] {
  const out: RowButton[] = [];
  if (x.needsFiles && x.status === "interrupted") out.push("reselect");
  else {
    if (scheduled) out.push("schedNow");
    if (x.status === "transferring") out.push("pause");
    if (x.status === "paused" || x.status === "interrupted") out.push("resume");
    if (x.status === "failed" && x.direction === "send") out.push("retry");
    if (x.status === "completed" && x.direction === "receive") out.push("open");
  }
  if (isActive(x)) out.push("cancel");
  return out;
}

/** Which single message line a row shows, if any. */
export function rowMessage(
  x: TransferView,
  devices: DeviceView[],
  now: number,
): { key: "needsFiles" | "pendingOffline" | "error"; bad?: boolean } | null {
  if (x.status === "interrupted" && x.needsFiles) return { key: "needsFiles" };
  if (waitsForPeer(x, devices, now)) return { key: "pendingOffline" };
  if (x.error !== "" && (x.status === "failed" || x.status === "interrupted"))
    return { key: "error", bad: x.status === "failed" };
  return null;
}

/** The selected ids that still name a device, in selection order. */
export const liveSelection = (selected: string[], devices: DeviceView[]) =>
  selected.filter((id) => devices.some((d) => d.id === id));

/** Milliseconds of a date-and-time field's local text, or null. */
export function localInputTime(text: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/.test(text)) return null;
  const ms = new Date(text).getTime();
  return Number.isFinite(ms) ? ms : null;
}

export interface SendButton {
  disabled: boolean;
  key: "sendPick" | "schedButton" | "sendButton";
  n: number;
}

export function sendButton(
  staged: number,
  selection: string[],
  scheduling: boolean,
  when: string,
  now: number,
): SendButton {
  const at = localInputTime(when);
  const badTime = scheduling && (at === null || at <= now);
  const n = selection.length;
  return {
    disabled: staged === 0 || n === 0 || badTime,
    key: n === 0 ? "sendPick" : scheduling ? "schedButton" : "sendButton",
    n,
  };
}

const trustedPolicies = new Set(["autoTrusted", "trustedOnly"]);

export const autoReceiveOn = (s: Settings) => s.autoReceive && trustedPolicies.has(s.receivePolicy);

/** The settings patch of the automatic-receiving switch turned to `on`. */
export function autoReceivePatch(s: Settings, on: boolean): Partial<Settings> {
  if (on && !trustedPolicies.has(s.receivePolicy)) return { autoReceive: true, receivePolicy: "autoTrusted" };
  return { autoReceive: on };
}

export const shownAddress = (addresses: ShareAddress[], index: number): ShareAddress | undefined =>
  addresses[index] ?? addresses[0];

/** "label (host)" for the share's network choice. */
export function addressLabel(a: ShareAddress): string {
  let host = a.url;
  try {
    host = new URL(a.url).hostname;
  } catch {
    // keep the text as it came
  }
  return `${a.label} (${host})`;
}

/**
 * The code field's filter: a pasted pairing link stays whole, anything else
 * keeps only its first six decimal digits.
 */
export function filterCode(text: string): string {
  if (text.includes("#pair=")) return text;
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

/** Six characters read as two groups of three. */
export const groupThree = (text: string) => (text.length > 3 ? `${text.slice(0, 3)} ${text.slice(3)}` : text);

const CODE_STAGES = new Set(["starting", "code", "failed"]);

export const pastCode = (pairing: { stage: string } | null) => pairing !== null && !CODE_STAGES.has(pairing.stage);

export const canStartPairing = (signaling: string, lan: string) => signaling === "online" || lan === "on";

/** What the show tab draws. */
export function showTabContent(
  pairing: { stage: string; expiresAt: number } | null,
  canStart: boolean,
  now: number,
): "code" | "new" | "wait" | "offline" {
  if (pairing?.stage === "code" && pairing.expiresAt - now > 0) return "code";
  if (pairing?.stage === "failed") return "new";
  return canStart ? "wait" : "offline";
}

/** "512 KB", "1 MB", "50 MB" — the labels of the chunk and speed lists. */
export function kbLabel(kb: number, perSecond = false): string {
  const unit = kb < 1024 ? "KB" : "MB";
  const n = kb < 1024 ? kb : kb / 1024;
  return `${n} ${unit}${perSecond ? "/s" : ""}`;
}

export const CONCURRENCY = [1, 2, 3, 4, 6, 8];
export const CHUNKS = [256, 512, 1024, 2048, 4096, 8192];
export const SPEEDS = [0, 512, 1024, 2048, 5120, 10240, 25600, 51200];

/** The whole notification record with one flag changed. */
export function notifyPatch<N extends object>(notify: N, key: keyof N, on: boolean): { notify: N } {
  return { notify: { ...notify, [key]: on } };
}

/** A numeric field's text: decimal digits only. */
export const digitsOnly = (text: string) => text.replace(/[^0-9]/g, "");

export type Outcome = { key: "dOk" | "dBad" | "dFar" | "dNone"; tone: "good" | "bad" | "soft" };

/** The outcome column of one connection check. */
export function checkOutcome(id: string, ok: unknown, lan: string): Outcome {
  if (ok === true) return { key: "dOk", tone: "good" };
  if (ok === false) {
    if (id === "signaling") return { key: "dFar", tone: lan === "on" ? "soft" : "bad" };
    return { key: "dBad", tone: "bad" };
  }
  return { key: "dNone", tone: "soft" };
}

export interface StorageInfo {
  location: string;
  free: number | null;
  receivedBytes: number;
  partialBytes: number;
}

/** Reads a "storage" reply leniently. */
export function readStorage(v: unknown): StorageInfo {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const n = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return {
    location: typeof o.location === "string" ? o.location : "",
    free: typeof o.free === "number" && Number.isFinite(o.free) ? o.free : null,
    receivedBytes: n(o.receivedBytes),
    partialBytes: n(o.partialBytes),
  };
}

export interface DiagnosticCheck {
  id: string;
  ok: boolean | null;
}

export function readChecks(v: unknown): DiagnosticCheck[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null)
    .map((x) => ({ id: typeof x.id === "string" ? x.id : "", ok: typeof x.ok === "boolean" ? x.ok : null }));
}

/** The device a new auto-send rule goes to: the chosen one while it exists, else the first. */
export const chosenDevice = (chosen: string, devices: DeviceView[]) =>
  devices.find((d) => d.id === chosen) ?? devices[0];

/** The hint under an auto-send rule. */
export function autoRuleHint(
  r: { device: string; error: string },
  devices: DeviceView[],
): { key: "autoErrFolder" | "autoErrSend" | "autoTo"; name?: string } {
  if (r.error === "folder-missing") return { key: "autoErrFolder" };
  if (r.error !== "") return { key: "autoErrSend" };
  return { key: "autoTo", name: devices.find((d) => d.id === r.device)?.name ?? "?" };
}
