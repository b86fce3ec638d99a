// Browser-test harness: serves the built page on loopback with the page's
// content security policy, starts Debian's chromium through playwright-core,
// and stands in for the native window's bridge. An init script gives the
// page window.webkit.messageHandlers.kovalin, whose posts reach a bridge
// here through an exposed binding; the bridge's events reach the page
// through window.__kovalinEmit.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, "../..");
export const repoDir = resolve(uiDir, "../../..");
export const distDir = join(uiDir, "dist");

/** Chromium from a setting, else the first on PATH. */
export function findChromium() {
  if (process.env.KOVALIN_CHROMIUM) return process.env.KOVALIN_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error("chromium not found on PATH (install Debian's chromium, or set KOVALIN_CHROMIUM)");
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // The machine's network is closed: Chromium's own background traffic
    // would only be refused, many times at every start.
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

const scriptHash = (bytes) => `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;

/** The policy the native side sends with the page: scripts only by their hashes. */
export function pagePolicy(dir = distDir) {
  const html = readFileSync(join(dir, "index.html"), "utf8");
  const entry = html.match(/src="\/assets\/([^"]+\.js)"/)[1];
  const scripts = [entry, ...readdirSync(join(dir, "assets")).sort().filter((f) => f.endsWith(".js") && f !== entry)];
  const hashes = scripts.map((f) => scriptHash(readFileSync(join(dir, "assets", f))));
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(" ")}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    "connect-src ipc:",
    "media-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};

/** Serves the build like the app's scheme: unknown paths get the page, the page gets the policy. */
export async function serveDist(dir = distDir) {
  const policy = pagePolicy(dir);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    const type = types[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, policy, close: () => new Promise((r) => server.close(r)) };
}

export function assetsTool() {
  const candidates = [
    process.env.KOVALIN_ASSETS,
    join(repoDir, "build/release/kovalin-assets"),
    join(repoDir, "build/dev/kovalin-assets"),
  ].filter(Boolean);
  return candidates.find((p) => existsSync(p)) ?? null;
}

/** One answer of the app's scheme, as `kovalin-assets --get PATH --headers` prints it. */
export function schemeAnswer(tool, path) {
  const r = spawnSync(tool, ["--get", path, "--headers"], { maxBuffer: 64 << 20 });
  const out = r.stdout;
  const end = out.indexOf("\r\n\r\n");
  if (end < 0) throw new Error(`kovalin-assets --get ${path}: no header block (${r.stderr})`);
  const [statusLine, ...lines] = out.subarray(0, end).toString("latin1").split("\r\n");
  const headers = Object.fromEntries(
    lines.map((l) => [l.slice(0, l.indexOf(":")), l.slice(l.indexOf(":") + 1).trim()]),
  );
  return { status: Number(statusLine.split(" ")[1]), headers, body: out.subarray(end + 4) };
}

/** Serves the page bytes and headers compiled into the program, request by request. */
export async function serveAssets(tool) {
  const server = createServer((req, res) => {
    const a = schemeAnswer(tool, new URL(req.url, "http://x").pathname);
    res.writeHead(a.status, a.headers);
    res.end(a.body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    policy: schemeAnswer(tool, "/").headers["Content-Security-Policy"],
    close: () => new Promise((r) => server.close(r)),
  };
}

/** The program's own assets when its tool is built, else the Vite build with the same policy rules. */
export function servePage() {
  const tool = assetsTool();
  return tool ? serveAssets(tool) : serveDist();
}

const shim = () => {
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  window.webkit = {
    messageHandlers: {
      kovalin: { postMessage: (message) => window.__kovalinPost(JSON.stringify(message)).then((r) => JSON.parse(r)) },
    },
  };
};

/**
 * Opens the page at `url` in a new browser context of the given width, with
 * `bridge` answering its posts. Returns the page and `emit(event, payload)`.
 */
export async function openPage(browser, url, bridge, { width = 1200, height = 800 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  await page.exposeBinding("__kovalinPost", async (_source, text) => JSON.stringify(await bridge.post(JSON.parse(text))));
  await page.addInitScript(shim);
  const emit = (event, payload) =>
    page.evaluate(([e, p]) => window.__kovalinEmit?.(e, p), [event, payload]);
  bridge.attach(emit);
  await page.goto(url);
  return { page, context, errors, emit, close: () => context.close() };
}

/** The host side of the listener commands, shared by both bridges. */
function listenerCommands() {
  let next = 1;
  const listening = new Map();
  return {
    listening,
    handle(command, payload) {
      if (command === "plugin:event|listen") {
        const id = next++;
        listening.set(payload.event, (listening.get(payload.event) ?? 0) + 1);
        return { ok: id };
      }
      if (command === "plugin:event|unlisten") {
        listening.set(payload.event, Math.max(0, (listening.get(payload.event) ?? 1) - 1));
        return { ok: null };
      }
      if (command.startsWith("plugin:")) return { err: `Command ${command} not allowed by ACL` };
      return null;
    },
  };
}

/**
 * A scripted stand-in for the native side: `actions` answer calls by name
 * (a thrown text becomes the error reply); every post is recorded.
 */
export function stubBridge(actions) {
  const lc = listenerCommands();
  const bridge = {
    posts: [],
    emit: async () => {},
    attach(emit) {
      bridge.emit = async (event, payload) => {
        if (lc.listening.get(event)) await emit(event, payload);
      };
    },
    listening: lc.listening,
    async post(message) {
      bridge.posts.push(message);
      const own = lc.handle(message.command, message.payload);
      if (own) return own;
      if (message.command !== "call") return { err: `Command ${message.command} not found` };
      const action = actions[message.payload.cmd];
      if (!action) return { err: "unknown" };
      try {
        return { ok: (await action(message.payload.args)) ?? null };
      } catch (e) {
        return { err: typeof e === "string" ? e : "error" };
      }
    },
  };
  return bridge;
}

/** Runs `cmd args...` in a new network namespace with only loopback up. */
function inLoopbackNamespace(cmd, args, options) {
  const script = 'ip link set lo up && exec "$@"';
  const unshare = process.getuid?.() === 0 ? ["--net"] : ["--net", "--map-root-user"];
  return spawn("unshare", [...unshare, "sh", "-c", script, "sh", cmd, ...args], options);
}

export function headlessBinary() {
  const candidates = [
    process.env.KOVALIN_HEADLESS,
    join(repoDir, "build/release/kovalin-headless"),
    join(repoDir, "build/dev/kovalin-headless"),
  ].filter(Boolean);
  return candidates.find((p) => existsSync(p)) ?? null;
}

/**
 * The real engine behind the bridge: kovalin-headless in a network namespace
 * of its own with a fresh data folder. Calls go to it one at a time (its
 * replies carry no request id); its events go to the page.
 */
export async function engineBridge(binary) {
  const dataDir = mkdtempSync(join(tmpdir(), "kovalin-ui-"));
  const child = inLoopbackNamespace(binary, [], {
    env: { ...process.env, KOVALIN_DATA_DIR: dataDir, HOME: dataDir, KOVALIN_LOG: "error" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const lc = listenerCommands();
  const waiting = [];
  const events = [];
  let emit = async () => {};
  let queue = Promise.resolve();
  const exited = new Promise((r) => child.on("exit", (code) => r(code)));
  createInterface({ input: child.stdout }).on("line", (line) => {
    const msg = JSON.parse(line);
    if (msg.event) {
      events.push(msg);
      if (lc.listening.get(msg.event)) emit(msg.event, msg.payload).catch(() => {});
    } else {
      waiting.shift()?.(msg);
    }
  });
  const call = (cmd, args) => {
    const turn = queue.then(
      () =>
        new Promise((resolveReply, reject) => {
          waiting.push(resolveReply);
          child.stdin.write(`${JSON.stringify({ cmd, args })}\n`, (e) => e && reject(e));
        }),
    );
    queue = turn.catch(() => {});
    return turn;
  };
  const bridge = {
    posts: [],
    events,
    dataDir,
    call,
    attach(e) {
      emit = e;
    },
    async emit(event, payload) {
      if (lc.listening.get(event)) await emit(event, payload);
    },
    async post(message) {
      bridge.posts.push(message);
      const own = lc.handle(message.command, message.payload);
      if (own) return own;
      if (message.command !== "call") return { err: `Command ${message.command} not found` };
      return call(message.payload.cmd, message.payload.args);
    },
    async close() {
      child.stdin.end();
      const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r("timeout"), 10_000))]);
      if (code === "timeout") child.kill("SIGKILL");
      rmSync(dataDir, { recursive: true, force: true });
      return { code, stderr };
    },
  };
  // The first reply shows that the engine came up at all.
  const first = await Promise.race([
    call("state", {}),
    exited.then((code) => {
      throw new Error(`kovalin-headless exited ${code}: ${stderr}`);
    }),
  ]);
  if (!first.ok) throw new Error(`kovalin-headless: ${JSON.stringify(first)}`);
  bridge.firstState = first.ok;
  return bridge;
}

/** Whether this machine lets the test make a network namespace. */
export function canMakeNamespace() {
  const r = spawnSync("unshare", [...(process.getuid?.() === 0 ? ["--net"] : ["--net", "--map-root-user"]), "true"]);
  return r.status === 0;
}
