import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Backend } from "./backend";
import type { Native } from "./bridge/native";
import { App } from "./shell/App";

/**
 * Draws the UI into `root` once the Backend has the first state and its
 * listeners; nothing is drawn before, and nothing at all when that fails.
 */
export async function start(root: HTMLElement, native?: Native): Promise<Backend> {
  const b = await Backend.create(native);
  createRoot(root).render(
    <StrictMode>
      <App b={b} />
    </StrictMode>,
  );
  return b;
}
