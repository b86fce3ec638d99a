import { act, fireEvent, render, screen, within } from "@testing-library/react";
import jsQR from "jsqr";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Backend } from "../backend";
import { App } from "../shell/App";
import type { ApprovalView, DeviceView, ShareInfo, UiState } from "../state/types";
import { fakeNative, type Action } from "../test/fakeNative";
import { fullState, transfer } from "../test/fixtures";
import { qrPath } from "./parts";

const en = { ...fullState().settings, language: "en" };
const tick = () => act(async () => {});

const device = (id: string, over: Partial<DeviceView> = {}): DeviceView => ({
  id,
  name: `Dev ${id}`,
  os: "Linux",
  type: "laptop",
  online: true,
  via: "lan",
  lastSeen: 0,
  trusted: true,
  ...over,
});

async function mount(hash: string, over: Partial<UiState> = {}, actions: Record<string, Action> = {}) {
  window.location.hash = hash;
  const n = fakeNative({ state: () => fullState({ settings: en, ...over }), ...actions });
  const b = await Backend.create(n);
  render(<App b={b} />);
  await tick();
  const push = (more: Partial<UiState>) => act(() => n.emit("state", fullState({ settings: en, ...over, ...more })));
  const argsOf = (cmd: string) =>
    n.posts
      .filter((p) => p.command === "call" && (p.payload as { cmd: string }).cmd === cmd)
      .map((p) => (p.payload as { args: unknown }).args);
  return { n, b, push, argsOf };
}

const pageBox = () => document.querySelector("[data-page]") as HTMLElement;
const toasts = () => Array.from(document.querySelectorAll("[aria-live=polite] > div")).map((d) => d.textContent);

afterEach(() => {
  vi.useRealTimers();
  window.location.hash = "";
});

describe("home page", () => {
  it("lists 4 transfers, 5 devices and 5 nearby devices with their links", async () => {
    const transfers = Array.from({ length: 7 }, (_, i) => transfer(`t${i}`, "completed"));
    const devices = Array.from({ length: 8 }, (_, i) => device(`d${i}`));
    const nearby = Array.from({ length: 9 }, (_, i) => device(`n${i}`, { trusted: false }));
    await mount("#/home", { transfers, devices, nearby });
    expect(document.querySelectorAll("[data-transfer]")).toHaveLength(4);
    expect(document.querySelectorAll("li[data-device^='Dev d']")).toHaveLength(5);
    expect(document.querySelectorAll("li[data-device^='Dev n']")).toHaveLength(5);
    expect(screen.getAllByRole("button", { name: "See all" })).toHaveLength(2);
    expect(screen.getAllByRole("button", { name: "Pair" })).toHaveLength(5);
  });

  it("shows empty states with the add-device buttons that open the pairing sheet", async () => {
    await mount("#/home");
    expect(screen.getByText("No devices yet")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "See all" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Enter code" }));
    expect(screen.getByRole("tab", { name: "Enter code", selected: true })).toBeTruthy();
  });

  it("goes to the send page after a pick that staged something, and stays after a cancelled one", async () => {
    let staged: UiState["staged"] = [];
    const { argsOf } = await mount("#/home", {}, {
      state: () => fullState({ settings: en, staged }),
      pickFiles: () => null,
    });
    fireEvent.click(screen.getByRole("button", { name: "Choose files" }));
    await tick();
    expect(window.location.hash).toBe("#/home");
    staged = [{ id: "s1", name: "a.txt", size: 3, folder: false, files: 0 }];
    fireEvent.click(screen.getByRole("button", { name: "Choose files" }));
    await tick();
    expect(window.location.hash).toBe("#/send");
    expect(argsOf("pickFiles")).toHaveLength(2);
  });

  it.each([
    ["on while manual sets the policy too", { autoReceive: false, receivePolicy: "manual" }, { autoReceive: true, receivePolicy: "autoTrusted" }],
    ["off sends only the flag", { autoReceive: true, receivePolicy: "autoTrusted" }, { autoReceive: false }],
  ])("receiving switch %s", async (_, settings, patch) => {
    const { argsOf } = await mount("#/home", { settings: { ...en, ...settings } }, { settings: () => null });
    fireEvent.click(screen.getByRole("switch"));
    await tick();
    expect(argsOf("settings")).toEqual([{ patch }]);
  });
});

describe("share panel", () => {
  const share = (over: Partial<ShareInfo>): ShareInfo => ({
    addresses: [{ label: "Wi-Fi", url: "http://192.168.1.5:53318/s/tok" }],
    name: "photos",
    files: 2,
    total: 2048,
    upload: false,
    expiresAt: 0,
    downloads: 1,
    uploads: 0,
    active: 0,
    ...over,
  });

  it("reads as a receive-only share without a name line when it has no files", async () => {
    await mount("#/home", { share: share({ files: 0 }) });
    expect(screen.getByRole("heading", { name: "Ready to receive files" })).toBeTruthy();
    expect(screen.queryByText(/photos/)).toBeNull();
  });

  it("offers the network choice with two addresses and follows it", async () => {
    const addresses = [
      { label: "Wi-Fi", url: "http://192.168.1.5:1/s/t" },
      { label: "Cable", url: "http://10.0.0.2:1/s/t" },
    ];
    const { argsOf } = await mount("#/home", { share: share({ addresses }) }, { copyText: () => null });
    const choice = screen.getByRole("combobox", { name: "Network" });
    expect(within(choice).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Wi-Fi (192.168.1.5)",
      "Cable (10.0.0.2)",
    ]);
    fireEvent.change(choice, { target: { value: "1" } });
    expect(document.querySelector("[data-qr]")?.getAttribute("data-qr")).toBe(addresses[1].url);
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await tick();
    expect(argsOf("copyText")).toEqual([{ text: addresses[1].url }]);
  });

  it("shows the no-network alert in place of the QR code", async () => {
    await mount("#/home", { share: share({ addresses: [] }) });
    expect(screen.getByRole("alert").textContent).toMatch(/network/i);
    expect(document.querySelector("[data-qr]")).toBeNull();
  });

  it("draws a QR code that decodes to the address", () => {
    const url = "http://192.168.100.200:53318/s/0123456789abcdef0123456789abcdef";
    const { size, d } = qrPath(url);
    const scale = 4;
    const w = size * scale;
    const px = new Uint8ClampedArray(w * w * 4).fill(255);
    for (const m of d.matchAll(/M(\d+) (\d+)/g)) {
      const [x, y] = [Number(m[1]), Number(m[2])];
      for (let dy = 0; dy < scale; dy++)
        for (let dx = 0; dx < scale; dx++) {
          const i = ((y * scale + dy) * w + x * scale + dx) * 4;
          px[i] = px[i + 1] = px[i + 2] = 0;
        }
    }
    expect(jsQR(px, w, w)?.data).toBe(url);
  });
});

describe("send page", () => {
  const staged = [
    { id: "s1", name: "a.txt", size: 1024, folder: false, files: 0 },
    { id: "s2", name: "pics", size: 2048, folder: true, files: 3 },
  ];
  const devices = [device("a"), device("b", { online: false })];
  const toggle = (name: string) => document.querySelector(`[role=checkbox][data-device="${name}"]`) as HTMLElement;
  const sendBtn = () => screen.getByRole("button", { name: /^(Send to|Choose a device|Schedule)/ });

  it("lists the staged items with their total and removes one", async () => {
    const { argsOf } = await mount("#/send", { staged, devices }, { unstage: () => null, clearStaged: () => null });
    expect(screen.getByText("2 KB, 3 files")).toBeTruthy();
    expect(document.querySelector("[data-total]")?.textContent).toBe("3 KB");
    fireEvent.click(screen.getByRole("button", { name: "Remove pics" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove all" }));
    await tick();
    expect(argsOf("unstage")).toEqual([{ id: "s2" }]);
    expect(argsOf("clearStaged")).toHaveLength(1);
  });

  it("sends to the selection in selection order, then empties it and shows the transfers", async () => {
    const { argsOf } = await mount("#/send", { staged, devices }, { sendStaged: () => null });
    expect(sendBtn().textContent).toBe("Choose a device");
    fireEvent.click(toggle("Dev b"));
    expect(toggle("Dev b").textContent).toMatch(/Files go out when/);
    fireEvent.click(toggle("Dev a"));
    expect(toggle("Dev a").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(sendBtn());
    await tick();
    expect(argsOf("sendStaged")).toEqual([{ devices: ["b", "a"], at: null }]);
    expect(window.location.hash).toBe("#/transfers");
  });

  it("keeps the selection when sending fails", async () => {
    const { argsOf } = await mount("#/send", { staged, devices }, {
      sendStaged: () => {
        throw "offline";
      },
    });
    fireEvent.click(toggle("Dev a"));
    fireEvent.click(sendBtn());
    await tick();
    expect(argsOf("sendStaged")).toHaveLength(1);
    expect(toasts()).toHaveLength(1);
    expect(window.location.hash).toBe("#/send");
    expect(toggle("Dev a").getAttribute("aria-checked")).toBe("true");
  });

  it("counts only devices still present after one is revoked", async () => {
    const { push } = await mount("#/send", { staged, devices });
    fireEvent.click(toggle("Dev a"));
    fireEvent.click(toggle("Dev b"));
    expect(sendBtn().textContent).toBe("Send to 2 device(s)");
    push({ devices: [devices[1]] });
    expect(sendBtn().textContent).toBe("Send to 1 device(s)");
    push({ devices: [] });
    expect(screen.queryByRole("checkbox")).toBeNull();
    push({ devices: [device("c")] });
    expect(sendBtn().textContent).toBe("Choose a device");
  });

  it("fills the time with one hour ahead each time scheduling is turned on, and sends it", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 31, 10, 20));
    const { argsOf } = await mount("#/send", { staged, devices }, { sendStaged: () => null });
    const sched = () => screen.getByRole("switch", { name: /Send later/ });
    const field = () => screen.getByLabelText("Sending time") as HTMLInputElement;
    fireEvent.click(sched());
    expect(field().value).toBe("2026-12-31T11:20");
    fireEvent.click(sched());
    expect(screen.queryByLabelText("Sending time")).toBeNull();
    vi.setSystemTime(new Date(2026, 11, 31, 11, 25));
    fireEvent.click(sched());
    expect(field().value).toBe("2026-12-31T12:25");
    fireEvent.change(field(), { target: { value: "2026-12-31T11:00" } });
    fireEvent.click(toggle("Dev a"));
    expect((sendBtn() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field(), { target: { value: "2026-12-31T13:00" } });
    expect(sendBtn().textContent).toBe("Schedule for 1 device(s)");
    fireEvent.click(sendBtn());
    await tick();
    expect(argsOf("sendStaged")).toEqual([{ devices: ["a"], at: new Date(2026, 11, 31, 13, 0).getTime() }]);
  });

  it("starts a share of the staged files with the upload switch", async () => {
    const { argsOf, push } = await mount("#/send", { staged: [] }, { startShare: () => null });
    const start = () => screen.getByRole("button", { name: /Show QR|Choose files first/ }) as HTMLButtonElement;
    expect(start().disabled).toBe(true);
    push({ staged });
    fireEvent.click(screen.getByRole("switch", { name: /Also allow sending/ }));
    fireEvent.click(start());
    await tick();
    expect(argsOf("startShare")).toEqual([{ files: true, upload: true }]);
  });
});

describe("transfers page", () => {
  it("splits running and finished rows and draws a transferring row's figures", async () => {
    const x = {
      ...transfer("t1", "transferring"),
      doneBytes: 1_234_567,
      totalSize: 10_000_000,
      speed: 524_288,
      eta: 17,
      relay: true,
    };
    const done = { ...transfer("t2", "completed"), direction: "receive", verification: "verified" };
    const { argsOf } = await mount("#/transfers", { transfers: [done, x] }, {
      pause: () => null,
      openTransferFolder: () => null,
    });
    const [running, finished] = within(pageBox()).getAllByRole("list");
    expect(within(running).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("12");
    const figures = running.querySelector("[data-status]")!.parentElement!.textContent;
    expect(figures).toBe("Transferring 12%1.2 MB / 9.5 MB512 KB/s17 s leftRelay");
    expect(within(finished).queryByRole("progressbar")).toBeNull();
    expect(within(finished).getByText("SHA-256 matches")).toBeTruthy();
    expect(within(finished).queryByRole("button", { name: "Cancel" })).toBeNull();
    fireEvent.click(within(running).getByRole("button", { name: "Pause" }));
    fireEvent.click(within(finished).getByRole("button", { name: "Open folder" }));
    await tick();
    expect(argsOf("pause")).toEqual([{ id: "t1" }]);
    expect(argsOf("openTransferFolder")).toEqual([{ id: "t2" }]);
    fireEvent.click(within(pageBox()).getByRole("button", { name: "History" }));
    expect(window.location.hash).toBe("#/history");
  });

  it("shows a scheduled row with its date and the send-now button, then the waiting line once due", async () => {
    const at = Date.now() + 3_600_000;
    const x = { ...transfer("t1", "pending"), scheduledAt: at };
    const { push, argsOf } = await mount("#/transfers", { transfers: [x] }, { resume: () => null });
    expect(screen.getByText(/^Scheduled /)).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("data-unknown")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Send now" }));
    await tick();
    expect(argsOf("resume")).toEqual([{ id: "t1" }]);
    push({ transfers: [{ ...x, scheduledAt: Date.now() - 1 }] });
    expect(screen.getByRole("progressbar").getAttribute("data-unknown")).toBe("true");
    expect(screen.getByText("Waiting for Laptop to come online")).toBeTruthy();
  });

  it("shows the failure text in red and an unknown code as the generic text", async () => {
    await mount("#/transfers", {
      transfers: [{ ...transfer("t1", "failed"), direction: "receive", error: "no-such-code" }],
    });
    expect(screen.getByRole("progressbar").getAttribute("data-tone")).toBe("bad");
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(document.querySelector(".text-bad")?.textContent).toBeTruthy();
  });

  it("offers the send page when empty", async () => {
    await mount("#/transfers");
    fireEvent.click(within(pageBox()).getByRole("button", { name: "Send" }));
    expect(window.location.hash).toBe("#/send");
  });
});

describe("approval sheet", () => {
  const approval = (over: Partial<ApprovalView> = {}): ApprovalView => ({
    transferId: "in1",
    peerName: "Ponsel",
    name: "holiday",
    fileCount: 1,
    totalSize: 4096,
    freeSpace: null,
    files: ["a.jpg"],
    conflicts: [],
    expiresAt: null,
    ...over,
  });
  const actions = { approve: () => null, decline: () => null };

  it("lists the given names and how many more there are", async () => {
    const files = Array.from({ length: 20 }, (_, i) => `f${i}.jpg`);
    await mount("#/home", { approvals: [approval({ fileCount: 40, files, freeSpace: 1024 })] });
    const list = document.querySelector("[data-files]")!;
    expect(list.querySelectorAll("li")).toHaveLength(21);
    expect(list.lastElementChild?.textContent).toBe("and 20 more");
    expect(screen.getByText("1 KB free")).toBeTruthy();
  });

  it("sends approve with the id only when nothing conflicts", async () => {
    const { argsOf } = await mount("#/home", { approvals: [approval()] }, actions);
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    await tick();
    expect(argsOf("approve")).toEqual([{ id: "in1" }]);
  });

  it("names three conflicts, offers overwrite only with a receive folder, and sends the choice", async () => {
    const conflicts = ["a", "b", "c", "d"];
    const { argsOf, push } = await mount(
      "#/home",
      { approvals: [approval({ conflicts })], caps: { ...fullState().caps, receiveFolder: false } },
      actions,
    );
    expect(document.querySelector("[data-conflicts]")?.textContent).toMatch(/a, b, c$/);
    const choice = () => screen.getByRole("combobox") as HTMLSelectElement;
    expect(within(choice()).getAllByRole("option").map((o) => (o as HTMLOptionElement).value)).toEqual([
      "rename",
      "skip",
    ]);
    fireEvent.change(choice(), { target: { value: "skip" } });
    fireEvent.click(screen.getByRole("button", { name: "Approve" }));
    await tick();
    expect(argsOf("approve")).toEqual([{ id: "in1", conflict: "skip" }]);
    push({ approvals: [approval({ conflicts, transferId: "in2" })] });
    expect(choice().value).toBe("rename");
    push({ approvals: [approval({ conflicts, transferId: "in2" })], caps: fullState().caps });
    expect(within(choice()).getAllByRole("option")).toHaveLength(3);
  });

  it("counts down to zero and declines on Escape", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 31, 10, 0, 0));
    const { argsOf } = await mount("#/home", { approvals: [approval({ expiresAt: Date.now() + 65_000 })] }, actions);
    const line = () => document.querySelector("[data-expires]")?.textContent;
    expect(line()).toMatch(/1 min 5 s/);
    act(() => vi.advanceTimersByTime(6000));
    expect(line()).toMatch(/59 s/);
    act(() => vi.advanceTimersByTime(120_000));
    expect(line()).toMatch(/ 0 s/);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await act(async () => {});
    expect(argsOf("decline")).toEqual([{ id: "in1" }]);
  });
});
