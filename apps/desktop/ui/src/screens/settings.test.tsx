import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Backend } from "../backend";
import { App } from "../shell/App";
import type { UiState } from "../state/types";
import { fakeNative, type Action } from "../test/fakeNative";
import { fullState } from "../test/fixtures";

const en = { ...fullState().settings, language: "en" };
const tick = () => act(async () => {});

async function mount(over: Partial<UiState> = {}, actions: Record<string, Action> = {}) {
  window.location.hash = "#/settings";
  const n = fakeNative({
    state: () => fullState({ settings: en, ...over }),
    settings: () => null,
    storage: () => ({ location: "/home/u/KOVALIN", free: null, receivedBytes: 2048, partialBytes: 1024 }),
    ...actions,
  });
  const b = await Backend.create(n);
  render(<App b={b} />);
  await tick();
  const push = (more: Partial<UiState>) => act(() => n.emit("state", fullState({ settings: en, ...over, ...more })));
  const argsOf = (cmd: string) =>
    n.posts
      .filter((p) => p.command === "call" && (p.payload as { cmd: string }).cmd === cmd)
      .map((p) => (p.payload as { args: unknown }).args);
  return { n, push, argsOf, patches: () => argsOf("settings").map((a) => (a as { patch: unknown }).patch) };
}

const toasts = () => Array.from(document.querySelectorAll("[aria-live=polite] > div")).map((d) => d.textContent);
const storage = () =>
  Array.from(document.querySelectorAll("[data-storage] dd")).map((d) => d.textContent);

afterEach(() => {
  window.location.hash = "";
});

describe("settings page", () => {
  it("sends a text field only when it loses the focus with a changed text", async () => {
    const { patches } = await mount({ settings: { ...en, deviceName: "Meja" } });
    const field = screen.getByLabelText("Device name") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Meja Baru" } });
    expect(patches()).toEqual([]);
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: "Meja" } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    expect(patches()).toEqual([{ deviceName: "Meja Baru" }, { deviceName: "" }]);
  });

  it("keeps digits only in the receive limit and sends an empty one as 0", async () => {
    const { patches } = await mount({ settings: { ...en, maxAutoReceiveMb: 50 } });
    const field = screen.getByLabelText(/Automatic receive limit/) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "5a0x0" } });
    expect(field.value).toBe("500");
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    expect(patches()).toEqual([{ maxAutoReceiveMb: 0 }]);
  });

  it("shows a refused signaling address as a toast and keeps the typed text", async () => {
    const { argsOf } = await mount({ settings: { ...en, signalingUrl: "wss://sig.example" } }, {
      settings: () => {
        throw "insecure-url";
      },
    });
    const field = screen.getByLabelText("Signaling server address") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "ws://plain.example" } });
    fireEvent.blur(field);
    await tick();
    expect(argsOf("settings")).toEqual([{ patch: { signalingUrl: "ws://plain.example" } }]);
    expect(toasts()).toEqual(["The address must start with wss://"]);
    expect(field.value).toBe("ws://plain.example");
  });

  it("asks before the overwrite policy and sends others at once", async () => {
    const { patches } = await mount({ settings: { ...en, conflictPolicy: "rename" } });
    const choice = screen.getByLabelText("If a file name already exists") as HTMLSelectElement;
    fireEvent.change(choice, { target: { value: "overwrite" } });
    await tick();
    fireEvent.click(within(screen.getByRole("dialog", { name: "Always replace old files?" })).getByRole("button", { name: "Cancel" }));
    await tick();
    expect(patches()).toEqual([]);
    expect(choice.value).toBe("rename");
    fireEvent.change(choice, { target: { value: "overwrite" } });
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Always replace" }));
    await tick();
    fireEvent.change(choice, { target: { value: "skip" } });
    await tick();
    expect(patches()).toEqual([{ conflictPolicy: "overwrite" }, { conflictPolicy: "skip" }]);
  });

  it("sends the whole notification record from the sound switch", async () => {
    const { patches } = await mount();
    fireEvent.click(screen.getByRole("switch", { name: "Sound" }));
    await tick();
    expect(patches()).toEqual([{ notify: { ...en.notify, sound: !en.notify.sound } }]);
  });

  it("offers the fixed lists, numbers as numbers, and a stored odd value as a disabled option", async () => {
    const { patches } = await mount({ settings: { ...en, chunkSizeKb: 1536, speedLimitKb: 51200, concurrentTransfers: 3 } });
    const values = (label: string | RegExp) =>
      within(screen.getByLabelText(label)).getAllByRole("option").map((o) => [
        (o as HTMLOptionElement).value,
        o.textContent,
        (o as HTMLOptionElement).disabled,
      ]);
    expect(values("Simultaneous transfers").map((v) => v[0])).toEqual(["1", "2", "3", "4", "6", "8"]);
    expect(values("Chunk size")).toEqual([
      ["1536", "1.5 MB", true],
      ["256", "256 KB", false],
      ["512", "512 KB", false],
      ["1024", "1 MB", false],
      ["2048", "2 MB", false],
      ["4096", "4 MB", false],
      ["8192", "8 MB", false],
    ]);
    expect((screen.getByLabelText("Chunk size") as HTMLSelectElement).value).toBe("1536");
    const speeds = values("Send speed limit");
    expect(speeds[0]).toEqual(["0", "No limit", false]);
    expect(speeds.at(-1)).toEqual(["51200", "50 MB/s", false]);
    fireEvent.change(screen.getByLabelText("Chunk size"), { target: { value: "1024" } });
    fireEvent.change(screen.getByLabelText("Simultaneous transfers"), { target: { value: "6" } });
    expect(patches()).toEqual([{ chunkSizeKb: 1024 }, { concurrentTransfers: 6 }]);
  });

  it.each([
    ["startup", ["Open when the computer starts", "Start without showing the window", "Keep running in the tray when the window closes"]],
    ["receiveFolder", ["Make a folder for each sender", "Keep folder structure", "Skip files that are already there and identical"]],
    ["lan", ["Find devices on the local network", "Transfer over the internet", "New device in sight", "Visible on the local network"]],
  ] as const)("without caps.%s hides its rows", async (cap, labels) => {
    await mount({ caps: { ...fullState().caps, [cap]: false } });
    for (const name of labels) expect(screen.queryByRole("switch", { name: new RegExp(`^${name}`) })).toBeNull();
    if (cap === "receiveFolder") expect(screen.queryByLabelText("If a file name already exists")).toBeNull();
  });

  it("shows the trusted device count and opens the devices page", async () => {
    await mount();
    expect(screen.getByText("Trusted devices").parentElement?.textContent).toMatch(/0$/);
    fireEvent.click(screen.getByRole("button", { name: "Manage" }));
    expect(window.location.hash).toBe("#/devices");
  });
});

describe("diagnostics and storage", () => {
  it("shows each check's outcome, the busy button, and clears the list when a run fails", async () => {
    let answer: (v: unknown) => void = () => {};
    let fail = false;
    await mount({ lan: "on" }, {
      diagnostics: () => {
        if (fail) throw "error";
        return new Promise((r) => (answer = r));
      },
    });
    fireEvent.click(screen.getByRole("button", { name: "Check connection" }));
    await tick();
    const busy = screen.getByRole("button", { name: "Connecting" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () =>
      answer([
        { id: "signaling", ok: false, detail: "x" },
        { id: "lan", ok: true },
        { id: "stun", ok: null },
        { id: "turn", ok: false },
      ]),
    );
    const lines = Array.from(document.querySelectorAll("[data-checks] li")).map((li) => [
      li.textContent,
      li.querySelector("[data-tone]")?.getAttribute("data-tone"),
    ]);
    expect(lines).toEqual([
      ["Internet server (optional)Unreachable", "soft"],
      ["Local networkWorking", "good"],
      ["STUNNot used", "soft"],
      ["TURN relayFailed", "bad"],
    ]);
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Check connection" }));
    await tick();
    expect(document.querySelector("[data-checks]")).toBeNull();
    expect(toasts()).toHaveLength(1);
  });

  it("shows placeholders, then the figures, reloads on historyRev and after clearing", async () => {
    let partial = 1024;
    let hold = true;
    let release: () => void = () => {};
    const { push, argsOf } = await mount({}, {
      storage: async () => {
        if (hold) await new Promise<void>((r) => (release = r));
        return { location: "/home/u/KOVALIN", free: null, receivedBytes: 2048, partialBytes: partial };
      },
      clearTemp: () => {
        partial = 0;
        return 1024;
      },
    });
    expect(storage()).toEqual(["Not chosen", "?", "0 B", "0 B"]);
    hold = false;
    await act(async () => release());
    expect(storage()).toEqual(["/home/u/KOVALIN", "?", "2 KB", "1 KB"]);
    push({ historyRev: 1 });
    await tick();
    expect(argsOf("storage")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Clear temporary data" }));
    await tick();
    await tick();
    expect(argsOf("storage")).toHaveLength(3);
    expect(storage()[3]).toBe("0 B");
    expect(toasts()).toEqual(["1 KB cleared"]);
  });

  it("keeps the figures when clearing fails", async () => {
    const { argsOf } = await mount({}, {
      clearTemp: () => {
        throw "busy";
      },
    });
    await tick();
    fireEvent.click(screen.getByRole("button", { name: "Clear temporary data" }));
    await tick();
    expect(argsOf("storage")).toHaveLength(1);
    expect(storage()).toEqual(["/home/u/KOVALIN", "?", "2 KB", "1 KB"]);
    expect(toasts()).toHaveLength(1);
  });
});
