// The UI state snapshot as the native side sends it, and a reader that turns
// any payload into a complete value: members that are missing or of the wrong
// type take their defaults, so a bad "state" can never break a render.

export interface Notify {
  incoming: boolean;
  started: boolean;
  completed: boolean;
  failed: boolean;
  newDevice: boolean;
  sound: boolean;
  hideNames: boolean;
}

export interface Settings {
  deviceName: string;
  language: string;
  theme: string;
  startOnBoot: boolean;
  startMinimized: boolean;
  closeToTray: boolean;
  receiveDir: string;
  autoReceive: boolean;
  receivePolicy: string;
  conflictPolicy: string;
  senderFolders: boolean;
  keepStructure: boolean;
  skipDuplicates: boolean;
  maxAutoReceiveMb: number;
  speedLimitKb: number;
  concurrentTransfers: number;
  chunkSizeKb: number;
  lanDiscovery: boolean;
  visible: boolean;
  internetTransfer: boolean;
  signalingUrl: string;
  allowRelay: boolean;
  notify: Notify;
}

export interface SelfInfo {
  id: string;
  name: string;
  type: string;
  version: string;
}

export interface Caps {
  autoSend: boolean;
  folderPicker: boolean;
  receiveFolder: boolean;
  openFiles: boolean;
  lan: boolean;
  startup: boolean;
  share: boolean;
  schedule: boolean;
}

export interface DeviceView {
  id: string;
  name: string;
  os: string;
  type: string;
  online: boolean;
  via: string;
  link?: string;
  lastSeen: number;
  verified?: string;
  autoReceive?: boolean;
  trusted: boolean;
}

export interface StagedItem {
  id: string;
  name: string;
  size: number;
  folder: boolean;
  files: number;
}

export interface TransferView {
  id: string;
  name: string;
  kind: string;
  direction: string;
  peerId: string;
  peerName: string;
  status: string;
  totalSize: number;
  doneBytes: number;
  fileCount: number;
  doneFiles: number;
  speed: number;
  eta: number | null;
  avgSpeed: number;
  relay: boolean;
  verification: string;
  error: string;
  scheduledAt: number | null;
  needsFiles: boolean;
}

export interface ApprovalView {
  transferId: string;
  peerName: string;
  name: string;
  fileCount: number;
  totalSize: number;
  freeSpace: number | null;
  files: string[];
  conflicts: string[];
  expiresAt: number | null;
}

export interface PeerSummary {
  name: string;
  type: string;
  os: string;
}

export interface PairingView {
  role: string;
  stage: string;
  code: string;
  qr?: string;
  expiresAt: number;
  error: string;
  peer?: PeerSummary;
  sas: string;
  qrVerified: boolean;
}

export interface ShareAddress {
  label: string;
  url: string;
}

export interface ShareInfo {
  addresses: ShareAddress[];
  name: string;
  files: number;
  total: number;
  upload: boolean;
  expiresAt: number;
  downloads: number;
  uploads: number;
  active: number;
}

export interface RuleView {
  id: string;
  device: string;
  folder: string;
  on: boolean;
  error: string;
}

export interface UiState {
  ready: boolean;
  platform: string;
  self: SelfInfo;
  settings: Settings;
  signaling: string;
  lan: string;
  devices: DeviceView[];
  nearby: DeviceView[];
  staged: StagedItem[];
  transfers: TransferView[];
  approvals: ApprovalView[];
  pairing: PairingView | null;
  share: ShareInfo | null;
  autoSend: RuleView[];
  historyRev: number;
  caps: Caps;
}

export interface ToastPayload {
  level: string;
  code: string;
  detail?: string;
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown, d = ""): string => (typeof v === "string" ? v : d);
const flag = (v: unknown, d = false): boolean => (typeof v === "boolean" ? v : d);
const num = (v: unknown, d = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : d);
const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const optText = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

function list<T>(v: unknown, read: (o: Obj) => T): T[] {
  return Array.isArray(v) ? v.filter(isObj).map(read) : [];
}

export const defaultNotify: Notify = {
  incoming: true,
  started: false,
  completed: true,
  failed: true,
  newDevice: true,
  sound: true,
  hideNames: false,
};

export const defaultSettings: Settings = {
  deviceName: "",
  language: "id",
  theme: "system",
  startOnBoot: false,
  startMinimized: false,
  closeToTray: true,
  receiveDir: "",
  autoReceive: true,
  receivePolicy: "autoTrusted",
  conflictPolicy: "rename",
  senderFolders: false,
  keepStructure: true,
  skipDuplicates: false,
  maxAutoReceiveMb: 0,
  speedLimitKb: 0,
  concurrentTransfers: 3,
  chunkSizeKb: 1024,
  lanDiscovery: true,
  visible: true,
  internetTransfer: true,
  signalingUrl: "",
  allowRelay: true,
  notify: defaultNotify,
};

const defaultCaps: Caps = {
  autoSend: false,
  folderPicker: false,
  receiveFolder: false,
  openFiles: false,
  lan: false,
  startup: false,
  share: false,
  schedule: false,
};

// Reads every member of `shape` from `o`, keeping the default's type.
function record<T extends object>(o: unknown, shape: T): T {
  const src = isObj(o) ? o : {};
  const out: Obj = {};
  for (const [k, d] of Object.entries(shape)) {
    const v = src[k];
    if (typeof d === "boolean") out[k] = flag(v, d);
    else if (typeof d === "number") out[k] = num(v, d);
    else if (typeof d === "string") out[k] = text(v, d);
    else out[k] = d;
  }
  return out as T;
}

export function readSettings(o: unknown): Settings {
  const s = record(o, defaultSettings);
  s.notify = record(isObj(o) ? o.notify : undefined, defaultNotify);
  return s;
}

function readDevice(o: Obj): DeviceView {
  return {
    id: text(o.id),
    name: text(o.name),
    os: text(o.os),
    type: text(o.type),
    online: flag(o.online),
    via: text(o.via),
    link: optText(o.link),
    lastSeen: num(o.lastSeen),
    verified: optText(o.verified),
    autoReceive: flag(o.autoReceive),
    trusted: flag(o.trusted),
  };
}

function readTransfer(o: Obj): TransferView {
  return {
    id: text(o.id),
    name: text(o.name),
    kind: text(o.kind),
    direction: text(o.direction),
    peerId: text(o.peerId),
    peerName: text(o.peerName),
    status: text(o.status),
    totalSize: num(o.totalSize),
    doneBytes: num(o.doneBytes),
    fileCount: num(o.fileCount),
    doneFiles: num(o.doneFiles),
    speed: num(o.speed),
    eta: numOrNull(o.eta),
    avgSpeed: num(o.avgSpeed),
    relay: flag(o.relay),
    verification: text(o.verification),
    error: text(o.error),
    scheduledAt: numOrNull(o.scheduledAt),
    needsFiles: flag(o.needsFiles),
  };
}

function readApproval(o: Obj): ApprovalView {
  return {
    transferId: text(o.transferId),
    peerName: text(o.peerName),
    name: text(o.name),
    fileCount: num(o.fileCount),
    totalSize: num(o.totalSize),
    freeSpace: numOrNull(o.freeSpace),
    files: texts(o.files),
    conflicts: texts(o.conflicts),
    expiresAt: numOrNull(o.expiresAt),
  };
}

function readPairing(o: unknown): PairingView | null {
  if (!isObj(o)) return null;
  return {
    role: text(o.role),
    stage: text(o.stage),
    code: text(o.code),
    qr: optText(o.qr),
    expiresAt: num(o.expiresAt),
    error: text(o.error),
    peer: isObj(o.peer) ? { name: text(o.peer.name), type: text(o.peer.type), os: text(o.peer.os) } : undefined,
    sas: text(o.sas),
    qrVerified: flag(o.qrVerified),
  };
}

function readShare(o: unknown): ShareInfo | null {
  if (!isObj(o)) return null;
  return {
    addresses: list(o.addresses, (a) => ({ label: text(a.label), url: text(a.url) })),
    name: text(o.name),
    files: num(o.files),
    total: num(o.total),
    upload: flag(o.upload),
    expiresAt: num(o.expiresAt),
    downloads: num(o.downloads),
    uploads: num(o.uploads),
    active: num(o.active),
  };
}

export function readState(payload: unknown): UiState {
  const o = isObj(payload) ? payload : {};
  return {
    ready: flag(o.ready),
    platform: text(o.platform, "desktop"),
    self: record(o.self, { id: "", name: "", type: "", version: "" }),
    settings: readSettings(o.settings),
    signaling: text(o.signaling, "off"),
    lan: text(o.lan, "off"),
    devices: list(o.devices, readDevice),
    nearby: list(o.nearby, readDevice),
    staged: list(o.staged, (s) => ({
      id: text(s.id),
      name: text(s.name),
      size: num(s.size),
      folder: flag(s.folder),
      files: num(s.files),
    })),
    transfers: list(o.transfers, readTransfer),
    approvals: list(o.approvals, readApproval),
    pairing: readPairing(o.pairing),
    share: readShare(o.share),
    autoSend: list(o.autoSend, (r) => ({
      id: text(r.id),
      device: text(r.device),
      folder: text(r.folder),
      on: flag(r.on),
      error: text(r.error),
    })),
    historyRev: num(o.historyRev),
    caps: record(o.caps, defaultCaps),
  };
}

export function readToast(payload: unknown): ToastPayload {
  const o = isObj(payload) ? payload : {};
  return { level: text(o.level, "info"), code: text(o.code), detail: optText(o.detail) };
}
