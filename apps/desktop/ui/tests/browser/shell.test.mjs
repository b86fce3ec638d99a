// The built page in Debian's chromium: first against a scripted bridge for
// what the engine cannot produce on demand, then against the real engine.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  canMakeNamespace,
  engineBridge,
  headlessBinary,
  launchBrowser,
  openPage,
  assetsTool,
  servePage,
  stubBridge,
} from "./harness.mjs";

const settings = (over = {}) => ({
  deviceName: "Meja Kerja",
  language: "id",
  theme: "system",
  notify: { incoming: true, started: false, completed: true, failed: true, newDevice: true, sound: true, hideNames: false },
  ...over,
});

const state = (over = {}) => ({
  ready: true,
  platform: "desktop",
  self: { id: "0123456789abcdef0123456789abcdef", name: "Meja Kerja", type: "desktop", version: "1.4.1" },
  settings: settings(),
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
  caps: { autoSend: true, folderPicker: true, receiveFolder: true, openFiles: true, lan: true, startup: true, share: true, schedule: true },
  ...over,
});

const noViolations = async (page) => assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await servePage();
  console.log(`page from ${assetsTool() ? "kovalin-assets (the program's embedded UI)" : "the Vite build in dist/"}`);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe("page with a scripted bridge", () => {
  it("shows the loading screen until the state is ready, then the layout", async () => {
    const bridge = stubBridge({ state: () => state({ ready: false }) });
    const { page, close, errors } = await openPage(browser, server.url, bridge);
    try {
      await page.getByText("Menyiapkan KOVALIN").waitFor();
      assert.equal(await page.getByRole("navigation").count(), 0);
      await bridge.emit("state", state());
      await page.getByRole("banner").getByText("Meja Kerja").waitFor();
      // Start-up: the state first, then the four listeners in order.
      assert.deepEqual(
        bridge.posts.slice(0, 5).map((p) => (p.command === "call" ? p.payload.cmd : `${p.command} ${p.payload.event}`)),
        ["state", "plugin:event|listen state", "plugin:event|listen toast", "plugin:event|listen sound", "plugin:event|listen drag"],
      );
      await noViolations(page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("draws each connection line", async () => {
    const bridge = stubBridge({ state: () => state() });
    const { page, close } = await openPage(browser, server.url, bridge);
    try {
      const line = page.locator("[data-connection]");
      for (const [signaling, lan, text] of [
        ["online", "off", "Terhubung"],
        ["offline", "on", "Siap di jaringan lokal"],
        ["connecting", "off", "Menghubungkan"],
        ["offline", "off", "Server tidak terjangkau"],
        ["off", "off", "Mode jaringan lokal"],
      ]) {
        await bridge.emit("state", state({ signaling, lan }));
        await page.waitForFunction((t) => document.querySelector("[data-connection]")?.textContent === t, text);
      }
      assert.equal(await line.getAttribute("data-connection"), "grey");
    } finally {
      await close();
    }
  });

  it("outlines a drag over the window, and a drop stages and opens the send page", async () => {
    const bridge = stubBridge({ state: () => state(), stage: () => null });
    const { page, close } = await openPage(browser, server.url, bridge);
    try {
      await page.getByRole("banner").waitFor();
      await bridge.emit("drag", { kind: "enter", paths: ["/home/u/a.txt"] });
      await page.locator(".drop-outline").waitFor();
      const box = await page.locator(".drop-outline").boundingBox();
      assert.deepEqual([box.x, box.y], [8, 8]);
      await bridge.emit("drag", { kind: "leave" });
      await page.locator(".drop-outline").waitFor({ state: "detached" });
      await bridge.emit("drag", { kind: "drop", paths: ["/home/u/a.txt", "/home/u/dir"] });
      await page.waitForURL(/#\/send$/);
      assert.equal(await page.locator(".drop-outline").count(), 0);
      const stage = bridge.posts.find((p) => p.command === "call" && p.payload.cmd === "stage");
      assert.deepEqual(stage.payload.args, { paths: ["/home/u/a.txt", "/home/u/dir"] });
    } finally {
      await close();
    }
  });

  it("takes a pairing link in once the server is online", async () => {
    const bridge = stubBridge({ state: () => state({ signaling: "connecting" }), joinPairing: () => null });
    const link = `${server.url}#pair=v1.Zm9v`;
    const { page, close } = await openPage(browser, link, bridge);
    try {
      await page.getByRole("dialog", { name: "Tambah perangkat" }).waitFor();
      assert.ok(page.url().endsWith("/#/devices"), page.url());
      assert.equal(await page.getByRole("tab", { name: "Masukkan kode" }).getAttribute("aria-selected"), "true");
      const joins = () => bridge.posts.filter((p) => p.command === "call" && p.payload.cmd === "joinPairing");
      assert.equal(joins().length, 0);
      await bridge.emit("state", state({ signaling: "online" }));
      await bridge.emit("state", state({ signaling: "online" }));
      await page.waitForTimeout(100);
      assert.deepEqual(joins().map((p) => p.payload.args), [{ input: link }]);
      // The link replaced its history entry instead of adding one: the
      // context's blank start page and this page, nothing more.
      assert.equal(await page.evaluate(() => history.length), 2);
    } finally {
      await close();
    }
  });

  it("Escape on a sheet calls its close handler instead of closing it", async () => {
    const approval = { transferId: "t7", peerName: "Laptop", name: "a.txt", fileCount: 1, totalSize: 5, freeSpace: null, files: ["a.txt"], conflicts: [], expiresAt: null };
    const bridge = stubBridge({ state: () => state({ approvals: [approval] }), decline: () => null });
    const { page, close } = await openPage(browser, server.url, bridge);
    try {
      const sheet = page.getByRole("dialog", { name: "Laptop ingin mengirim" });
      await sheet.waitFor();
      await page.keyboard.press("Escape");
      await page.waitForTimeout(100);
      const declines = bridge.posts.filter((p) => p.command === "call" && p.payload.cmd === "decline");
      assert.deepEqual(declines.map((p) => p.payload.args), [{ id: "t7" }]);
      assert.ok(await sheet.isVisible());
      await bridge.emit("state", state());
      await sheet.waitFor({ state: "detached" });
    } finally {
      await close();
    }
  });

  it("loads the QR reader module on first use, under the page's policy", async () => {
    const pairing = {
      role: "show",
      stage: "code",
      code: "123456",
      expiresAt: Date.now() + 600_000,
      error: "",
      sas: "",
      qrVerified: false,
    };
    const bridge = stubBridge({ state: () => state({ pairing }) });
    const { page, close, errors } = await openPage(browser, server.url, bridge);
    try {
      await page.getByRole("dialog", { name: "Tambah perangkat" }).waitFor();
      await page.getByRole("tab", { name: "Masukkan kode" }).click();
      const reader = page.waitForResponse((r) => /\/assets\/jsQR-[^/]+\.js$/.test(r.url()));
      await page.getByRole("button", { name: "Pindai QR" }).click();
      assert.equal((await reader).status(), 200);
      await page.waitForTimeout(100);
      await noViolations(page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it("plays the notice sound without an error", async () => {
    const bridge = stubBridge({ state: () => state() });
    const { page, close, errors } = await openPage(browser, server.url, bridge);
    try {
      await page.getByRole("banner").waitFor();
      await bridge.emit("sound", true);
      await bridge.emit("sound", false);
      await bridge.emit("sound");
      await page.waitForTimeout(400);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});

describe("page with the real engine", { skip: skipEngine() }, () => {
  let bridge;
  before(async () => {
    bridge = await engineBridge(headlessBinary());
  });
  after(async () => {
    const end = await bridge?.close();
    assert.equal(end?.code, 0, end?.stderr);
  });

  it("shows the engine's device name and Indonesian navigation; narrow and wide layouts", async () => {
    const name = bridge.firstState.self.name;
    const narrow = await openPage(browser, server.url, bridge, { width: 600 });
    try {
      await narrow.page.getByRole("banner").getByText(name, { exact: true }).waitFor();
      const bottom = narrow.page.getByRole("navigation", { name: "Navigasi utama" });
      assert.equal(await bottom.count(), 1);
      assert.deepEqual(await bottom.getByRole("button").allTextContents(), ["Beranda", "Kirim", "Terima", "Perangkat", "Riwayat"]);
      const bar = await bottom.boundingBox();
      assert.equal(Math.round(bar.y + bar.height), 800);
      await noViolations(narrow.page);
    } finally {
      await narrow.close();
    }
    const wide = await openPage(browser, server.url + "#/history", bridge, { width: 1200 });
    try {
      const side = wide.page.getByRole("navigation", { name: "Navigasi utama" });
      await side.waitFor();
      assert.equal(await wide.page.getByRole("navigation").count(), 1);
      const side_box = await side.boundingBox();
      assert.ok(side_box.x < 40 && side_box.height > 300, JSON.stringify(side_box));
      assert.equal(await side.locator("[aria-current=page]").textContent(), "Riwayat");
      assert.equal(await side.getByRole("button").count(), 9);
      await noViolations(wide.page);
      await wide.page.screenshot({ path: join(tmpdir(), "kovalin-ui-wide.png") });
    } finally {
      await wide.close();
    }
  });

  it("stages a dropped file, and a missing path shows its toast", async () => {
    const dir = mkdtempSync(join(tmpdir(), "kovalin-drop-"));
    const file = join(dir, "laporan.pdf");
    writeFileSync(file, "%PDF-1.4\n");
    const { page, close, errors } = await openPage(browser, server.url, bridge);
    try {
      await page.getByRole("banner").waitFor();
      await page.evaluate(() =>
        window.webkit.messageHandlers.kovalin.postMessage({ command: "call", payload: { cmd: "stage", args: { paths: ["/no/such/file"] } } }),
      );
      await page.getByText("File tidak bisa dibaca").waitFor();

      const seen = bridge.events.length;
      await bridge.emit("drag", { kind: "drop", paths: [file] });
      await page.waitForURL(/#\/send$/);
      const staged = await waitFor(() =>
        bridge.events.slice(seen).find((e) => e.event === "state" && e.payload.staged.some((s) => s.name === "laporan.pdf")),
      );
      assert.ok(staged);
      await bridge.call("clearStaged", {});
      await noViolations(page);
      assert.deepEqual(errors, []);
    } finally {
      await close();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("follows language and theme settings sent through the bridge", async () => {
    const { page, close } = await openPage(browser, server.url, bridge);
    const patch = (p) =>
      page.evaluate(
        (patch) => window.webkit.messageHandlers.kovalin.postMessage({ command: "call", payload: { cmd: "settings", args: { patch } } }),
        p,
      );
    try {
      await page.getByRole("navigation", { name: "Navigasi utama" }).waitFor();
      assert.deepEqual(await patch({ language: "en" }), { ok: null });
      await page.getByRole("navigation", { name: "Main navigation" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
      assert.ok(await page.getByRole("button", { name: "Transfers" }).isVisible());

      assert.deepEqual(await patch({ theme: "dark" }), { ok: null });
      await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
      const bg = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      assert.equal(bg, "rgb(5, 10, 34)");
      await noViolations(page);
    } finally {
      await patch({ language: "id", theme: "system" });
      await close();
    }
  });
});

function skipEngine() {
  if (!headlessBinary()) return "kovalin-headless is not built (build the release or dev preset)";
  if (!canMakeNamespace()) return "cannot make a network namespace here (unshare --net refused)";
  return false;
}

async function waitFor(probe, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v) return v;
    if (Date.now() > end) return undefined;
    await new Promise((r) => setTimeout(r, 50));
  }
}
