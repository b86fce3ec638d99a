// Opens a share page in Debian's chromium (through playwright-core from the
// UI's installed packages) and uploads files through the page's own script.
// Usage: node browser_check.mjs URL EXPECT_JSON
//   EXPECT_JSON: {"texts": [...], "upload": [paths], "message": "Sent"}
// Prints one JSON line: {ok, errors, violations, messages, sawProgress, texts}
import { createRequire } from "node:module";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const uiDir = resolve(here, "../../../ui");
const require = createRequire(join(uiDir, "package.json"));
const { chromium } = require("playwright-core");

function findChromium() {
  if (process.env.KOVALIN_CHROMIUM) return process.env.KOVALIN_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error("chromium not found on PATH");
}

const [url, expectText] = process.argv.slice(2);
const expect = JSON.parse(expectText);
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const result = { ok: false, errors: [], violations: [], messages: [], sawProgress: false, texts: {} };
try {
  const page = await browser.newPage();
  page.on("console", (m) => { if (m.type() === "error") result.errors.push(m.text()); });
  page.on("pageerror", (e) => result.errors.push(String(e)));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.violatedDirective));
    window.__progress = false;
    new MutationObserver(() => {
      if (document.querySelector("#u progress")) window.__progress = true;
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  const response = await page.goto(url);
  if (response.status() !== 200) throw new Error(`page answered ${response.status()}`);
  const body = await page.textContent("body");
  for (const t of expect.texts ?? []) result.texts[t] = body.includes(t);
  if ((expect.upload ?? []).length) {
    await page.setInputFiles("#f", expect.upload);
    await page.waitForFunction(
      (n) => [...document.querySelectorAll("#u li small")].filter((s) => !s.textContent.endsWith("%") && s.textContent).length >= n,
      expect.upload.length, { timeout: 30000 });
    result.messages = await page.$$eval("#u li small", (els) => els.map((e) => e.textContent));
    result.sawProgress = await page.evaluate(() => window.__progress);
    result.inputEnabled = await page.evaluate(() => !document.getElementById("f").disabled);
  }
  result.violations = await page.evaluate(() => window.__violations);
  result.ok = true;
} catch (e) {
  result.errors.push(String(e));
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
