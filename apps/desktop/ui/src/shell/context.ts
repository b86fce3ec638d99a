import { createContext, useContext } from "react";
import type { Backend } from "../backend";
import type { Params } from "../i18n/translate";
import type { UiState } from "../state/types";
import type { DialogRequest } from "../ui/widgets";
import type { Page } from "./routing";

export type PairTab = "show" | "enter";

/** What every screen receives from the shell. */
export interface AppContext {
  b: Backend;
  s: UiState;
  t: (key: string, params?: Params) => string;
  page: Page;
  go: (page: Page) => void;
  run: (work: Promise<unknown>) => void;
  /** Shows a toast of this page's own, by its "x_" code. */
  toast: (level: string, code: string, detail?: string) => void;
  pair: (tab: PairTab) => void;
  ask: (request: Omit<DialogRequest, "label" | "value">) => Promise<boolean>;
  prompt: (request: { title: string; label: string; value?: string; body?: string }) => Promise<string | null>;
}

export const AppCtx = createContext<AppContext | null>(null);

export function useApp(): AppContext {
  const ctx = useContext(AppCtx);
  if (!ctx) throw new Error("useApp outside the shell");
  return ctx;
}

/** True while files are dragged over the window. */
export const DraggingCtx = createContext(false);
export const useDragging = () => useContext(DraggingCtx);
