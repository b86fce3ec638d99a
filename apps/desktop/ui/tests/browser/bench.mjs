// Figures of the built UI: each file's bytes as built and as stored
// (Brotli, quality 11, as the native build embeds them), and the time
// Chromium takes to take in a "state" of 1,000 transfers: JSON parse plus
// the shell's render, to the next frame. Run after `npm run build`.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { distDir, launchBrowser, openPage, serveDist, stubBridge } from "./harness.mjs";

function files(dir) {
  return readdirSync(dir).flatMap((f) => {
    const p = join(dir, f);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

let decoded = 0;
let stored = 0;
console.log("file\tdecoded\tstored");
for (const f of files(distDir)) {
  const bytes = readFileSync(f);
  const br = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
  decoded += bytes.length;
  stored += br.length;
  console.log(`${relative(distDir, f)}\t${bytes.length}\t${br.length}`);
}
console.log(`total\t${decoded}\t${stored}`);

const transfer = (i) => ({
  id: `t${i}`.padEnd(32, "0"),
  name: `file-${i}.bin`,
  kind: "file",
  direction: i % 2 ? "send" : "receive",
  peerId: "p".repeat(32),
  peerName: "Laptop",
  status: ["transferring", "completed", "pending", "failed"][i % 4],
  totalSize: 1e9,
  doneBytes: i * 1e6,
  fileCount: 1,
  doneFiles: 0,
  speed: 5e6,
  eta: 120,
  avgSpeed: 4e6,
  relay: false,
  verification: "",
  error: "",
  scheduledAt: null,
});

const base = {
  ready: true,
  platform: "desktop",
  self: { id: "0".repeat(32), name: "Bench", type: "desktop", version: "1.4.1" },
  settings: { language: "id", theme: "light" },
  signaling: "online",
  lan: "on",
  transfers: [],
};
const big = JSON.stringify({ ...base, transfers: Array.from({ length: 1000 }, (_, i) => transfer(i)) });

const browser = await launchBrowser();
const server = await serveDist();
try {
  const bridge = stubBridge({ state: () => base });
  const { page, close } = await openPage(browser, server.url, bridge);
  await page.getByRole("banner").waitFor();
  const runs = [];
  for (let i = 0; i < 20; i++) {
    runs.push(
      await page.evaluate(
        (text) =>
          new Promise((done) => {
            const t0 = performance.now();
            window.__kovalinEmit("state", JSON.parse(text.replace('"Bench"', `"Bench ${Math.random()}"`)));
            requestAnimationFrame(() => done(performance.now() - t0));
          }),
        big,
      ),
    );
  }
  runs.sort((a, b) => a - b);
  console.log(
    `state of 1000 transfers (${big.length} bytes): median ${runs[10].toFixed(2)} ms, min ${runs[0].toFixed(2)} ms, max ${runs.at(-1).toFixed(2)} ms`,
  );
  await close();

  // The transfers page itself, re-drawn for each new state of 1,000 rows.
  {
    const bridge2 = stubBridge({ state: () => base });
    const { page: p2, close: close2 } = await openPage(browser, server.url, bridge2);
    await p2.getByRole("banner").waitFor();
    await p2.evaluate(() => (window.location.hash = "#/transfers"));
    await p2.locator('[data-page="transfers"]').waitFor();
    const times = [];
    for (let i = 0; i < 20; i++) {
      times.push(
        await p2.evaluate(
          ([text, n]) =>
            new Promise((done) => {
              const state = JSON.parse(text);
              for (const x of state.transfers) x.doneBytes += n * 1e5;
              const t0 = performance.now();
              window.__kovalinEmit("state", state);
              requestAnimationFrame(() => done(performance.now() - t0));
            }),
          [big, i],
        ),
      );
    }
    times.sort((a, b) => a - b);
    console.log(
      `transfers page, 1000 rows per state: median ${times[10].toFixed(2)} ms, min ${times[0].toFixed(2)} ms, max ${times.at(-1).toFixed(2)} ms (goal < 40 ms)`,
    );
    // The usual case: a few running rows move, the rest stay as they were.
    const few = [];
    for (let i = 0; i < 20; i++) {
      few.push(
        await p2.evaluate(
          ([text, n]) =>
            new Promise((done) => {
              const state = JSON.parse(text);
              for (const x of state.transfers.slice(0, 10)) x.doneBytes += n * 1e5;
              const t0 = performance.now();
              window.__kovalinEmit("state", state);
              requestAnimationFrame(() => done(performance.now() - t0));
            }),
          [big, i],
        ),
      );
    }
    few.sort((a, b) => a - b);
    console.log(
      `transfers page, 10 of 1000 rows changed per state: median ${few[10].toFixed(2)} ms, min ${few[0].toFixed(2)} ms, max ${few.at(-1).toFixed(2)} ms (goal < 40 ms)`,
    );
    await close2();
  }

  // The receive page's filter, one keystroke at a time over 5,000 files.
  {
    const files = Array.from({ length: 5000 }, (_, i) => ({
      id: `f${i}`,
      name: `${["foto", "laporan", "lagu", "video"][i % 4]}-${i}.${["jpg", "pdf", "mp3", "mp4"][i % 4]}`,
      path: `/home/u/KOVALIN/f${i}`,
      size: i * 1000,
      peerName: "Laptop",
      receivedAt: 1.7e12 + i * 1000,
      exists: true,
    }));
    const bridge3 = stubBridge({ state: () => ({ ...base, caps: { openFiles: true } }), received: () => files });
    const { page: p3, close: close3 } = await openPage(browser, server.url, bridge3);
    await p3.getByRole("banner").waitFor();
    await p3.evaluate(() => (window.location.hash = "#/receive"));
    await p3.locator("[data-file]").first().waitFor();
    const typed = "laporan-12";
    const times = [];
    for (let round = 0; round < 3; round++) {
      for (let k = 0; k <= typed.length; k++) {
        times.push(
          await p3.evaluate(
            (text) =>
              new Promise((done) => {
                const field = document.querySelector('input[type="search"]');
                const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
                const t0 = performance.now();
                set.call(field, text);
                field.dispatchEvent(new Event("input", { bubbles: true }));
                requestAnimationFrame(() => done(performance.now() - t0));
              }),
            typed.slice(0, k),
          ),
        );
      }
    }
    times.sort((a, b) => a - b);
    console.log(
      `receive filter per keystroke, 5000 files: median ${times[Math.floor(times.length / 2)].toFixed(2)} ms, min ${times[0].toFixed(2)} ms, max ${times.at(-1).toFixed(2)} ms (goal < 40 ms)`,
    );
    await close3();
  }
} finally {
  await browser.close();
  await server.close();
}
