import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Backend, DRAG_EVENT } from "../backend";
import { fakeNative, type Action } from "../test/fakeNative";
import { fullState, transfer } from "../test/fixtures";
import type { UiState } from "../state/types";
import { App } from "./App";
import type { AppContext } from "./context";

// The pages are stand-ins here that hand the shell's context to the test.
const probe = vi.hoisted(() => ({ ctx: null as AppContext | null }));
vi.mock("../pages/pages", async () => {
  const { useApp } = await import("./context");
  return {
    PageView: ({ page }: { page: string }) => {
      probe.ctx = useApp();
      return <div data-page={page} />;
    },
  };
});

const ctx = () => probe.ctx!;
const shownPage = () => document.querySelector("[data-page]")?.getAttribute("data-page");
const tick = () => act(async () => {});

async function mount(over: Partial<UiState> = {}, actions: Record<string, Action> = {}) {
  const n = fakeNative({ state: () => fullState(over), ...actions });
  const b = await Backend.create(n);
  const view = render(<App b={b} />);
  await tick();
  return { n, b, view };
}

const toastTexts = () =>
  Array.from(document.querySelectorAll("[aria-live=polite] > div")).map((d) => d.textContent);

afterEach(() => {
  vi.useRealTimers();
  probe.ctx = null;
});

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("keep at most three, and each leaves after its own lifetime", async () => {
    const { n } = await mount({ settings: { ...fullState().settings, language: "en" } });
    act(() => {
      n.emit("toast", { level: "error", code: "not-found" });
      vi.advanceTimersByTime(1000);
      n.emit("toast", { level: "success", code: "copied" });
      n.emit("toast", { level: "info", code: "exported" });
    });
    expect(toastTexts()).toEqual(["File not found", "Location copied", "History exported"]);
    act(() => n.emit("toast", { level: "success", code: "paired" }));
    expect(toastTexts()).toEqual(["Location copied", "History exported", "Device paired"]);
    act(() => vi.advanceTimersByTime(3999));
    expect(toastTexts()).toHaveLength(3);
    act(() => vi.advanceTimersByTime(1));
    expect(toastTexts()).toEqual([]);

    act(() => {
      n.emit("toast", { level: "error", code: "untrusted" });
      n.emit("toast", { level: "success", code: "saved" });
    });
    act(() => vi.advanceTimersByTime(4000));
    expect(toastTexts()).toEqual(["That device is not paired"]);
    act(() => vi.advanceTimersByTime(4000));
    expect(toastTexts()).toEqual([]);
  });

  it.each([
    ["a known code", { code: "copied" }, "Lokasi disalin"],
    ["an unknown code, shown as the detail", { code: "disk-on-fire" }, "Terjadi kesalahan: disk-on-fire"],
    ["a given detail", { code: "cleared", detail: "Riwayat" }, "Riwayat dibersihkan"],
    ["a payload with nothing usable", { level: 5 }, "Terjadi kesalahan: "],
  ])("turn %s into text", async (_, payload, text) => {
    const { n } = await mount();
    act(() => n.emit("toast", { level: "info", ...payload }));
    expect(toastTexts()).toEqual([text]);
  });

  it("keep the language they arrived in", async () => {
    const { n } = await mount();
    act(() => n.emit("toast", { level: "success", code: "text-copied" }));
    act(() => n.emit("state", fullState({ settings: { ...fullState().settings, language: "en" } })));
    act(() => n.emit("toast", { level: "success", code: "text-copied" }));
    expect(toastTexts()).toEqual(["Disalin", "Copied"]);
  });

  it("show a rejected run as an error toast", async () => {
    await mount();
    await act(async () => {
      ctx().run(Promise.reject(new Error("not-found")));
      ctx().run(Promise.reject(new Error("error")));
      ctx().run(Promise.reject("name-exists"));
      ctx().run(Promise.resolve(null));
    });
    expect(toastTexts()).toEqual(["File tidak ditemukan", "Terjadi kesalahan: ", "Sudah ada file dengan nama itu"]);
    expect([...document.querySelectorAll("[data-level]")].map((d) => d.getAttribute("data-level"))).toEqual([
      "error",
      "error",
      "error",
    ]);
  });
});

describe("routing", () => {
  it.each([
    ["", "home"],
    ["#/", "home"],
    ["#/nothing", "home"],
    ["#send", "home"],
    ["#/transfers", "transfers"],
    ["#/auto", "auto"],
    ["#/about", "about"],
  ])("%j shows %s", async (hash, page) => {
    window.location.hash = hash;
    await mount();
    expect(shownPage()).toBe(page);
  });

  it("follows fragment changes, and go only sets the fragment", async () => {
    await mount();
    act(() => ctx().go("history"));
    expect(window.location.hash).toBe("#/history");
    await act(async () => {
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(shownPage()).toBe("history");
    expect(ctx().page).toBe("history");
  });

  it("a pairing link waits for the server, opens the sheet on enter and is sent once", async () => {
    window.location.hash = "#pair=v1.abc";
    const link = window.location.href;
    const { n } = await mount({ signaling: "connecting" }, { joinPairing: () => null, closePairing: () => null });
    expect(window.location.hash).toBe("#/devices");
    expect(shownPage()).toBe("devices");
    const sheet = screen.getByRole("dialog", { name: "Tambah perangkat" });
    expect(within(sheet).getByRole("tab", { name: "Masukkan kode" }).getAttribute("aria-selected")).toBe("true");
    expect(n.calls()).not.toContain("joinPairing");

    await act(async () => n.emit("state", fullState({ signaling: "online" })));
    await act(async () => n.emit("state", fullState({ signaling: "online" })));
    const joins = n.posts.filter((p) => (p.payload as { cmd: string }).cmd === "joinPairing");
    expect(joins.map((p) => p.payload)).toEqual([{ cmd: "joinPairing", args: { input: link } }]);

    // Closing the sheet clears the request and tells the native side.
    fireEvent.click(within(sheet).getByRole("button", { name: "Tutup" }));
    await tick();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(n.calls().at(-1)).toBe("closePairing");
  });

  it("a pairing link when already online is sent at once", async () => {
    window.location.hash = "#pair=xyz";
    const { n } = await mount({ signaling: "online" }, { joinPairing: () => null });
    expect(n.calls()).toContain("joinPairing");
  });
});

describe("dialogs", () => {
  it("a prompt cannot be confirmed while blank, and resolves the text as typed", async () => {
    await mount();
    let result: Promise<string | null> | undefined;
    act(() => {
      result = ctx().prompt({ title: "Ganti nama", label: "Nama baru", value: "" });
    });
    const dialog = screen.getByRole("dialog", { name: "Ganti nama" });
    const field = within(dialog).getByRole("textbox", { name: "Nama baru" });
    const save = within(dialog).getByRole("button", { name: "Simpan" });
    expect(field.getAttribute("maxlength")).toBe("200");
    fireEvent.change(field, { target: { value: "   " } });
    expect((save as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(field.closest("form")!);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.change(field, { target: { value: " Dapur " } });
    fireEvent.submit(field.closest("form")!);
    await expect(result).resolves.toBe(" Dapur ");
    await tick();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["Escape", (d: HTMLElement) => fireEvent.keyDown(d, { key: "Escape" })],
    ["the cancel button", (d: HTMLElement) => fireEvent.click(within(d).getByRole("button", { name: "Batal" }))],
  ])("%s cancels: ask resolves false, prompt null", async (_, cancel) => {
    await mount();
    let asked: Promise<boolean> | undefined;
    let prompted: Promise<string | null> | undefined;
    act(() => {
      asked = ctx().ask({ title: "Hapus a.txt?", body: "Tidak bisa dikembalikan.", yes: "Hapus", bad: true });
      prompted = ctx().prompt({ title: "Nama", label: "Nama baru", value: "x" });
    });
    // One request at a time: the prompt waits until the question is answered.
    const first = screen.getByRole("dialog");
    expect(first.getAttribute("aria-label")).toBe("Hapus a.txt?");
    expect(within(first).getByRole("button", { name: "Hapus" }).className).toContain("btn-bad");
    cancel(first);
    await expect(asked).resolves.toBe(false);
    await tick();
    cancel(screen.getByRole("dialog", { name: "Nama" }));
    await expect(prompted).resolves.toBeNull();
  });

  it("a double press answers one request and leaves the next waiting", async () => {
    await mount();
    let first: Promise<boolean> | undefined;
    let second: Promise<boolean> | undefined;
    act(() => {
      first = ctx().ask({ title: "Satu?", yes: "Ya" });
      second = ctx().ask({ title: "Dua?", yes: "Ya" });
    });
    const yes = screen.getByRole("button", { name: "Ya" });
    act(() => {
      fireEvent.click(yes);
      fireEvent.click(yes);
    });
    await expect(first).resolves.toBe(true);
    expect(screen.getByRole("dialog").getAttribute("aria-label")).toBe("Dua?");
    fireEvent.click(screen.getByRole("button", { name: "Batal" }));
    await expect(second).resolves.toBe(false);
  });

  it("ask resolves true when confirmed", async () => {
    await mount();
    let asked: Promise<boolean> | undefined;
    act(() => {
      asked = ctx().ask({ title: "Yakin?", yes: "Ya" });
    });
    fireEvent.click(screen.getByRole("button", { name: "Ya" }));
    await expect(asked).resolves.toBe(true);
  });
});

describe("layout", () => {
  it("shows only the loading screen until ready", async () => {
    const { n } = await mount({ ready: false, approvals: [{ transferId: "t", peerName: "P", name: "a", fileCount: 1, totalSize: 1, freeSpace: null, files: [], conflicts: [], expiresAt: null }] });
    expect(screen.getByRole("status").textContent).toContain("Menyiapkan KOVALIN");
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => n.emit("state", fullState()));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getAllByRole("navigation")).toHaveLength(2);
  });

  it("marks the current page and counts unfinished transfers", async () => {
    window.location.hash = "#/devices";
    await mount({
      transfers: ["pending", "transferring", "completed", "failed", "cancelled", "paused"].map((s, i) => transfer(`t${i}`, s)),
    });
    const side = screen.getAllByRole("navigation")[0];
    const current = within(side).getAllByRole("button").filter((x) => x.getAttribute("aria-current") === "page");
    expect(current.map((x) => x.textContent)).toEqual(["Perangkat"]);
    expect(within(side).getAllByRole("button").map((x) => x.textContent)).toEqual([
      "Beranda",
      "Kirim",
      "Terima",
      "Perangkat",
      "Transfer3",
      "Riwayat",
      "Kirim otomatis",
      "Pengaturan",
      "Tentang",
    ]);
    const bottom = screen.getAllByRole("navigation")[1];
    expect(within(bottom).getAllByRole("button").map((x) => x.textContent)).toEqual([
      "Beranda",
      "Kirim",
      "Terima",
      "Perangkat",
      "Riwayat",
    ]);
  });

  it.each([
    ["online", "on", "good", "Terhubung"],
    ["offline", "on", "good", "Siap di jaringan lokal"],
    ["connecting", "off", "gold", "Menghubungkan"],
    ["offline", "off", "bad", "Server tidak terjangkau"],
    ["off", "error", "grey", "Mode jaringan lokal"],
    ["weird", "off", "grey", "Mode jaringan lokal"],
  ])("connection line for signaling %s, lan %s", async (signaling, lan, tone, text) => {
    await mount({ signaling, lan });
    const line = document.querySelector("[data-connection]")!;
    expect(line.getAttribute("data-connection")).toBe(tone);
    expect(line.textContent).toBe(text);
  });

  it("follows the language in texts and the lang attribute", async () => {
    const { n } = await mount();
    expect(document.documentElement.lang).toBe("id");
    act(() => n.emit("state", fullState({ settings: { ...fullState().settings, language: "en" } })));
    expect(document.documentElement.lang).toBe("en");
    expect(within(screen.getByRole("banner")).getByRole("button", { name: "Settings" })).toBeTruthy();
  });

  it("survives a state with wrong member types", async () => {
    const { n } = await mount();
    act(() => n.emit("state", { ready: true, self: 5, transfers: "many", settings: { language: 3 }, approvals: [null, 4] }));
    expect(screen.getAllByRole("navigation")).toHaveLength(2);
    act(() => n.emit("state", "not a state"));
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("an approval's Escape declines it", async () => {
    const { n } = await mount(
      { approvals: [{ transferId: "t9", peerName: "Laptop", name: "a", fileCount: 1, totalSize: 1, freeSpace: null, files: [], conflicts: [], expiresAt: null }] },
      { decline: () => null },
    );
    fireEvent.keyDown(screen.getByRole("dialog", { name: "Laptop ingin mengirim" }), { key: "Escape" });
    await tick();
    expect(n.posts.at(-1)!.payload).toEqual({ cmd: "decline", args: { id: "t9" } });
  });
});

describe("drop zone", () => {
  const outline = () => document.querySelector(".drop-outline");
  const drag = (detail: string) => act(() => void window.dispatchEvent(new CustomEvent(DRAG_EVENT, { detail })));

  it("shows the outline while files are over the window and opens the send page on drop", async () => {
    await mount();
    drag("over");
    expect(outline()).not.toBeNull();
    expect(probe.ctx).not.toBeNull();
    drag("leave");
    expect(outline()).toBeNull();
    drag("over");
    drag("drop");
    expect(outline()).toBeNull();
    expect(window.location.hash).toBe("#/send");
  });

  it("follows the page's own file drags, nested, and ignores drags without files", async () => {
    const { view } = await mount();
    const zone = view.container.firstElementChild!;
    const files = { dataTransfer: { types: ["Files"], dropEffect: "none" } };
    fireEvent.dragEnter(zone, { dataTransfer: { types: ["text/plain"] } });
    expect(outline()).toBeNull();
    fireEvent.dragEnter(zone, files);
    fireEvent.dragEnter(zone, files);
    fireEvent.dragLeave(zone, files);
    expect(outline()).not.toBeNull();
    fireEvent.dragLeave(zone, files);
    expect(outline()).toBeNull();
    fireEvent.dragEnter(zone, files);
    fireEvent.drop(zone, files);
    expect(outline()).toBeNull();
    expect(window.location.hash).toBe("#/send");
  });

  it("draws no outline before the state is ready", async () => {
    await mount({ ready: false });
    drag("over");
    expect(outline()).toBeNull();
  });
});
