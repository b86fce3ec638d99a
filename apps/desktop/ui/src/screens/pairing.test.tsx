import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Backend } from "../backend";
import { App } from "../shell/App";
import type { DeviceView, PairingView, UiState } from "../state/types";
import { fakeNative, type Action } from "../test/fakeNative";
import { fullState } from "../test/fixtures";

const reader = vi.hoisted(() => ({ read: vi.fn() }));
vi.mock("../qr", () => ({ loadQrReader: async () => reader.read }));

const en = { ...fullState().settings, language: "en" };
const tick = () => act(async () => {});
const pairing = (over: Partial<PairingView>): PairingView => ({
  role: "show",
  stage: "code",
  code: "123456",
  expiresAt: Date.now() + 300_000,
  error: "",
  sas: "",
  qrVerified: false,
  ...over,
});
const quiet: Record<string, Action> = {
  startPairing: () => null,
  closePairing: () => null,
  joinPairing: () => null,
  confirmPairing: () => null,
  deviceRename: () => null,
  deviceRevoke: () => null,
  deviceAuto: () => null,
  pairNearby: () => null,
};

async function mount(hash: string, over: Partial<UiState> = {}) {
  window.location.hash = hash;
  const n = fakeNative({ state: () => fullState({ settings: en, ...over }), ...quiet });
  const b = await Backend.create(n);
  render(<App b={b} />);
  await tick();
  const push = (more: Partial<UiState>) => act(() => n.emit("state", fullState({ settings: en, ...over, ...more })));
  const argsOf = (cmd: string) =>
    n.posts
      .filter((p) => p.command === "call" && (p.payload as { cmd: string }).cmd === cmd)
      .map((p) => (p.payload as { args: unknown }).args);
  const pairingCalls = () => n.calls().filter((c) => /Pairing$/.test(c));
  return { n, push, argsOf, pairingCalls };
}

const sheet = () => screen.getByRole("dialog", { name: "Add device" });
const openOn = async (name: "Add device" | "Enter code") => {
  fireEvent.click(within(document.querySelector("[data-page]") as HTMLElement).getAllByRole("button", { name })[0]);
  await tick();
};

afterEach(() => {
  vi.useRealTimers();
  window.location.hash = "";
  reader.read.mockReset();
});

describe("pairing sheet", () => {
  it("asks for a code once per visit of the show tab; each tab press ends the attempt", async () => {
    const { pairingCalls } = await mount("#/devices");
    await openOn("Add device");
    fireEvent.click(within(sheet()).getByRole("tab", { name: "Enter code" }));
    await tick();
    fireEvent.click(within(sheet()).getByRole("tab", { name: "Show code" }));
    await tick();
    expect(pairingCalls()).toEqual(["startPairing", "closePairing", "closePairing", "startPairing"]);
  });

  it("with nothing to pair through shows the offline text and asks once the server is online", async () => {
    const { push, pairingCalls } = await mount("#/devices", { signaling: "offline", lan: "off" });
    await openOn("Add device");
    expect(pairingCalls()).toEqual([]);
    expect(within(sheet()).getByText(/No other KOVALIN device in sight/)).toBeTruthy();
    push({ signaling: "online" });
    await tick();
    push({ signaling: "online", lan: "on" });
    await tick();
    expect(pairingCalls()).toEqual(["startPairing"]);
  });

  it("shows the code in two groups with a countdown, and the waiting line once it ran out", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(new Date(2026, 11, 31, 10, 0, 0));
    const { push } = await mount("#/devices", { pairing: pairing({ qr: "https://x/#pair=v1.a.b" }) });
    expect(within(sheet()).getByRole("img", { name: "QR" })).toBeTruthy();
    expect(document.querySelector("[data-code]")?.textContent).toBe("123 456");
    expect(document.querySelector("[data-expires]")?.textContent).toBe("Valid for 5 min 0 s");
    act(() => vi.advanceTimersByTime(1000));
    expect(document.querySelector("[data-expires]")?.textContent).toBe("Valid for 4 min 59 s");
    push({ pairing: pairing({ expiresAt: Date.now() - 1 }) });
    expect(document.querySelector("[data-code]")).toBeNull();
    expect(within(sheet()).getByRole("status").textContent).toMatch(/Getting KOVALIN ready/);
  });

  it("without a QR text shows only the code and the local hint", async () => {
    await mount("#/devices", { pairing: pairing({}) });
    expect(within(sheet()).queryByRole("img")).toBeNull();
    expect(within(sheet()).getByText(/same Wi-Fi or cable/)).toBeTruthy();
  });

  it.each([
    ["pair-gone", /connection to the other device was lost/],
    ["something-new", /security check failed/],
  ])("failure %s shows its text and offers a new code", async (error, text) => {
    const { argsOf } = await mount("#/devices", { pairing: pairing({ stage: "failed", error }) });
    expect(within(sheet()).getByRole("alert").textContent).toMatch(text);
    fireEvent.click(within(sheet()).getByRole("button", { name: "Make a new code" }));
    await tick();
    expect(argsOf("startPairing")).toHaveLength(1);
  });

  it("confirms a matching code, then waits for the peer and finishes", async () => {
    const peer = { name: "Ponsel Rani", type: "phone", os: "Android" };
    const { push, argsOf, pairingCalls } = await mount("#/devices", {
      pairing: pairing({ stage: "confirm", peer, sas: "482913", qrVerified: true }),
    });
    expect(within(sheet()).queryByRole("tab")).toBeNull();
    expect(within(sheet()).getByRole("heading").textContent).toBe("Connect with Ponsel Rani?");
    expect(document.querySelector("[data-sas]")?.textContent).toBe("482 913");
    expect(within(sheet()).getByText("Verified by QR")).toBeTruthy();
    fireEvent.click(within(sheet()).getByRole("button", { name: "Codes match, trust it" }));
    fireEvent.click(within(sheet()).getByRole("button", { name: "They differ" }));
    await tick();
    expect(argsOf("confirmPairing")).toEqual([{ yes: true }, { yes: false }]);
    push({ pairing: pairing({ stage: "waitingPeer", peer }) });
    expect(within(sheet()).getByRole("status").textContent).toBe("Waiting for confirmation on Ponsel Rani");
    push({ pairing: pairing({ stage: "done", peer }) });
    expect(within(sheet()).getByText("Ponsel Rani is now trusted")).toBeTruthy();
    fireEvent.click(within(sheet()).getByRole("button", { name: "Done" }));
    await tick();
    expect(pairingCalls().at(-1)).toBe("closePairing");
  });

  it("filters the typed code, lets a pasted link through whole and sends it", async () => {
    const { argsOf } = await mount("#/devices");
    await openOn("Enter code");
    const field = within(sheet()).getByLabelText(/6-digit code/) as HTMLInputElement;
    const joinBtn = within(sheet()).getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "12-ab 34" } });
    expect(field.value).toBe("1234");
    expect(joinBtn.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "12345678" } });
    expect(field.value).toBe("123456");
    fireEvent.submit(field.form!);
    const link = "https://p.example/#pair=v1.x.y";
    fireEvent.change(field, { target: { value: link } });
    expect(field.value).toBe(link);
    expect(joinBtn.disabled).toBe(false);
    fireEvent.click(joinBtn);
    await tick();
    expect(argsOf("joinPairing")).toEqual([{ input: "123456" }, { input: link }]);
    expect(field.value).toBe(link);
  });
});

describe("QR scanner", () => {
  it("ignores codes without a pairing link, sends one that has it, and stops the camera", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const stop = vi.fn();
    const stream = { getTracks: () => [{ stop }] };
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia: vi.fn(async () => stream) },
    });
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLVideoElement.prototype, "videoWidth", "get").mockReturnValue(640);
    vi.spyOn(HTMLVideoElement.prototype, "videoHeight", "get").mockReturnValue(480);
    const draw = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({
      drawImage: draw,
      getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(4), width: w, height: h }),
    } as unknown as CanvasRenderingContext2D);
    const link = "https://p.example/#pair=v1.a.b";
    reader.read.mockReturnValueOnce({ data: "https://example.org/" }).mockReturnValue({ data: link });

    const { argsOf } = await mount("#/devices");
    await openOn("Enter code");
    fireEvent.click(within(sheet()).getByRole("button", { name: "Scan QR" }));
    await tick();
    await tick();
    act(() => vi.advanceTimersByTime(200));
    expect(argsOf("joinPairing")).toEqual([]);
    expect(reader.read).toHaveBeenCalledWith(expect.anything(), 480, 360);
    act(() => vi.advanceTimersByTime(200));
    await tick();
    expect(argsOf("joinPairing")).toEqual([{ input: link }]);
    expect(within(sheet()).queryByRole("button", { name: "Stop scanning" })).toBeNull();
    expect(stop).toHaveBeenCalled();
    expect(navigator.mediaDevices.getUserMedia).toHaveBeenCalledWith({ video: { facingMode: "environment" }, audio: false });
    play.mockRestore();
    vi.restoreAllMocks();
  });

  it("shows the no-camera alert when the camera cannot be opened", async () => {
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia: vi.fn(async () => Promise.reject(new Error("denied"))) },
    });
    await mount("#/devices");
    await openOn("Enter code");
    fireEvent.click(within(sheet()).getByRole("button", { name: "Scan QR" }));
    await tick();
    await tick();
    expect(within(sheet()).getByRole("alert").textContent).toMatch(/camera could not be opened/);
    fireEvent.click(within(sheet()).getByRole("button", { name: "Stop scanning" }));
    expect(within(sheet()).getByLabelText(/6-digit code/)).toBeTruthy();
  });
});

describe("devices page", () => {
  const dev = (over: Partial<DeviceView> = {}): DeviceView => ({
    id: "d1",
    name: "Laptop Kerja",
    os: "Linux",
    type: "laptop",
    online: true,
    via: "lan",
    lastSeen: 0,
    trusted: true,
    verified: "qr",
    autoReceive: false,
    ...over,
  });
  const menu = (name: string) => {
    fireEvent.click(screen.getByRole("button", { name: "More" }));
    fireEvent.click(screen.getByRole("menuitem", { name }));
  };

  it("renames through the prompt, refusing a blank name", async () => {
    const { argsOf } = await mount("#/devices", { devices: [dev()] });
    menu("Rename");
    const field = within(screen.getByRole("dialog")).getByRole("textbox") as HTMLInputElement;
    expect(field.value).toBe("Laptop Kerja");
    fireEvent.change(field, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: " Kantor " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await tick();
    expect(argsOf("deviceRename")).toEqual([{ id: "d1", name: " Kantor " }]);
  });

  it("revokes only when confirmed", async () => {
    const { argsOf } = await mount("#/devices", { devices: [dev()] });
    menu("Revoke access");
    expect(screen.getByRole("dialog", { name: "Revoke access for Laptop Kerja?" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await tick();
    expect(argsOf("deviceRevoke")).toEqual([]);
    menu("Revoke access");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Revoke access" }));
    await tick();
    expect(argsOf("deviceRevoke")).toEqual([{ id: "d1" }]);
  });

  it("shows the verified mark and switches automatic receiving per device", async () => {
    const { argsOf } = await mount("#/devices", { devices: [dev({ verified: "code", link: "relay" })] });
    expect(screen.getByText("Verified by code")).toBeTruthy();
    expect(screen.getByText("Through relay").className).toMatch(/text-gold/);
    fireEvent.click(screen.getByRole("switch", { name: /Receive automatically/ }));
    await tick();
    expect(argsOf("deviceAuto")).toEqual([{ id: "d1", on: true }]);
  });

  it("offers pairing only for untrusted nearby devices, and has no nearby panel without LAN", async () => {
    const nearby = [dev({ id: "n1", name: "A", trusted: true }), dev({ id: "n2", name: "B", trusted: false })];
    const { argsOf } = await mount("#/devices", { nearby });
    const rows = document.querySelectorAll("li[data-device]");
    expect(within(rows[0] as HTMLElement).queryByRole("button", { name: "Pair" })).toBeNull();
    fireEvent.click(within(rows[1] as HTMLElement).getByRole("button", { name: "Pair" }));
    await tick();
    expect(argsOf("pairNearby")).toEqual([{ id: "n2" }]);
  });

  it("has no nearby panel without the LAN features", async () => {
    await mount("#/devices", { caps: { ...fullState().caps, lan: false } });
    expect(screen.queryByRole("heading", { name: "On this network" })).toBeNull();
  });
});
