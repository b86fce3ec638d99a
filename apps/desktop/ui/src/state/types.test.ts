import { describe, expect, it } from "vitest";
import { defaultSettings, readState } from "./types";

describe("readState", () => {
  it.each([
    ["null", null],
    ["a text", "state"],
    ["an array", [1, 2]],
    ["an empty object", {}],
  ])("reads %s as a not-ready state with every default", (_, payload) => {
    const s = readState(payload);
    expect(s.ready).toBe(false);
    expect(s.settings).toEqual(defaultSettings);
    expect(s.transfers).toEqual([]);
    expect(s.pairing).toBeNull();
    expect(s.caps.share).toBe(false);
  });

  it("keeps what is well typed and defaults the rest, member by member", () => {
    const s = readState({
      ready: "yes",
      signaling: "online",
      lan: 1,
      self: { name: "Dapur", id: 7 },
      settings: { language: "en", theme: null, concurrentTransfers: "8", notify: { sound: false, hideNames: "1" } },
      transfers: [null, "t", { id: "t1", status: "paused", eta: "soon", scheduledAt: 5 }],
      approvals: [{ transferId: "a", files: ["x", 3, "y"] }],
      pairing: { stage: "code", code: "123456", peer: "nobody" },
      share: { addresses: [{ label: "eth0", url: "http://10.0.0.2:48620/t/" }, 5], files: 2 },
    });
    expect(s.ready).toBe(false);
    expect([s.signaling, s.lan]).toEqual(["online", "off"]);
    expect(s.self).toEqual({ id: "", name: "Dapur", type: "", version: "" });
    expect(s.settings.language).toBe("en");
    expect(s.settings.theme).toBe("system");
    expect(s.settings.concurrentTransfers).toBe(3);
    expect(s.settings.notify).toEqual({ ...defaultSettings.notify, sound: false });
    expect(s.transfers).toHaveLength(1);
    expect(s.transfers[0]).toMatchObject({ id: "t1", status: "paused", eta: null, scheduledAt: 5, name: "" });
    expect(s.approvals[0].files).toEqual(["x", "y"]);
    expect(s.pairing).toMatchObject({ stage: "code", code: "123456", peer: undefined, qr: undefined });
    expect(s.share?.addresses).toEqual([{ label: "eth0", url: "http://10.0.0.2:48620/t/" }]);
  });
});
