// Formatting shared by every screen. Numbers and dates go through the
// platform's Intl: "id-ID" for Indonesian, "en-GB" for anything else.
import { useEffect, useState } from "react";

const locale = (lang: string) => (lang === "id" ? "id-ID" : "en-GB");

const numberFormats = new Map<string, Intl.NumberFormat>();
function numberFormat(lang: string, decimals: number): Intl.NumberFormat {
  const key = `${locale(lang)}/${decimals}`;
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale(lang), { maximumFractionDigits: decimals });
    numberFormats.set(key, f);
  }
  return f;
}

const units = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatSize(bytes: number, lang = "id"): string {
  let v = Number.isFinite(bytes) ? bytes : 0;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const decimals = u === 0 || v >= 100 ? 0 : 1;
  return `${numberFormat(lang, decimals).format(v)} ${units[u]}`;
}

export function formatSpeed(bytesPerSecond: number, lang = "id"): string {
  return `${formatSize(bytesPerSecond, lang)}/s`;
}

export function formatDuration(seconds: number, lang = "id"): string {
  const s = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const [h, m, sec] = lang === "id" ? ["jam", "mnt", "dtk"] : ["h", "min", "s"];
  if (s >= 3600) return `${Math.floor(s / 3600)} ${h} ${Math.floor((s % 3600) / 60)} ${m}`;
  if (s >= 60) return `${Math.floor(s / 60)} ${m} ${s % 60} ${sec}`;
  return `${s} ${sec}`;
}

const dateFormats = new Map<string, Intl.DateTimeFormat>();
export function formatDate(ms: number, lang = "id"): string {
  const loc = locale(lang);
  let f = dateFormats.get(loc);
  if (!f) {
    f = new Intl.DateTimeFormat(loc, { dateStyle: "medium", timeStyle: "short" });
    dateFormats.set(loc, f);
  }
  return f.format(new Date(ms));
}

export type FileCategory = "image" | "video" | "audio" | "document" | "archive" | "app" | "other";

const categories: [Exclude<FileCategory, "other">, string][] = [
  ["image", "jpg jpeg png gif webp svg heic avif bmp tiff ico"],
  ["video", "mp4 mkv mov avi webm m4v wmv"],
  ["audio", "mp3 wav flac aac ogg m4a opus"],
  ["document", "pdf doc docx xls xlsx ppt pptx txt csv json md rtf odt ods odp epub"],
  ["archive", "zip rar 7z tar gz xz bz2 zst iso"],
  ["app", "apk exe msi dmg deb rpm appimage"],
];
const categoryOf = new Map<string, FileCategory>(
  categories.flatMap(([c, exts]) => exts.split(" ").map((e) => [e, c] as [string, FileCategory])),
);

export function fileCategory(name: string): FileCategory {
  const dot = name.lastIndexOf(".");
  if (dot < 0) return "other";
  return categoryOf.get(name.slice(dot + 1).toLowerCase()) ?? "other";
}

export function toLocalInputValue(ms: number): string {
  const offset = new Date(ms).getTimezoneOffset() * 60_000;
  return new Date(ms - offset).toISOString().slice(0, 16);
}

/** The current time, refreshed every second while `active`. */
export function useSecondClock(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}
