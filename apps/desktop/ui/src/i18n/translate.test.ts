import { describe, expect, it } from "vitest";
import { pairingErrorText, toastText, transferErrorText, translate } from "./translate";

describe("translate", () => {
  it.each([
    ["id", "sendButton", { n: 2 }, "Kirim ke 2 perangkat"],
    ["en", "sendButton", { n: 2 }, "Send to 2 device(s)"],
    ["en", "items", { n: 1 }, "1 files"],
    ["id", "items", { n: 1 }, "1 file"],
    ["fr", "home", {}, "Beranda"],
    ["", "home", {}, "Beranda"],
    ["en", "noSuchKey", {}, "noSuchKey"],
    ["id", "x_cleared", {}, " dibersihkan"],
    ["en", "files", { a: 3 }, "3 of  files"],
    ["en", "remove", { name: null }, "Remove "],
    ["en", "x_error", { detail: 0 }, "Something went wrong: 0"],
  ] as const)("%s %s %o → %j", (lang, key, params, want) => {
    expect(translate(lang, key, params)).toBe(want);
  });

  it("does not take keys from the object prototype", () => {
    expect(translate("en", "toString")).toBe("toString");
    expect(toastText("en", "constructor")).toBe("Something went wrong: constructor");
  });
});

describe("code lookups", () => {
  it.each([
    ["en", "connection-lost", "Connection lost. Continues automatically."],
    ["id", "integrity", "Verifikasi SHA-256 gagal. File tidak disimpan."],
    ["en", "size", "The transfer failed."],
    ["en", "", "The transfer failed."],
    ["en", "other", "The transfer failed."],
  ])("transferErrorText %s %j", (lang, code, want) => {
    expect(transferErrorText(lang, code)).toBe(want);
  });

  it.each([
    ["en", "copied", "", "Location copied"],
    ["en", "cleared", "History", "History cleared"],
    ["en", "cleared", "", " cleared"],
    ["en", "error", "", "Something went wrong: "],
    ["id", "error", "", "Terjadi kesalahan: "],
    ["en", "disk-full", "", "Something went wrong: disk-full"],
    ["en", "disk-full", "no room", "Something went wrong: no room"],
    ["id", "not-found", "", "File tidak ditemukan"],
  ])("toastText %s %j %j", (lang, code, detail, want) => {
    expect(toastText(lang, code, detail)).toBe(want);
  });

  it.each([
    ["offline", "peOffline"],
    ["unreachable", "peOffline"],
    ["pair-invalid", "peInvalid"],
    ["expired", "peExpired"],
    ["pair-rate", "peRate"],
    ["rejected", "peRejected"],
    ["declined", "peDeclined"],
    ["bad-code", "peBadCode"],
    ["connection", "peConnection"],
    ["pair-gone", "peConnection"],
    ["busy", "peConnection"],
    ["commit-mismatch", "peSecurity"],
    ["", "peSecurity"],
    ["hasOwnProperty", "peSecurity"],
  ])("pairingErrorText %j → %s", (code, key) => {
    expect(pairingErrorText("en", code)).toBe(translate("en", key));
    expect(pairingErrorText("id", code)).toBe(translate("id", key));
  });
});
