// Pages are addressed by the location's fragment, "#/" + page identifier.
// A fragment beginning with "#pair=" is a pairing link instead.

export const PAGES = [
  "home",
  "send",
  "receive",
  "devices",
  "transfers",
  "history",
  "auto",
  "settings",
  "about",
] as const;

export type Page = (typeof PAGES)[number];

export type Route = { kind: "page"; page: Page } | { kind: "pair" };

export function parseRoute(hash: string): Route {
  if (hash.startsWith("#pair=")) return { kind: "pair" };
  const id = hash.slice(2);
  return { kind: "page", page: (PAGES as readonly string[]).includes(id) ? (id as Page) : "home" };
}

/** The navigation label of a page: its own text, `autoTitle` for the auto-send page. */
export const pageLabel = (page: Page) => (page === "auto" ? "autoTitle" : page);
