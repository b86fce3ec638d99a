// Every screen and sheet in Chromium against a scripted bridge: each page in
// both languages and themes at a wide and a narrow size (screenshots go to
// build/ui-screens/), keyboard-only sending and approving, and the page's
// policy holding on all of them.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, repoDir, servePage, stubBridge } from "./harness.mjs";

const shots = join(repoDir, "build", "ui-screens");
mkdirSync(shots, { recursive: true });

const NOW = Date.now();
const dev = (id, name, over = {}) => ({
  id,
  name,
  os: "Linux",
  type: "laptop",
  online: true,
  via: "lan",
  lastSeen: NOW - 3_600_000,
  verified: "qr",
  autoReceive: true,
  trusted: true,
  ...over,
});
const tr = (id, name, status, over = {}) => ({
  id,
  name,
  kind: "file",
  direction: "send",
  peerId: "d1",
  peerName: "Laptop Kerja",
  status,
  totalSize: 10_000_000,
  doneBytes: 1_234_567,
  fileCount: 1,
  doneFiles: 0,
  speed: 524_288,
  eta: 17,
  avgSpeed: 2_000_000,
  relay: false,
  verification: status === "completed" ? "verified" : "",
  error: status === "failed" ? "disk-full" : "",
  scheduledAt: null,
  needsFiles: false,
  ...over,
});

const richState = (lang, theme) => ({
  ready: true,
  platform: "desktop",
  self: { id: "0123456789abcdef0123456789abcdef", name: "Meja Kerja", type: "desktop", version: "1.4.1" },
  settings: {
    deviceName: "Meja Kerja",
    language: lang,
    theme,
    receiveDir: "/home/rani/KOVALIN",
    signalingUrl: "wss://signal.example",
    notify: { incoming: true, started: false, completed: true, failed: true, newDevice: true, sound: true, hideNames: false },
  },
  signaling: "online",
  lan: "on",
  devices: [
    dev("d1", "Laptop Kerja"),
    dev("d2", "Ponsel Rani", { type: "phone", os: "Android", online: false, verified: "code" }),
    dev("d3", "<b>Studio</b>\u202e" + "x".repeat(120), { link: "relay", via: "internet" }),
  ],
  nearby: [dev("n1", "Tablet Dapur", { type: "tablet", trusted: false })],
  staged: [
    { id: "s1", name: "laporan-tahunan.pdf", size: 2_400_000, folder: false, files: 0 },
    { id: "s2", name: "Foto Liburan", size: 180_000_000, folder: true, files: 42 },
  ],
  transfers: [
    tr("t1", "video-presentasi.mp4", "transferring", { relay: true }),
    tr("t2", "Foto Liburan", "pending", { kind: "folder", scheduledAt: NOW + 3_600_000, fileCount: 42 }),
    tr("t3", "kontrak.docx", "completed", { direction: "receive" }),
    tr("t4", "arsip.zip", "failed"),
    tr("t5", "catatan.txt", "paused"),
  ],
  approvals: [],
  pairing: null,
  share: {
    addresses: [
      { label: "Wi-Fi", url: "http://192.168.1.20:53318/s/0123456789abcdef" },
      { label: "Ethernet", url: "http://10.0.0.5:53318/s/0123456789abcdef" },
    ],
    name: "laporan-tahunan.pdf",
    files: 2,
    total: 182_400_000,
    upload: true,
    expiresAt: NOW + 3_600_000,
    downloads: 3,
    uploads: 1,
    active: 0,
  },
  autoSend: [
    { id: "r1", device: "d1", folder: "/home/rani/Pindaian", on: true, error: "" },
    { id: "r2", device: "gone", folder: "/home/rani/Foto", on: false, error: "folder-missing" },
  ],
  historyRev: 1,
  caps: { autoSend: true, folderPicker: true, receiveFolder: true, openFiles: true, lan: true, startup: true, share: true, schedule: true },
});

const received = [
  { id: "f1", name: "kontrak.docx", path: "/home/rani/KOVALIN/kontrak.docx", size: 52_000, peerName: "Laptop Kerja", receivedAt: NOW - 60_000, exists: true },
  { id: "f2", name: "foto-lama.jpg", path: "/home/rani/KOVALIN/foto-lama.jpg", size: 3_100_000, peerName: "Ponsel Rani", receivedAt: NOW - 86_400_000, exists: false },
];
const history = [
  { id: "h1", name: "kontrak.docx", kind: "file", direction: "receive", peerName: "Laptop Kerja", totalSize: 52_000, fileCount: 1, status: "completed", error: "", startedAt: NOW - 70_000, completedAt: NOW - 60_000, createdAt: NOW - 71_000, avgSpeed: 5_200, path: "/home/rani/KOVALIN" },
  { id: "h2", name: "arsip.zip", kind: "file", direction: "send", peerName: "Ponsel Rani", totalSize: 9_000_000, fileCount: 1, status: "failed", error: "connection", startedAt: null, completedAt: null, createdAt: NOW - 7_200_000, avgSpeed: 0, path: "" },
];

const PAGES = ["home", "send", "receive", "devices", "transfers", "history", "auto", "settings", "about"];

const noViolations = async (page) => assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);

function bridgeFor(current) {
  return stubBridge({
    state: () => current.state,
    received: () => received,
    history: () => history,
    storage: () => ({ location: "/home/rani/KOVALIN", free: 120_000_000_000, receivedBytes: 3_152_000, partialBytes: 0 }),
    startPairing: () => null,
    closePairing: () => null,
    sendStaged: () => null,
    approve: () => null,
    decline: () => null,
  });
}

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await servePage();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe("every screen", () => {
  for (const width of [1200, 400]) {
    it(`draws each page in both languages and themes at ${width} px`, async () => {
      const current = { state: richState("id", "light") };
      const bridge = bridgeFor(current);
      const { page, close, errors } = await openPage(browser, server.url, bridge, { width, height: 800 });
      try {
        await page.getByRole("banner").waitFor();
        for (const lang of ["id", "en"]) {
          for (const theme of ["light", "dark"]) {
            current.state = richState(lang, theme);
            await bridge.emit("state", current.state);
            await page.waitForFunction(([l, th]) => document.documentElement.lang === l && document.documentElement.dataset.theme === th, [lang, theme]);
            for (const p of PAGES) {
              await page.evaluate((h) => (window.location.hash = h), `#/${p}`);
              await page.locator(`[data-page="${p}"]`).waitFor();
              await page.waitForTimeout(60);
              await page.screenshot({ path: join(shots, `${p}-${lang}-${theme}-${width}.png`), fullPage: true });
            }
          }
        }
        // Names from peers are text, never markup.
        await page.evaluate(() => (window.location.hash = "#/devices"));
        await page.locator('[data-page="devices"]').waitFor();
        assert.equal(await page.locator("[data-page] b").count(), 0);
        await noViolations(page);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }
});

describe("sheets", () => {
  const peer = { name: "Ponsel Rani", type: "phone", os: "Android 15" };
  const pairing = (over) => ({ role: "show", stage: "code", code: "482913", qr: "https://pair.example/#pair=v1.abc.def.ghi", expiresAt: NOW + 300_000, error: "", sas: "", qrVerified: false, ...over });
  const cases = [
    ["pairing-code", { pairing: pairing({}) }],
    ["pairing-confirm", { pairing: pairing({ stage: "confirm", peer, sas: "731 204".replace(" ", ""), qrVerified: true }) }],
    ["pairing-done", { pairing: pairing({ stage: "done", peer }) }],
    ["pairing-failed", { pairing: pairing({ stage: "failed", error: "expired" }) }],
    [
      "approval",
      {
        approvals: [
          {
            transferId: "in1",
            peerName: "Laptop Kerja",
            name: "Foto Liburan",
            fileCount: 40,
            totalSize: 180_000_000,
            freeSpace: 120_000_000_000,
            files: Array.from({ length: 20 }, (_, i) => `IMG_${1000 + i}.jpg`),
            conflicts: ["IMG_1000.jpg", "IMG_1001.jpg", "IMG_1002.jpg", "IMG_1003.jpg"],
            expiresAt: NOW + 120_000,
          },
        ],
      },
    ],
  ];
  for (const width of [1200, 400]) {
    it(`draws each sheet state at ${width} px`, async () => {
      const current = { state: richState("en", "light") };
      const bridge = bridgeFor(current);
      const { page, close, errors } = await openPage(browser, server.url, bridge, { width, height: 800 });
      try {
        await page.getByRole("banner").waitFor();
        for (const [name, over] of cases) {
          for (const theme of ["light", "dark"]) {
            current.state = { ...richState("en", theme), ...over };
            await bridge.emit("state", current.state);
            await page.getByRole("dialog").waitFor();
            await page.waitForTimeout(60);
            await page.screenshot({ path: join(shots, `sheet-${name}-en-${theme}-${width}.png`) });
          }
        }
        current.state = richState("en", "light");
        await bridge.emit("state", current.state);
        await page.getByRole("dialog").waitFor({ state: "detached" });
        await page.evaluate(() => (window.location.hash = "#/history"));
        await page.getByRole("button", { name: "Clear history" }).click();
        await page.getByRole("dialog", { name: "Clear the whole history?" }).waitFor();
        await page.screenshot({ path: join(shots, `sheet-confirm-en-light-${width}.png`) });
        await page.keyboard.press("Escape");
        await noViolations(page);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }
});

describe("keyboard only", () => {
  it("selects a device, sends, and approves an incoming transfer", async () => {
    const current = { state: richState("en", "light") };
    const bridge = bridgeFor(current);
    const { page, close, errors } = await openPage(browser, server.url, bridge);
    try {
      await page.getByRole("banner").waitFor();
      await page.evaluate(() => (window.location.hash = "#/send"));
      await page.locator('[data-page="send"]').waitFor();
      await page.locator('[role=checkbox][data-device="Laptop Kerja"]').focus();
      await page.keyboard.press("Space");
      assert.equal(await page.locator('[role=checkbox][data-device="Laptop Kerja"]').getAttribute("aria-checked"), "true");
      // Focus is shown while moving by keyboard.
      const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
      assert.notEqual(ring, "none");
      let guard = 0;
      while (!(await page.evaluate(() => document.activeElement?.textContent?.startsWith("Send to")))) {
        await page.keyboard.press("Tab");
        assert.ok(++guard < 30, "the send button is reachable by Tab");
      }
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.location.hash === "#/transfers");
      const sends = bridge.posts.filter((p) => p.command === "call" && p.payload.cmd === "sendStaged");
      assert.deepEqual(sends.map((p) => p.payload.args), [{ devices: ["d1"], at: null }]);

      current.state = {
        ...current.state,
        approvals: [{ transferId: "in9", peerName: "Laptop Kerja", name: "a.txt", fileCount: 1, totalSize: 5, freeSpace: null, files: ["a.txt"], conflicts: [], expiresAt: null }],
      };
      await bridge.emit("state", current.state);
      const sheet = page.getByRole("dialog", { name: "Laptop Kerja wants to send" });
      await sheet.waitFor();
      guard = 0;
      while (!(await page.evaluate(() => document.activeElement?.textContent === "Approve"))) {
        await page.keyboard.press("Tab");
        assert.ok(await sheet.evaluate((d) => d.contains(document.activeElement)), "focus stays in the sheet");
        assert.ok(++guard < 10);
      }
      await page.keyboard.press("Enter");
      await page.waitForTimeout(100);
      const approves = bridge.posts.filter((p) => p.command === "call" && p.payload.cmd === "approve");
      assert.deepEqual(approves.map((p) => p.payload.args), [{ id: "in9" }]);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("closes a menu with Escape and gives the focus back to its button", async () => {
    const current = { state: richState("en", "light") };
    const { page, close } = await openPage(browser, server.url, bridgeFor(current));
    try {
      await page.getByRole("banner").waitFor();
      await page.evaluate(() => (window.location.hash = "#/devices"));
      const more = page.getByRole("button", { name: "More" }).first();
      await more.focus();
      await page.keyboard.press("Enter");
      await page.getByRole("menuitem").first().focus();
      await page.keyboard.press("Escape");
      await page.getByRole("menu").waitFor({ state: "detached" });
      assert.equal(await more.evaluate((b) => b === document.activeElement), true);
      const unnamed = await page.evaluate(
        () => [...document.querySelectorAll("button")].filter((b) => !(b.getAttribute("aria-label") || b.textContent.trim())).length,
      );
      assert.equal(unnamed, 0, "every icon button has a name");
    } finally {
      await close();
    }
  });
});
