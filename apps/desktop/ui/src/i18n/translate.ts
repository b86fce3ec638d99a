// Text lookup. English is chosen only by "en"; any other language reads the
// Indonesian table. A missing key shows as itself, a missing placeholder value
// as nothing.
import { en, id, type TextKey } from "./texts";

export type Params = Record<string, string | number | null | undefined>;
export type Translate = (key: string, params?: Params) => string;

const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

function tableOf(lang: string): Record<string, string> {
  return lang === "en" ? en : id;
}

export function translate(lang: string, key: string, params: Params = {}): string {
  const table = tableOf(lang);
  const raw = has(table, key) ? table[key] : key;
  return raw.replace(/\{(\w+)\}/g, (_, name: string) => {
    const v = params[name];
    return v === undefined || v === null ? "" : String(v);
  });
}

export function transferErrorText(lang: string, code: string): string {
  const key = `e_${code}`;
  return translate(lang, has(id, key) ? key : "e_other");
}

export function toastText(lang: string, code: string, detail = ""): string {
  const key = `x_${code}`;
  if (has(id, key)) return translate(lang, key, { detail });
  return translate(lang, "x_error", { detail: detail === "" ? code : detail });
}

const pairingKeys: Record<string, TextKey> = {
  offline: "peOffline",
  unreachable: "peOffline",
  "pair-invalid": "peInvalid",
  expired: "peExpired",
  "pair-rate": "peRate",
  rejected: "peRejected",
  declined: "peDeclined",
  "bad-code": "peBadCode",
  connection: "peConnection",
  "pair-gone": "peConnection",
  busy: "peConnection",
};

export function pairingErrorText(lang: string, code: string): string {
  return translate(lang, has(pairingKeys, code) ? pairingKeys[code] : "peSecurity");
}
