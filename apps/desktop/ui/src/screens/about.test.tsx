import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Backend } from "../backend";
import { App } from "../shell/App";
import type { UiState } from "../state/types";
import { fakeNative, type Action } from "../test/fakeNative";
import { fullState } from "../test/fixtures";
import { groupEight } from "./about";

const en = { ...fullState().settings, language: "en" };
const tick = () => act(async () => {});

async function mount(hash: string, over: Partial<UiState> = {}, actions: Record<string, Action> = {}) {
  window.location.hash = hash;
  const n = fakeNative({ state: () => fullState({ settings: en, ...over }), ...actions });
  render(<App b={await Backend.create(n)} />);
  await tick();
  const argsOf = (cmd: string) =>
    n.posts
      .filter((p) => p.command === "call" && (p.payload as { cmd: string }).cmd === cmd)
      .map((p) => (p.payload as { args: unknown }).args);
  return { argsOf, push: (more: Partial<UiState>) => act(() => n.emit("state", fullState({ settings: en, ...over, ...more }))) };
}

afterEach(() => {
  window.location.hash = "";
});

describe("about page", () => {
  const questions = () => Array.from(document.querySelectorAll("[data-help] summary")).map((x) => x.textContent);

  it("orders the help by whether sharing exists", async () => {
    const { push } = await mount("#/about");
    expect(questions()).toHaveLength(7);
    expect(questions()[1]).toBe("Does it work without internet?");
    push({ caps: { ...fullState().caps, share: false } });
    expect(questions()).toEqual([
      "How do I start?",
      "Does the receiver need the app open?",
      "What if the connection drops?",
      'What does "Through relay" mean?',
      "Where are my files in the web version?",
    ]);
  });

  it("shows the version, the id in runs of eight and the policy of the language", async () => {
    const { push } = await mount("#/about", { self: { ...fullState().self, id: "0123456789abcdef01", version: "1.4.1" } });
    expect(screen.getByText("Version 1.4.1")).toBeTruthy();
    expect(document.querySelector("[data-device-id]")?.textContent).toBe("01234567 89abcdef 01");
    expect(screen.getByRole("heading", { name: "In short", hidden: true })).toBeTruthy();
    push({ settings: { ...en, language: "fr" } });
    expect(screen.getByRole("heading", { name: "Ringkasnya", hidden: true })).toBeTruthy();
  });

  it("groups an identifier of any length", () => {
    expect(groupEight("")).toBe("");
    expect(groupEight("a".repeat(32))).toBe("aaaaaaaa aaaaaaaa aaaaaaaa aaaaaaaa");
  });
});

describe("auto-send page", () => {
  const caps = { ...fullState().caps, autoSend: true };
  const devices = [
    { id: "a", name: "Laptop", os: "Linux", type: "laptop", online: true, via: "lan", lastSeen: 0, trusted: true },
    { id: "b", name: "Meja", os: "Linux", type: "desktop", online: true, via: "lan", lastSeen: 0, trusted: true },
  ];
  const rules = [
    { id: "r1", device: "gone", folder: "/home/u/Foto", on: true, error: "" },
    { id: "r2", device: "a", folder: "/home/u/Scan", on: false, error: "folder-missing" },
  ];
  const actions = { addAutoSend: () => null, setAutoSend: () => null, removeAutoSend: () => null };

  it("switches and removes rules without asking, and adds for the chosen or first device", async () => {
    const { argsOf, push } = await mount("#/auto", { caps, devices, autoSend: rules }, actions);
    const row1 = document.querySelector('[data-rule="/home/u/Foto"]') as HTMLElement;
    expect(row1.textContent).toMatch(/Send to \?/);
    expect(document.querySelector('[data-rule="/home/u/Scan"]')?.textContent).toMatch(/Folder not found/);
    fireEvent.click(within(row1).getByRole("switch"));
    fireEvent.click(screen.getByRole("button", { name: "Stop /home/u/Scan" }));
    fireEvent.click(screen.getByRole("button", { name: "Add folder" }));
    fireEvent.change(screen.getByLabelText("Send to device"), { target: { value: "b" } });
    fireEvent.click(screen.getByRole("button", { name: "Add folder" }));
    push({ devices: [devices[0]] });
    expect((screen.getByLabelText("Send to device") as HTMLSelectElement).value).toBe("a");
    fireEvent.click(screen.getByRole("button", { name: "Add folder" }));
    await tick();
    expect(argsOf("setAutoSend")).toEqual([{ id: "r1", on: false }]);
    expect(argsOf("removeAutoSend")).toEqual([{ id: "r2" }]);
    expect(argsOf("addAutoSend")).toEqual([{ device: "a" }, { device: "b" }, { device: "a" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers adding a device when there is none, and draws nothing without the feature", async () => {
    const { push } = await mount("#/auto", { caps, devices: [] });
    fireEvent.click(within(document.querySelector("[data-page]") as HTMLElement).getByRole("button", { name: "Add device" }));
    expect(window.location.hash).toBe("#/devices");
    window.location.hash = "#/auto";
    window.dispatchEvent(new HashChangeEvent("hashchange"));
    push({ caps: { ...caps, autoSend: false } });
    expect(screen.queryByText(/Add folder|Add device/, { selector: "[data-page] button" })).toBeNull();
  });
});
