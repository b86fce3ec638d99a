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
} finally {
  await browser.close();
  await server.close();
}
