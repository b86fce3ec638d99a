import { defaultSettings, type TransferView, type UiState } from "../state/types";

export function fullState(over: Partial<UiState> = {}): UiState {
  return {
    ready: true,
    platform: "desktop",
    self: { id: "a".repeat(32), name: "Meja Kerja", type: "desktop", version: "1.4.1" },
    settings: { ...defaultSettings, deviceName: "Meja Kerja" },
    signaling: "online",
    lan: "on",
    devices: [],
    nearby: [],
    staged: [],
    transfers: [],
    approvals: [],
    pairing: null,
    share: null,
    autoSend: [],
    historyRev: 0,
    caps: {
      autoSend: true,
      folderPicker: true,
      receiveFolder: true,
      openFiles: true,
      lan: true,
      startup: true,
      share: true,
      schedule: true,
    },
    ...over,
  };
}

export function transfer(id: string, status: string): TransferView {
  return {
    id,
    name: `${id}.bin`,
    kind: "file",
    direction: "send",
    peerId: "p",
    peerName: "Laptop",
    status,
    totalSize: 100,
    doneBytes: 0,
    fileCount: 1,
    doneFiles: 0,
    speed: 0,
    eta: null,
    avgSpeed: 0,
    relay: false,
    verification: "",
    error: "",
    scheduledAt: null,
    needsFiles: false,
  };
}
