import { afterEach, describe, expect, it, vi } from "vitest";
import { Backend, DRAG_EVENT } from "./backend";
import type { Native } from "./bridge/native";
import { webkitNative } from "./bridge/native";
import { start } from "./start";
import { fakeNative } from "./test/fakeNative";
import { fullState } from "./test/fixtures";

const flush = () => new Promise((r) => setTimeout(r, 0));

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("Backend start-up", () => {
  it("reads the state, then confirms state, toast, sound and drag listeners in that order", async () => {
    const n = fakeNative();
    await Backend.create(n);
    expect(n.posts.map((p) => (p.command === "call" ? `call:${(p.payload as { cmd: string }).cmd}` : `listen:${(p.payload as { event: string }).event}`))).toEqual([
      "call:state",
      "listen:state",
      "listen:toast",
      "listen:sound",
      "listen:drag",
    ]);
    expect(n.posts[0].payload).toEqual({ cmd: "state", args: {} });
  });

  it("renders nothing before the last listener is confirmed", async () => {
    const n = fakeNative();
    const gate = deferred();
    const listen = n.listen.bind(n);
    n.listen = async (event, h) => {
      if (event === "drag") await gate.promise;
      return listen(event, h);
    };
    const root = document.createElement("div");
    const started = start(root, n);
    await flush();
    expect(n.listening()).toEqual(["state", "toast", "sound"]);
    expect(root.innerHTML).toBe("");
    gate.resolve();
    await started;
    await vi.waitFor(() => expect(root.textContent).toContain("Meja Kerja"));
  });

  it("renders nothing at all when the first state call fails", async () => {
    const n = fakeNative({
      state: () => {
        throw "error";
      },
    });
    const root = document.createElement("div");
    await expect(start(root, n)).rejects.toThrow("error");
    await flush();
    expect(root.innerHTML).toBe("");
    expect(n.listening()).toEqual([]);
  });
});

describe("Backend state", () => {
  it("replaces the state whole on every event and tells each subscriber", async () => {
    const n = fakeNative();
    const b = await Backend.create(n);
    const seen: string[] = [];
    const off = b.subscribe(() => seen.push(b.getState().self.name));
    n.emit("state", { ready: true, self: { name: "Baru" } });
    expect(b.getState().self).toEqual({ id: "", name: "Baru", type: "", version: "" });
    expect(b.getState().caps.share).toBe(false);
    expect(b.getState().settings.language).toBe("id");
    off();
    n.emit("state", fullState());
    expect(seen).toEqual(["Baru"]);
    expect(b.getState().self.name).toBe("Meja Kerja");
  });

  it("pick runs the action, then reloads the state and tells subscribers", async () => {
    let staged = 0;
    const n = fakeNative({
      pickFiles: () => {
        staged = 2;
        return null;
      },
      state: () => fullState({ staged: Array.from({ length: staged }, (_, i) => ({ id: `${i}`, name: "f", size: 1, folder: false, files: 1 })) }),
    });
    const b = await Backend.create(n);
    const listener = vi.fn();
    b.subscribe(listener);
    await b.pickFiles();
    expect(n.calls()).toEqual(["state", "pickFiles", "state"]);
    expect(b.getState().staged).toHaveLength(2);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it("hands toasts to toast listeners with defaults for missing members", async () => {
    const n = fakeNative();
    const b = await Backend.create(n);
    const got: unknown[] = [];
    b.onToast((t) => got.push(t));
    n.emit("toast", { level: "success", code: "copied" });
    n.emit("toast", "garbage");
    n.emit("toast", { level: 3, code: ["x"], detail: 7 });
    expect(got).toEqual([
      { level: "success", code: "copied", detail: undefined },
      { level: "info", code: "", detail: undefined },
      { level: "info", code: "", detail: undefined },
    ]);
  });
});

describe("Backend calls", () => {
  it.each([
    ["a text stays the message", "not-found", "not-found"],
    ["an object becomes error", { code: 1 }, "error"],
    ["an Error becomes error", new Error("boom"), "error"],
    ["nothing becomes error", undefined, "error"],
  ])("rejections: %s", async (_, reason, message) => {
    const n = fakeNative({
      pause: () => {
        throw reason;
      },
    });
    const b = await Backend.create(n);
    await expect(b.pause("t1")).rejects.toThrow(new Error(message));
  });

  it("sends an empty object when a call has no arguments", async () => {
    const n = fakeNative({ storage: () => ({ free: 1 }) });
    const b = await Backend.create(n);
    expect(await b.call("storage")).toEqual({ free: 1 });
    expect(n.posts.at(-1)).toEqual({ command: "call", payload: { cmd: "storage", args: {} } });
  });

  const table: [string, (b: Backend) => Promise<unknown>, string, object][] = [
    ["removeStaged", (b) => b.removeStaged("s1"), "unstage", { id: "s1" }],
    ["clearStaged", (b) => b.clearStaged(), "clearStaged", {}],
    ["sendStaged now", (b) => b.sendStaged(["d1", "d2"]), "sendStaged", { devices: ["d1", "d2"], at: null }],
    ["sendStaged later", (b) => b.sendStaged(["d1"], 1_800_000_000_000), "sendStaged", { devices: ["d1"], at: 1_800_000_000_000 }],
    ["startShare", (b) => b.startShare(true, false), "startShare", { files: true, upload: false }],
    ["stopShare", (b) => b.stopShare(), "stopShare", {}],
    ["copyText", (b) => b.copyText("http://x/"), "copyText", { text: "http://x/" }],
    ["pause", (b) => b.pause("t"), "pause", { id: "t" }],
    ["resume", (b) => b.resume("t"), "resume", { id: "t" }],
    ["cancel", (b) => b.cancel("t"), "cancel", { id: "t" }],
    ["approve with a choice", (b) => b.approve("t", "skip"), "approve", { id: "t", conflict: "skip" }],
    ["approve without one", (b) => b.approve("t"), "approve", { id: "t" }],
    ["decline", (b) => b.decline("t"), "decline", { id: "t" }],
    ["startPairing", (b) => b.startPairing(), "startPairing", {}],
    ["joinPairing", (b) => b.joinPairing("123456"), "joinPairing", { input: "123456" }],
    ["pairNearby", (b) => b.pairNearby("n"), "pairNearby", { id: "n" }],
    ["confirmPairing", (b) => b.confirmPairing(false), "confirmPairing", { yes: false }],
    ["closePairing", (b) => b.closePairing(), "closePairing", {}],
    ["setDeviceAutoReceive", (b) => b.setDeviceAutoReceive("d", true), "deviceAuto", { id: "d", on: true }],
    ["renameDevice", (b) => b.renameDevice("d", "Dapur"), "deviceRename", { id: "d", name: "Dapur" }],
    ["revokeDevice", (b) => b.revokeDevice("d"), "deviceRevoke", { id: "d" }],
    ["updateSettings", (b) => b.updateSettings({ language: "en" }), "settings", { patch: { language: "en" } }],
    ["chooseReceiveDir", (b) => b.chooseReceiveDir(), "chooseReceiveDir", {}],
    ["storage", (b) => b.storage(), "storage", {}],
    ["clearTemp", (b) => b.clearTemp(), "clearTemp", {}],
    ["diagnostics", (b) => b.diagnostics(), "diagnostics", {}],
    ["addAutoSend", (b) => b.addAutoSend("d"), "addAutoSend", { device: "d" }],
    ["setAutoSend", (b) => b.setAutoSend("r", false), "setAutoSend", { id: "r", on: false }],
    ["removeAutoSend", (b) => b.removeAutoSend("r"), "removeAutoSend", { id: "r" }],
    [
      "history copies only the query's keys",
      (b) => b.history({ search: "a", direction: "send", status: "all", page: 2 } as never),
      "history",
      { search: "a", direction: "send", status: "all" },
    ],
    ["deleteHistory", (b) => b.deleteHistory("t"), "deleteHistory", { id: "t" }],
    ["clearHistory", (b) => b.clearHistory(), "clearHistory", {}],
    ["exportHistoryCsv", (b) => b.exportHistoryCsv(), "exportCsv", {}],
    ["received", (b) => b.received(), "received", {}],
    ["openReceivedFolder", (b) => b.openReceivedFolder(), "openReceivedFolder", {}],
    ["openFile", (b) => b.openFile("t:0"), "openFile", { id: "t:0" }],
    ["showInFolder", (b) => b.showInFolder("t:0"), "showInFolder", { id: "t:0" }],
    ["copyPath", (b) => b.copyPath("t:0"), "copyPath", { id: "t:0" }],
    ["deleteFile", (b) => b.deleteFile("t:0"), "deleteFile", { id: "t:0" }],
    ["renameFile", (b) => b.renameFile("t:0", "b.txt"), "renameFile", { id: "t:0", name: "b.txt" }],
    ["saveTransfer", (b) => b.saveTransfer("t"), "openTransferFolder", { id: "t" }],
  ];

  it.each(table)("%s", async (_, op, cmd, args) => {
    const n = fakeNative();
    n.actions[cmd] = () => null;
    const b = await Backend.create(n);
    await op(b);
    const sent = n.posts.at(-1)!;
    expect(sent.command).toBe("call");
    // Exact keys: an argument that is not given is not sent at all.
    expect(JSON.stringify(sent.payload)).toBe(JSON.stringify({ cmd, args }));
  });

  it("addDropped does nothing and succeeds", async () => {
    const n = fakeNative();
    const b = await Backend.create(n);
    await expect(b.addDropped()).resolves.toBeUndefined();
    expect(n.posts).toHaveLength(5);
  });
});

describe("webview drags", () => {
  afterEach(() => vi.restoreAllMocks());

  it("become window events, and a drop stages its paths after the drop event", async () => {
    const order: string[] = [];
    const n = fakeNative({
      stage: (args) => {
        order.push(`stage ${JSON.stringify(args)}`);
        return null;
      },
    });
    await Backend.create(n);
    const onDrag = (e: Event) => order.push((e as CustomEvent).detail);
    window.addEventListener(DRAG_EVENT, onDrag);
    try {
      n.emit("drag", { kind: "enter", paths: ["/home/a/x.txt"] });
      n.emit("drag", { kind: "over" });
      n.emit("drag", { kind: "leave" });
      n.emit("drag", { kind: "wiggle" });
      n.emit("drag", { kind: "drop", paths: ["/home/a/x.txt", "/home/a/dir"] });
      await flush();
    } finally {
      window.removeEventListener(DRAG_EVENT, onDrag);
    }
    expect(order).toEqual(["over", "over", "leave", "drop", 'stage {"paths":["/home/a/x.txt","/home/a/dir"]}']);
  });

  it("keeps a failed stage to itself", async () => {
    const n = fakeNative({
      stage: () => {
        throw "source-missing";
      },
    });
    await Backend.create(n);
    const errors = vi.spyOn(console, "error");
    n.emit("drag", { kind: "drop", paths: ["/gone"] });
    await flush();
    expect(n.calls()).toEqual(["state", "stage"]);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("webkitNative", () => {
  function fakeWindow(answer: (msg: { command: string; payload: Record<string, unknown> }) => unknown) {
    const posted: { command: string; payload: Record<string, unknown> }[] = [];
    const win = {
      webkit: {
        messageHandlers: {
          kovalin: {
            postMessage: async (msg: { command: string; payload: Record<string, unknown> }) => {
              posted.push(msg);
              return answer(msg);
            },
          },
        },
      },
    } as unknown as Window;
    return { win, posted };
  }

  it("posts calls and listener changes and unwraps the replies", async () => {
    const { win, posted } = fakeWindow((m) =>
      m.command === "plugin:event|listen"
        ? { ok: 41 }
        : m.command === "call" && m.payload.cmd === "bad"
          ? { err: "not-found" }
          : { ok: { echo: m.payload } },
    );
    const native: Native = webkitNative(win);
    await expect(native.invoke("call", { cmd: "x", args: {} })).resolves.toEqual({ echo: { cmd: "x", args: {} } });
    await expect(native.invoke("call", { cmd: "bad", args: {} })).rejects.toBe("not-found");

    const got: unknown[] = [];
    const unlisten = await native.listen("state", (p) => got.push(p));
    win.__kovalinEmit!("state", { ready: true });
    win.__kovalinEmit!("toast", { code: "x" });
    await unlisten();
    win.__kovalinEmit!("state", { ready: false });
    expect(got).toEqual([{ ready: true }]);
    expect(posted.slice(2)).toEqual([
      { command: "plugin:event|listen", payload: { event: "state" } },
      { command: "plugin:event|unlisten", payload: { event: "state", id: 41 } },
    ]);
  });

  it("drops the handler when the listen is refused", async () => {
    const { win } = fakeWindow(() => ({ err: "Command plugin:event|listen not allowed by ACL" }));
    const native = webkitNative(win);
    const h = vi.fn();
    await expect(native.listen("state", h)).rejects.toMatch(/not allowed/);
    win.__kovalinEmit!("state", {});
    expect(h).not.toHaveBeenCalled();
  });

  it("goes on to the next handler when one throws", async () => {
    const { win } = fakeWindow(() => ({ ok: 1 }));
    const native = webkitNative(win);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const second = vi.fn();
    await native.listen("sound", () => {
      throw new Error("bad handler");
    });
    await native.listen("sound", second);
    win.__kovalinEmit!("sound", true);
    expect(second).toHaveBeenCalledWith(true);
  });

  it("rejects calls when the page has no bridge", async () => {
    const native = webkitNative({} as Window);
    await expect(native.invoke("call", {})).rejects.toBe("no-bridge");
  });
});
