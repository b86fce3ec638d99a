import { describe, expect, it } from "vitest";
import { defaultSettings, type DeviceView, type TransferView } from "../state/types";
import { transfer } from "../test/fixtures";
import {
  CHUNKS,
  CONCURRENCY,
  SPEEDS,
  addressLabel,
  autoRuleHint,
  chosenDevice,
  checkOutcome,
  digitsOnly,
  kbLabel,
  notifyPatch,
  readChecks,
  readStorage,
  autoReceiveOn,
  canStartPairing,
  filterCode,
  groupThree,
  pastCode,
  showTabContent,
  autoReceivePatch,
  isBusy,
  isScheduled,
  linkText,
  liveSelection,
  localInputTime,
  percent,
  rowButtons,
  rowMessage,
  sendButton,
  shownAddress,
  tone,
} from "./rules";

const NOW = 1_767_000_000_000;

const device = (over: Partial<DeviceView> = {}): DeviceView => ({
  id: "d1",
  name: "Laptop",
  os: "Linux",
  type: "laptop",
  online: true,
  via: "lan",
  lastSeen: 5,
  trusted: true,
  ...over,
});

const tr = (status: string, over: Partial<TransferView> = {}): TransferView => ({ ...transfer("t", status), ...over });

describe("linkText", () => {
  it.each([
    ["relay link wins over everything", { link: "relay", online: false }, "linkRelay"],
    ["direct link", { link: "direct" }, "linkDirect"],
    ["connecting link", { link: "connecting" }, "linkConnecting"],
    ["online on the LAN", { via: "lan" }, "viaLan"],
    ["online elsewhere", { via: "internet" }, "viaInternet"],
    ["online with no via", { via: "" }, "viaInternet"],
    ["offline", { online: false }, "lastSeen"],
  ])("%s", (_, over, key) => {
    expect(linkText(device(over)).key).toBe(key);
  });

  it("gives the last-seen time of an offline device", () => {
    expect(linkText(device({ online: false, lastSeen: 42 }))).toEqual({ key: "lastSeen", time: 42 });
  });
});

describe("transfer row", () => {
  const future = { scheduledAt: NOW + 60_000 };
  const past = { scheduledAt: NOW - 1 };

  it.each<[string, TransferView, string[]]>([
    ["transferring", tr("transferring"), ["pause", "cancel"]],
    ["paused", tr("paused"), ["resume", "cancel"]],
    ["interrupted", tr("interrupted"), ["resume", "cancel"]],
    ["interrupted, files needed again", tr("interrupted", { needsFiles: true }), ["reselect", "cancel"]],
    ["scheduled", tr("pending", future), ["schedNow", "cancel"]],
    ["pending, time passed", tr("pending", past), ["cancel"]],
    ["failed send", tr("failed"), ["retry"]],
    ["failed receive", tr("failed", { direction: "receive" }), []],
    ["completed receive", tr("completed", { direction: "receive" }), ["open"]],
    ["completed send", tr("completed"), []],
    ["cancelled", tr("cancelled"), []],
    ["verifying", tr("verifying"), ["cancel"]],
  ])("buttons when %s", (_, x, buttons) => {
    expect(rowButtons(x, isScheduled(x, NOW))).toEqual(buttons);
  });

  it.each<[string, TransferView, number]>([
    ["completed is full whatever the bytes", tr("completed", { doneBytes: 3, totalSize: 0 }), 100],
    ["empty transfer before completion", tr("transferring", { doneBytes: 0, totalSize: 0 }), 0],
    ["part way", tr("transferring", { doneBytes: 1_234_567, totalSize: 10_000_000 }), 12.34567],
    ["more done than total is capped", tr("transferring", { doneBytes: 200, totalSize: 100 }), 100],
  ])("percent: %s", (_, x, p) => {
    expect(percent(x)).toBeCloseTo(p);
  });

  it.each<[string, TransferView, boolean]>([
    ["connecting", tr("connecting"), true],
    ["waiting for approval", tr("waitingApproval"), true],
    ["pending and due", tr("pending"), true],
    ["pending with an error", tr("pending", { error: "offline" }), false],
    ["scheduled", tr("pending", future), false],
    ["transferring", tr("transferring"), false],
  ])("moving bar: %s", (_, x, busy) => {
    expect(isBusy(x, NOW)).toBe(busy);
  });

  it.each([
    ["completed", "good"],
    ["failed", "bad"],
    ["paused", "gold"],
    ["interrupted", "gold"],
    ["transferring", undefined],
  ])("tone of %s", (status, t) => {
    expect(tone(tr(status))).toBe(t);
  });

  it.each<[string, TransferView, DeviceView[], ReturnType<typeof rowMessage>]>([
    ["files needed again", tr("interrupted", { needsFiles: true, error: "x" }), [], { key: "needsFiles" }],
    ["peer offline", tr("pending"), [device({ id: "p", online: false })], { key: "pendingOffline" }],
    ["peer gone", tr("pending"), [], { key: "pendingOffline" }],
    ["peer online", tr("pending"), [device({ id: "p" })], null],
    ["scheduled, peer offline", tr("pending", future), [], null],
    ["failed with error", tr("failed", { error: "disk-full" }), [], { key: "error", bad: true }],
    ["interrupted with error", tr("interrupted", { error: "connection" }), [], { key: "error", bad: false }],
    ["failed without error", tr("failed"), [], null],
    ["transferring with stale error", tr("transferring", { error: "x" }), [], null],
  ])("message: %s", (_, x, devices, message) => {
    expect(rowMessage(x, devices, NOW)).toEqual(message);
  });
});

describe("send button", () => {
  const later = "2099-01-01T10:00";
  const earlier = "2000-01-01T10:00";
  it.each<[string, number, string[], boolean, string, { disabled: boolean; key: string; n: number }]>([
    ["nothing staged", 0, ["a"], false, "", { disabled: true, key: "sendButton", n: 1 }],
    ["no device", 2, [], false, "", { disabled: true, key: "sendPick", n: 0 }],
    ["ready", 2, ["a", "b"], false, "", { disabled: false, key: "sendButton", n: 2 }],
    ["scheduled later", 1, ["a"], true, later, { disabled: false, key: "schedButton", n: 1 }],
    ["scheduled in the past", 1, ["a"], true, earlier, { disabled: true, key: "schedButton", n: 1 }],
    ["scheduled with no time", 1, ["a"], true, "", { disabled: true, key: "schedButton", n: 1 }],
    ["scheduled with garbage", 1, ["a"], true, "tomorrow", { disabled: true, key: "schedButton", n: 1 }],
    ["time ignored when not scheduling", 1, ["a"], false, earlier, { disabled: false, key: "sendButton", n: 1 }],
  ])("%s", (_, staged, sel, sched, when, want) => {
    expect(sendButton(staged, sel, sched, when, NOW)).toEqual(want);
  });

  it("counts only selected devices that still exist, in selection order", () => {
    const devices = [device({ id: "a" }), device({ id: "c" })];
    expect(liveSelection(["c", "gone", "a"], devices)).toEqual(["c", "a"]);
    expect(liveSelection(["gone"], devices)).toEqual([]);
  });

  it("reads local date-and-time texts", () => {
    expect(localInputTime("2026-12-31T10:20")).toBe(new Date(2026, 11, 31, 10, 20).getTime());
    expect(localInputTime("")).toBeNull();
    expect(localInputTime("2026-13-45T99:99")).toBeNull();
  });
});

describe("automatic receiving switch", () => {
  const s = (autoReceive: boolean, receivePolicy: string) => ({ ...defaultSettings, autoReceive, receivePolicy });
  it.each([
    [true, "autoTrusted", true],
    [true, "trustedOnly", true],
    [true, "askEveryTime", false],
    [true, "manual", false],
    [false, "autoTrusted", false],
  ])("autoReceive %s with %s reads on=%s", (a, p, on) => {
    expect(autoReceiveOn(s(a, p))).toBe(on);
  });

  it.each([
    ["on from manual", s(false, "manual"), true, { autoReceive: true, receivePolicy: "autoTrusted" }],
    ["on from ask", s(true, "askEveryTime"), true, { autoReceive: true, receivePolicy: "autoTrusted" }],
    ["on from trusted-only keeps it", s(false, "trustedOnly"), true, { autoReceive: true }],
    ["off", s(true, "manual"), false, { autoReceive: false }],
  ])("patch %s", (_, settings, on, patch) => {
    expect(autoReceivePatch(settings, on)).toEqual(patch);
  });
});

describe("share addresses", () => {
  const a = [
    { label: "Wi-Fi", url: "http://192.168.1.5:53318/t/abc" },
    { label: "Ethernet", url: "http://10.0.0.2:53318/t/abc" },
  ];
  it("falls back to the first address when the chosen one went away", () => {
    expect(shownAddress(a, 1)).toBe(a[1]);
    expect(shownAddress(a.slice(0, 1), 1)).toBe(a[0]);
    expect(shownAddress([], 0)).toBeUndefined();
  });
  it("labels an address with its host", () => {
    expect(addressLabel(a[0])).toBe("Wi-Fi (192.168.1.5)");
    expect(addressLabel({ label: "x", url: "not a url" })).toBe("x (not a url)");
  });
});

describe("pairing", () => {
  it.each([
    ["12a3-45 6789", "123456"],
    ["  98 76 ", "9876"],
    ["abc", ""],
    ["https://pair.example/#pair=v1.a.b", "https://pair.example/#pair=v1.a.b"],
    ["x #pair= 12", "x #pair= 12"],
    ["١٢٣456", "456"],
  ])("code field %j keeps %j", (typed, kept) => {
    expect(filterCode(typed)).toBe(kept);
  });

  it.each([
    ["123456", "123 456"],
    ["AB12CD", "AB1 2CD"],
    ["12", "12"],
    ["", ""],
  ])("groups %j as %j", (text, grouped) => {
    expect(groupThree(text)).toBe(grouped);
  });

  it.each<[string, { stage: string; expiresAt: number } | null, boolean, string]>([
    ["a live code", { stage: "code", expiresAt: NOW + 1000 }, true, "code"],
    ["a code run out", { stage: "code", expiresAt: NOW }, true, "wait"],
    ["a failure, even offline", { stage: "failed", expiresAt: 0 }, false, "new"],
    ["starting", { stage: "starting", expiresAt: 0 }, true, "wait"],
    ["nothing yet, can start", null, true, "wait"],
    ["nothing to pair through", null, false, "offline"],
  ])("show tab with %s", (_, p, canStart, content) => {
    expect(showTabContent(p, canStart, NOW)).toBe(content);
  });

  it.each([
    [null, false],
    [{ stage: "starting" }, false],
    [{ stage: "code" }, false],
    [{ stage: "failed" }, false],
    [{ stage: "exchange" }, true],
    [{ stage: "confirm" }, true],
    [{ stage: "done" }, true],
  ])("past the code in %j: %s", (p, past) => {
    expect(pastCode(p)).toBe(past);
  });

  it.each([
    ["online", "off", true],
    ["offline", "on", true],
    ["offline", "off", false],
    ["connecting", "off", false],
  ])("can start with signaling %s and lan %s: %s", (sig, lan, can) => {
    expect(canStartPairing(sig, lan)).toBe(can);
  });
});

describe("settings rules", () => {
  it("builds the chunk and speed labels", () => {
    expect(CHUNKS.map((n) => kbLabel(n))).toEqual(["256 KB", "512 KB", "1 MB", "2 MB", "4 MB", "8 MB"]);
    expect(SPEEDS.slice(1).map((n) => kbLabel(n, true))).toEqual([
      "512 KB/s",
      "1 MB/s",
      "2 MB/s",
      "5 MB/s",
      "10 MB/s",
      "25 MB/s",
      "50 MB/s",
    ]);
    expect(kbLabel(1536)).toBe("1.5 MB");
    expect(CONCURRENCY).toEqual([1, 2, 3, 4, 6, 8]);
  });

  it("sends the whole notification record with one flag changed", () => {
    const n = { incoming: true, started: false, completed: true, failed: true, newDevice: true, sound: true, hideNames: false };
    expect(notifyPatch(n, "sound", false)).toEqual({ notify: { ...n, sound: false } });
    expect(n.sound).toBe(true);
  });

  it.each([
    ["12ab3", "123"],
    ["", ""],
    ["-5.5", "55"],
  ])("numeric field %j keeps %j", (typed, kept) => {
    expect(digitsOnly(typed)).toBe(kept);
  });

  it.each([
    ["signaling", false, "off", { key: "dFar", tone: "bad" }],
    ["signaling", false, "on", { key: "dFar", tone: "soft" }],
    ["lan", true, "on", { key: "dOk", tone: "good" }],
    ["stun", null, "on", { key: "dNone", tone: "soft" }],
    ["turn", false, "on", { key: "dBad", tone: "bad" }],
    ["turn", undefined, "off", { key: "dNone", tone: "soft" }],
  ])("check %s ok=%s with lan %s", (id, ok, lan, outcome) => {
    expect(checkOutcome(id, ok, lan)).toEqual(outcome);
  });

  it("reads odd replies leniently", () => {
    expect(readStorage(null)).toEqual({ location: "", free: null, receivedBytes: 0, partialBytes: 0 });
    expect(readStorage({ location: "/r", free: 5, receivedBytes: "x", partialBytes: 3 })).toEqual({
      location: "/r",
      free: 5,
      receivedBytes: 0,
      partialBytes: 3,
    });
    expect(readChecks([{ id: "lan", ok: true }, 7, { id: "turn", ok: "yes" }])).toEqual([
      { id: "lan", ok: true },
      { id: "turn", ok: null },
    ]);
    expect(readChecks({})).toEqual([]);
  });
});

describe("auto-send rules", () => {
  const devices = [device({ id: "a", name: "Laptop" }), device({ id: "b", name: "Meja" })];
  it.each([
    ["nothing chosen", "", "a"],
    ["a chosen device", "b", "b"],
    ["a chosen device that went away", "gone", "a"],
  ])("%s adds for the right device", (_, chosen, id) => {
    expect(chosenDevice(chosen, devices)?.id).toBe(id);
  });
  it("has no device to add for without devices", () => {
    expect(chosenDevice("", [])).toBeUndefined();
  });
  it.each([
    ["a live rule", { device: "b", error: "" }, { key: "autoTo", name: "Meja" }],
    ["a revoked device", { device: "x", error: "" }, { key: "autoTo", name: "?" }],
    ["a missing folder", { device: "b", error: "folder-missing" }, { key: "autoErrFolder" }],
    ["another error", { device: "b", error: "offline" }, { key: "autoErrSend" }],
  ])("hint of %s", (_, r, hint) => {
    expect(autoRuleHint(r, devices)).toEqual(hint);
  });
});
