// The one object through which the page talks to the native side: start-up,
// the current state (replaced whole by every "state"), toasts, sound, the
// webview's file drops, and one wrapper per action.
import { webkitNative, type Native } from "./bridge/native";
import { playNoticeSound, soundIsRising } from "./sound";
import { readState, readToast, type ToastPayload, type UiState } from "./state/types";

export type DragDetail = "over" | "leave" | "drop";
export const DRAG_EVENT = "kovalin-drag";

export interface HistoryQuery {
  search: string;
  direction: string;
  status: string;
}

type Listener = () => void;
type ToastListener = (toast: ToastPayload) => void;

/** The rejection rule of every call: a text stays the message, anything else is "error". */
export function callError(reason: unknown): Error {
  return new Error(typeof reason === "string" ? reason : "error");
}

export class Backend {
  private state: UiState;
  private readonly listeners = new Set<Listener>();
  private readonly toastListeners = new Set<ToastListener>();

  private constructor(
    private readonly native: Native,
    first: UiState,
    private readonly win: Window,
  ) {
    this.state = first;
  }

  /**
   * Start-up: the first state, then the "state", "toast" and "sound"
   * listeners in that order, each confirmed, then the drag listener. Rejects
   * when any step fails; the page then renders nothing.
   */
  static async create(native: Native = webkitNative(), win: Window = window): Promise<Backend> {
    const first = readState(await Backend.invokeCall(native, "state", {}));
    const b = new Backend(native, first, win);
    await native.listen("state", (p) => b.replace(p));
    await native.listen("toast", (p) => {
      const toast = readToast(p);
      for (const l of [...b.toastListeners]) l(toast);
    });
    await native.listen("sound", (p) => playNoticeSound(soundIsRising(p)));
    await native.listen("drag", (p) => b.onDrag(p));
    return b;
  }

  private static async invokeCall(native: Native, cmd: string, args: unknown): Promise<unknown> {
    try {
      return await native.invoke("call", { cmd, args });
    } catch (e) {
      throw callError(e);
    }
  }

  call(cmd: string, args: object = {}): Promise<unknown> {
    return Backend.invokeCall(this.native, cmd, args);
  }

  getState(): UiState {
    return this.state;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onToast(listener: ToastListener): () => void {
    this.toastListeners.add(listener);
    return () => this.toastListeners.delete(listener);
  }

  private replace(payload: unknown) {
    this.state = readState(payload);
    for (const l of [...this.listeners]) l();
  }

  async pick(cmd: string): Promise<void> {
    await this.call(cmd);
    this.replace(await this.call("state"));
  }

  pickFiles = () => this.pick("pickFiles");
  pickFolder = () => this.pick("pickFolder");

  /** The desktop stages dropped files through the webview's drop event. */
  async addDropped(_transfer?: DataTransfer): Promise<void> {}

  private onDrag(payload: unknown) {
    const o = typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
    const kind = o.kind;
    const detail: DragDetail | null =
      kind === "enter" || kind === "over" ? "over" : kind === "leave" ? "leave" : kind === "drop" ? "drop" : null;
    if (!detail) return;
    // The outline goes and the send page shows before the paths are staged.
    this.win.dispatchEvent(new CustomEvent<DragDetail>(DRAG_EVENT, { detail }));
    if (detail === "drop") this.call("stage", { paths: o.paths ?? [] }).catch(() => {});
  }

  removeStaged = (id: string) => this.call("unstage", { id });
  clearStaged = () => this.call("clearStaged");
  sendStaged = (devices: string[], at?: number | null) => this.call("sendStaged", { devices, at: at ?? null });
  startShare = (files: boolean, upload: boolean) => this.call("startShare", { files, upload });
  stopShare = () => this.call("stopShare");
  copyText = (text: string) => this.call("copyText", { text });
  pause = (id: string) => this.call("pause", { id });
  resume = (id: string) => this.call("resume", { id });
  cancel = (id: string) => this.call("cancel", { id });
  approve = (id: string, conflict?: string) =>
    this.call("approve", conflict === undefined ? { id } : { id, conflict });
  decline = (id: string) => this.call("decline", { id });
  startPairing = () => this.call("startPairing");
  joinPairing = (input: string) => this.call("joinPairing", { input });
  pairNearby = (id: string) => this.call("pairNearby", { id });
  confirmPairing = (yes: boolean) => this.call("confirmPairing", { yes });
  closePairing = () => this.call("closePairing");
  setDeviceAutoReceive = (id: string, on: boolean) => this.call("deviceAuto", { id, on });
  renameDevice = (id: string, name: string) => this.call("deviceRename", { id, name });
  revokeDevice = (id: string) => this.call("deviceRevoke", { id });
  updateSettings = (patch: object) => this.call("settings", { patch });
  chooseReceiveDir = () => this.call("chooseReceiveDir");
  storage = () => this.call("storage");
  clearTemp = () => this.call("clearTemp");
  diagnostics = () => this.call("diagnostics");
  addAutoSend = (device: string) => this.call("addAutoSend", { device });
  setAutoSend = (id: string, on: boolean) => this.call("setAutoSend", { id, on });
  removeAutoSend = (id: string) => this.call("removeAutoSend", { id });
  history = (query: HistoryQuery) =>
    this.call("history", { search: query.search, direction: query.direction, status: query.status });
  deleteHistory = (id: string) => this.call("deleteHistory", { id });
  clearHistory = () => this.call("clearHistory");
  exportHistoryCsv = () => this.call("exportCsv");
  received = () => this.call("received");
  openReceivedFolder = () => this.call("openReceivedFolder");
  openFile = (id: string) => this.call("openFile", { id });
  showInFolder = (id: string) => this.call("showInFolder", { id });
  copyPath = (id: string) => this.call("copyPath", { id });
  deleteFile = (id: string) => this.call("deleteFile", { id });
  renameFile = (id: string, name: string) => this.call("renameFile", { id, name });
  saveTransfer = (id: string) => this.call("openTransferFolder", { id });
}
