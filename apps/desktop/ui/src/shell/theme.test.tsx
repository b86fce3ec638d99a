import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useTheme } from "./theme";

type ChangeListener = () => void;

function mockScheme(dark: boolean) {
  const listeners = new Set<ChangeListener>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: vi.fn((_: string, l: ChangeListener) => listeners.add(l)),
    removeEventListener: vi.fn((_: string, l: ChangeListener) => listeners.delete(l)),
  };
  vi.stubGlobal("matchMedia", vi.fn(() => query));
  return {
    query,
    listeners,
    flip(toDark: boolean) {
      dark = toDark;
      for (const l of [...listeners]) l();
    },
  };
}

function Themed({ theme }: { theme: string }) {
  useTheme(theme);
  return null;
}

const attr = () => document.documentElement.getAttribute("data-theme");

describe("theme", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["system", false, "light"],
    ["system", true, "dark"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["neon", true, "dark"],
  ])("%s on a %s system reads %s", (theme, dark, want) => {
    mockScheme(dark);
    render(<Themed theme={theme} />);
    expect(attr()).toBe(want);
  });

  it("system follows the operating system as it changes, without a new state", () => {
    const os = mockScheme(false);
    render(<Themed theme="system" />);
    expect(attr()).toBe("light");
    os.flip(true);
    expect(attr()).toBe("dark");
  });

  it("light stays light when the system turns dark", () => {
    const os = mockScheme(false);
    render(<Themed theme="light" />);
    os.flip(true);
    expect(attr()).toBe("light");
  });

  it("renews its listener with every change of the setting and removes it when gone", () => {
    const os = mockScheme(true);
    const view = render(<Themed theme="light" />);
    view.rerender(<Themed theme="system" />);
    expect(attr()).toBe("dark");
    expect(os.listeners.size).toBe(1);
    view.unmount();
    expect(os.listeners.size).toBe(0);
    expect(os.query.removeEventListener).toHaveBeenCalledTimes(2);
  });

  it("sets nothing before it runs", () => {
    expect(attr()).toBeNull();
  });
});
