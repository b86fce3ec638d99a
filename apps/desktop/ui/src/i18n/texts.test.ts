import { describe, expect, it } from "vitest";
import { en, id } from "./texts";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("text tables", () => {
  it("hold the same keys in the same order", () => {
    expect(Object.keys(en)).toEqual(Object.keys(id));
    expect(Object.keys(id)).toHaveLength(344);
  });

  it("use the same placeholders in both languages", () => {
    const differ = Object.keys(id).filter(
      (k) => placeholders(id[k as keyof typeof id]).join() !== placeholders(en[k as keyof typeof en]).join(),
    );
    expect(differ).toEqual([]);
  });

  it("have no empty text and only known placeholder names", () => {
    const known = new Set(["name", "n", "a", "b", "dir", "time", "peer", "names", "size", "date", "detail", "v"]);
    for (const table of [id, en]) {
      for (const [k, v] of Object.entries(table)) {
        expect(v.trim(), k).not.toBe("");
        for (const p of placeholders(v)) expect(known.has(p), `${k}: {${p}}`).toBe(true);
      }
    }
  });

  it("keep the texts that are alike in both languages alike", () => {
    expect(en.tagline).toBe(id.tagline);
    expect(en.developer).toBe(id.developer);
    expect(id.aboutBody.startsWith(`KOVALIN by ${id.developer.split(" (")[0]}`)).toBe(true);
  });

  it("name things as the texts that quote them do", () => {
    // Help answers name these labels; they must read the same.
    expect(id.h1a).toContain(id.addDevice);
    expect(en.h1a).toContain(en.addDevice);
    expect(id.h6a).toContain(`halaman ${id.send} atau ${id.receive}`);
    expect(en.h6a).toContain(`${en.send} or ${en.receive} page`);
    expect(id.h5a).toContain(`tekan ${id.saveFiles}`);
    expect(en.h5a).toContain(`press ${en.saveFiles}`);
    expect(id.h4q).toBe(`Apa arti "${id.linkRelay}"?`);
    expect(en.h4q).toBe(`What does "${en.linkRelay}" mean?`);
    expect(id.history).toBe("Riwayat");
  });
});
