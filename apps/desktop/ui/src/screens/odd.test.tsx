import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Backend } from "../backend";
import { App } from "../shell/App";
import { PAGES } from "../shell/routing";
import { fakeNative } from "../test/fakeNative";
import { fullState } from "../test/fixtures";

// Names and paths come from peers: markup, control and direction characters
// and very long texts must come out as text, and odd numbers as defaults.
const nasty = `<img src=x onerror=alert(1)>\u0007\u202e${"Ж".repeat(300)}`;

const oddState = () =>
  ({
    ...fullState(),
    devices: [{ id: "d", name: nasty, os: nasty, type: nasty, online: true, via: "lan", lastSeen: 0, trusted: true }],
    nearby: [{ id: "n", name: nasty, os: "", type: "", online: false, via: "", lastSeen: -1, trusted: false }],
    staged: [{ id: "s", name: nasty, size: 1, folder: true, files: 2 }],
    transfers: Array.from({ length: 2000 }, (_, i) => ({
      id: `t${i}`,
      name: nasty,
      kind: "?",
      direction: i % 2 ? "send" : "receive",
      peerId: "",
      peerName: nasty,
      status: ["transferring", "pending", "weird", "failed"][i % 4],
      totalSize: 0,
      doneBytes: 5,
      fileCount: 3,
      doneFiles: 1,
      speed: 0,
      eta: null,
      avgSpeed: 0,
      relay: true,
      verification: "",
      error: nasty,
    })),
    approvals: [{ transferId: "a", peerName: nasty, name: nasty, fileCount: 2, totalSize: 1, freeSpace: null, files: [nasty], conflicts: [nasty], expiresAt: null }],
    share: { addresses: [], name: nasty, files: 1, total: 1, upload: false, expiresAt: 0, downloads: 0, uploads: 0, active: 0 },
    autoSend: [{ id: "r", device: "x", folder: nasty, on: true, error: nasty }],
  }) as unknown;

afterEach(() => {
  window.location.hash = "";
});

describe("odd states", () => {
  it("draw every page with peer texts as text", { timeout: 60_000 }, async () => {
    const n = fakeNative({
      state: oddState,
      received: () => [{ id: "f", name: nasty, path: nasty, size: -1, peerName: nasty, receivedAt: NaN, exists: true }],
      history: () => [{ id: "h", name: nasty, kind: 5, direction: "x", status: "failed", error: nasty, startedAt: null, completedAt: null }],
      storage: () => null,
    });
    const b = await Backend.create(n);
    render(<App b={b} />);
    for (const p of PAGES) {
      window.location.hash = `#/${p}`;
      await act(async () => {
        window.dispatchEvent(new HashChangeEvent("hashchange"));
      });
      expect(document.querySelector(`[data-page="${p}"]`)).toBeTruthy();
      expect(document.querySelector("img[src=x]")).toBeNull();
    }
    expect(document.body.textContent).toContain(nasty);
  });
});
