// The received-files and history lists: lenient readers of their replies,
// the receive page's filter and sorts, the history row's figures, and a
// loader whose latest request alone may replace the list.
import { useEffect, useRef, useState } from "react";
import { fileCategory, type FileCategory } from "../format";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const numOrNull = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export interface ReceivedFile {
  id: string;
  name: string;
  path: string;
  size: number;
  peerName: string;
  receivedAt: number;
  exists: boolean;
}

export interface HistoryEntry {
  id: string;
  name: string;
  kind: string;
  direction: string;
  peerName: string;
  totalSize: number;
  fileCount: number;
  status: string;
  error: string;
  startedAt: number | null;
  completedAt: number | null;
  createdAt: number;
  avgSpeed: number;
  path: string;
}

export function readReceived(v: unknown): ReceivedFile[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isObj).map((o) => ({
    id: text(o.id),
    name: text(o.name),
    path: text(o.path),
    size: num(o.size),
    peerName: text(o.peerName),
    receivedAt: num(o.receivedAt),
    exists: o.exists !== false,
  }));
}

export function readHistory(v: unknown): HistoryEntry[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isObj).map((o) => ({
    id: text(o.id),
    name: text(o.name),
    kind: text(o.kind),
    direction: text(o.direction),
    peerName: text(o.peerName),
    totalSize: num(o.totalSize),
    fileCount: num(o.fileCount),
    status: text(o.status),
    error: text(o.error),
    startedAt: numOrNull(o.startedAt),
    completedAt: numOrNull(o.completedAt),
    createdAt: num(o.createdAt),
    avgSpeed: num(o.avgSpeed),
    path: text(o.path),
  }));
}

export const KINDS: FileCategory[] = ["image", "video", "audio", "document", "archive", "app", "other"];
export const SORTS = ["new", "old", "big", "small", "name"] as const;
export type Sort = (typeof SORTS)[number];
export const RECEIVED_LIMIT = 500;

const collator = new Intl.Collator();
const orders: Record<Sort, (a: ReceivedFile, b: ReceivedFile) => number> = {
  new: (a, b) => b.receivedAt - a.receivedAt,
  old: (a, b) => a.receivedAt - b.receivedAt,
  big: (a, b) => b.size - a.size,
  small: (a, b) => a.size - b.size,
  name: (a, b) => collator.compare(a.name, b.name),
};

/** The rows the receive page draws: matched, kind-filtered, sorted, at most 500. */
export function receivedRows(
  files: ReceivedFile[],
  search: string,
  kind: FileCategory | "all",
  sort: Sort,
): { rows: ReceivedFile[]; matched: number } {
  const needle = search.toLowerCase();
  const kept = files.filter(
    (f) => f.name.toLowerCase().includes(needle) && (kind === "all" || fileCategory(f.name) === kind),
  );
  kept.sort(orders[sort]);
  return { rows: kept.slice(0, RECEIVED_LIMIT), matched: kept.length };
}

export interface HistoryQuery {
  search: string;
  direction: string;
  status: string;
}

export const unfiltered = (q: HistoryQuery) => q.search === "" && q.direction === "all" && q.status === "all";

/** Duration in seconds of a completed entry, when both ends are known. */
export function entryDuration(e: HistoryEntry): number | null {
  if (e.status !== "completed" || e.startedAt === null || e.completedAt === null) return null;
  return (e.completedAt - e.startedAt) / 1000;
}

export type HistoryAction = "retry" | "openFolder" | "delete";

export function historyActions(e: HistoryEntry, openFiles: boolean): HistoryAction[] {
  const out: HistoryAction[] = [];
  if (e.status === "failed" && e.direction === "send") out.push("retry");
  if (e.status === "completed" && openFiles && e.path !== "") out.push("openFolder");
  out.push("delete");
  return out;
}

export type FileAction = "showInFolder" | "copyPath" | "rename" | "delete";

export function fileActions(f: ReceivedFile, openFiles: boolean): FileAction[] {
  const out: FileAction[] = [];
  if (openFiles && f.exists) out.push("showInFolder", "copyPath");
  if (f.exists) out.push("rename");
  out.push("delete");
  return out;
}

/**
 * Runs `load` whenever `key` changes and keeps the reply of the latest run
 * only; replies of earlier runs, and any after unmounting, are dropped. A
 * failed run goes to `onError` and leaves the list as it was.
 */
export function useLatest<T>(
  load: () => Promise<unknown>,
  read: (reply: unknown) => T,
  key: string,
  onError: (e: unknown) => void,
): T | null {
  const [value, setValue] = useState<T | null>(null);
  const seq = useRef(0);
  const fns = useRef({ load, read, onError });
  fns.current = { load, read, onError };
  useEffect(() => {
    const mine = ++seq.current;
    fns.current.load().then(
      (reply) => {
        if (seq.current === mine) setValue(fns.current.read(reply));
      },
      (e: unknown) => {
        if (seq.current === mine) fns.current.onError(e);
      },
    );
    return () => {
      seq.current++;
    };
  }, [key]);
  return value;
}
