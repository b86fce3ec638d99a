import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fileCategory, formatDate, formatDuration, formatSize, formatSpeed, toLocalInputValue, useSecondClock } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B", "0 B"],
    [1023, "1,023 B", "1.023 B"],
    [1024, "1 KB", "1 KB"],
    [1536, "1.5 KB", "1,5 KB"],
    [1126, "1.1 KB", "1,1 KB"],
    [1075, "1 KB", "1 KB"],
    [102_400, "100 KB", "100 KB"],
    [153_600, "150 KB", "150 KB"],
    [101_888, "99.5 KB", "99,5 KB"],
    [1_048_576, "1 MB", "1 MB"],
    [5.25 * 1024 ** 3, "5.3 GB", "5,3 GB"],
    [1024 ** 5, "1,024 TB", "1.024 TB"],
    [1024 ** 6, "1,048,576 TB", "1.048.576 TB"],
  ])("%d bytes", (bytes, en, id) => {
    expect(formatSize(bytes, "en")).toBe(en);
    expect(formatSize(bytes, "id")).toBe(id);
  });

  it("defaults to Indonesian and appends /s for speeds", () => {
    expect(formatSize(1536)).toBe("1,5 KB");
    expect(formatSpeed(2_097_152, "en")).toBe("2 MB/s");
  });
});

describe("formatDuration", () => {
  it.each([
    [-3, "0 s", "0 dtk"],
    [45, "45 s", "45 dtk"],
    [59.4, "59 s", "59 dtk"],
    [59.6, "1 min 0 s", "1 mnt 0 dtk"],
    [125, "2 min 5 s", "2 mnt 5 dtk"],
    [3599.6, "1 h 0 min", "1 jam 0 mnt"],
    [3600, "1 h 0 min", "1 jam 0 mnt"],
    [3900, "1 h 5 min", "1 jam 5 mnt"],
    [90_061, "25 h 1 min", "25 jam 1 mnt"],
  ])("%d s", (seconds, en, id) => {
    expect(formatDuration(seconds, "en")).toBe(en);
    expect(formatDuration(seconds, "id")).toBe(id);
    expect(formatDuration(seconds, "fr")).toBe(en);
  });
});

describe("dates (time zone fixed to Asia/Jakarta, UTC+7)", () => {
  const instant = Date.UTC(2026, 0, 5, 21, 7, 30); // 6 Jan 2026, 04:07 in Jakarta

  it("formats with the locale of the language", () => {
    expect(formatDate(instant, "en")).toBe("6 Jan 2026, 04:07");
    expect(formatDate(instant, "id")).toBe(new Intl.DateTimeFormat("id-ID", { dateStyle: "medium", timeStyle: "short" }).format(instant));
    expect(formatDate(instant, "id")).toContain("2026");
    expect(formatDate(instant, "de")).toBe(formatDate(instant, "en"));
  });

  it("gives the local minute for date-and-time fields", () => {
    expect(toLocalInputValue(instant)).toBe("2026-01-06T04:07");
    expect(toLocalInputValue(Date.UTC(2026, 11, 31, 16, 59, 59))).toBe("2026-12-31T23:59");
  });
});

describe("fileCategory", () => {
  it.each([
    ["photo.JPG", "image"],
    ["clip.tar.gz", "archive"],
    ["movie.webm", "video"],
    ["song.opus", "audio"],
    ["notes.md", "document"],
    ["setup.AppImage", "app"],
    ["disk.iso", "archive"],
    ["README", "other"],
    ["archive.", "other"],
    [".bashrc", "other"],
    ["data.xyz", "other"],
  ])("%s → %s", (name, want) => {
    expect(fileCategory(name)).toBe(want);
  });
});

describe("useSecondClock", () => {
  afterEach(() => vi.useRealTimers());

  function Clock({ active }: { active: boolean }) {
    return <span>{useSecondClock(active)}</span>;
  }

  it("ticks every second only while active", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const view = render(<Clock active />);
    act(() => vi.advanceTimersByTime(2000));
    expect(view.container.textContent).toBe("1002000");
    view.rerender(<Clock active={false} />);
    act(() => vi.advanceTimersByTime(5000));
    expect(view.container.textContent).toBe("1002000");
  });
});
