import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Backend } from "../backend";
import { App } from "../shell/App";
import type { UiState } from "../state/types";
import { fakeNative, type Action } from "../test/fakeNative";
import { fullState } from "../test/fixtures";
import {
  entryDuration,
  fileActions,
  historyActions,
  receivedRows,
  type HistoryEntry,
  type ReceivedFile,
} from "./lists";

const file = (id: string, over: Partial<ReceivedFile> = {}): ReceivedFile => ({
  id,
  name: `${id}.bin`,
  path: `/r/${id}.bin`,
  size: 10,
  peerName: "Laptop",
  receivedAt: 0,
  exists: true,
  ...over,
});
const entry = (id: string, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  name: `${id}.zip`,
  kind: "file",
  direction: "send",
  peerName: "Laptop",
  totalSize: 2048,
  fileCount: 1,
  status: "completed",
  error: "",
  startedAt: 1_000_000,
  completedAt: 1_017_000,
  createdAt: 900_000,
  avgSpeed: 1024,
  path: "",
  ...over,
});

describe("received list rules", () => {
  const files = [
    file("a", { name: "report.pdf", size: 300, receivedAt: 2 }),
    file("b", { name: "photo.jpg", size: 100, receivedAt: 3 }),
    file("c", { name: "Zeta.mp3", size: 200, receivedAt: 1 }),
    file("d", { name: "alpha.txt", size: 50, receivedAt: 4 }),
  ];
  const names = (r: ReturnType<typeof receivedRows>) => r.rows.map((f) => f.id);

  it.each([
    ["new", ["d", "b", "a", "c"]],
    ["old", ["c", "a", "b", "d"]],
    ["big", ["a", "c", "b", "d"]],
    ["small", ["d", "b", "c", "a"]],
    ["name", ["d", "b", "a", "c"]],
  ] as const)("sorts by %s", (sort, order) => {
    expect(names(receivedRows(files, "", "all", sort))).toEqual(order);
  });

  it("matches names without regard to case, and filters by kind", () => {
    expect(names(receivedRows(files, "PDF", "all", "new"))).toEqual(["a"]);
    expect(names(receivedRows(files, "", "document", "new"))).toEqual(["d", "a"]);
    expect(names(receivedRows(files, "o", "image", "new"))).toEqual(["b"]);
    expect(receivedRows(files, "50%", "all", "new").matched).toBe(0);
  });

  it("draws at most 500 rows, but all matches of a narrower search", () => {
    const many = Array.from({ length: 600 }, (_, i) => file(`f${i}`, { name: i < 20 ? `match-${i}.txt` : `x${i}.bin` }));
    const all = receivedRows(many, "", "all", "new");
    expect([all.rows.length, all.matched]).toEqual([500, 600]);
    expect(receivedRows(many, "match", "all", "new").rows).toHaveLength(20);
  });

  it.each<[string, ReceivedFile, boolean, string[]]>([
    ["present, desktop", file("a"), true, ["showInFolder", "copyPath", "rename", "delete"]],
    ["present, browser", file("a"), false, ["rename", "delete"]],
    ["gone", file("a", { exists: false }), true, ["delete"]],
  ])("file menu when %s", (_, f, openFiles, items) => {
    expect(fileActions(f, openFiles)).toEqual(items);
  });
});

describe("history rules", () => {
  it.each<[string, HistoryEntry, number | null]>([
    ["completed", entry("a"), 17],
    ["no start", entry("a", { startedAt: null }), null],
    ["no end", entry("a", { completedAt: null }), null],
    ["failed", entry("a", { status: "failed" }), null],
  ])("duration when %s", (_, e, d) => {
    expect(entryDuration(e)).toBe(d);
  });

  it.each<[string, HistoryEntry, boolean, string[]]>([
    ["failed send", entry("a", { status: "failed" }), true, ["retry", "delete"]],
    ["failed receive", entry("a", { status: "failed", direction: "receive" }), true, ["delete"]],
    ["completed receive with folder", entry("a", { direction: "receive", path: "/r" }), true, ["openFolder", "delete"]],
    ["completed receive, browser", entry("a", { direction: "receive", path: "/r" }), false, ["delete"]],
    ["completed without folder", entry("a"), true, ["delete"]],
  ])("menu when %s", (_, e, openFiles, items) => {
    expect(historyActions(e, openFiles)).toEqual(items);
  });
});

const en = { ...fullState().settings, language: "en" };
const tick = () => act(async () => {});

async function mount(hash: string, over: Partial<UiState>, actions: Record<string, Action>) {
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
  return { push, argsOf };
}

const menu = (row: Element) => {
  fireEvent.click(within(row as HTMLElement).getByRole("button", { name: "More" }));
  return screen.getAllByRole("menuitem").map((m) => m.textContent);
};

afterEach(() => {
  window.location.hash = "";
});

describe("receive page", () => {
  it("shows a gone file without its date or open button, with only delete in its menu", async () => {
    await mount("#/receive", {}, {
      received: () => [file("a", { name: "old.txt", exists: false }), file("b", { name: "new.txt", receivedAt: 5 })],
    });
    const gone = document.querySelector('[data-file="old.txt"]')!;
    expect(gone.textContent).toMatch(/No longer there/);
    expect(within(gone as HTMLElement).queryByRole("button", { name: "Open" })).toBeNull();
    expect(menu(gone)).toEqual(["Delete"]);
  });

  it("renames as typed, deletes after asking, and reloads on a new history revision", async () => {
    const { argsOf, push } = await mount("#/receive", {}, {
      received: () => [file("a", { name: "report.pdf" })],
      renameFile: () => null,
      deleteFile: () => null,
    });
    const row = () => document.querySelector('[data-file="report.pdf"]')!;
    menu(row());
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    fireEvent.change(within(screen.getByRole("dialog")).getByRole("textbox"), { target: { value: " q1.pdf" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await tick();
    menu(row());
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    expect(screen.getByRole("dialog", { name: "Delete report.pdf?" })).toBeTruthy();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await tick();
    expect(argsOf("renameFile")).toEqual([{ id: "a", name: " q1.pdf" }]);
    expect(argsOf("deleteFile")).toEqual([{ id: "a" }]);
    push({ historyRev: 2 });
    await tick();
    expect(argsOf("received")).toHaveLength(2);
  });

  it("keeps only the reply of the latest load", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const { push } = await mount("#/receive", {}, { received: () => new Promise((r) => answers.push(r)) });
    expect(screen.getByRole("status").textContent).toBe("Getting KOVALIN ready");
    push({ historyRev: 1 });
    await tick();
    await act(async () => answers[1]([file("new", { name: "second.txt" })]));
    await act(async () => answers[0]([file("old", { name: "first.txt" })]));
    expect(document.querySelector('[data-file="second.txt"]')).toBeTruthy();
    expect(document.querySelector('[data-file="first.txt"]')).toBeNull();
  });
});

describe("history page", () => {
  it("shows figures, keeps the filter bar for an empty filtered list, and sends each query", async () => {
    let list = [entry("a", { fileCount: 3 }), entry("b", { status: "completed", startedAt: null, avgSpeed: 0 })];
    const { argsOf } = await mount("#/history", {}, { history: () => list });
    const [a, b] = Array.from(document.querySelectorAll("[data-history] [data-figures]")).map((x) => x.textContent);
    expect(a).toMatch(/^to Laptop2 KB3 files17 s1 KB\/s/);
    expect(b).not.toMatch(/ s|\/s/);
    list = [];
    fireEvent.change(screen.getByLabelText("Status"), { target: { value: "failed" } });
    await tick();
    expect(screen.getByText("Nothing matches")).toBeTruthy();
    expect(screen.getByLabelText("Status")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Search history"), { target: { value: "50%" } });
    await tick();
    expect(argsOf("history")).toEqual([
      { search: "", direction: "all", status: "all" },
      { search: "", direction: "all", status: "failed" },
      { search: "50%", direction: "all", status: "failed" },
    ]);
    expect((screen.getByRole("button", { name: "Export CSV" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("deletes an entry at once, asks before clearing, and exports", async () => {
    const { argsOf } = await mount("#/history", {}, {
      history: () => [entry("a", { status: "failed", error: "disk-full" })],
      deleteHistory: () => null,
      clearHistory: () => null,
      exportCsv: () => null,
      resume: () => null,
    });
    const row = document.querySelector("[data-history]")!;
    expect(menu(row)).toEqual(["Try again", "Delete"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete" }));
    await tick();
    expect(argsOf("deleteHistory")).toEqual([{ id: "a" }]);
    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    expect(screen.getByRole("dialog", { name: "Clear the whole history?" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await tick();
    expect(argsOf("clearHistory")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Export CSV" }));
    await tick();
    expect(argsOf("exportCsv")).toEqual([{}]);
  });
});
