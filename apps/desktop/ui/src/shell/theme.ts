import { useEffect } from "react";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function themeAttribute(theme: string, systemDark: boolean): "light" | "dark" {
  if (theme === "light" || theme === "dark") return theme;
  return systemDark ? "dark" : "light";
}

/**
 * Keeps data-theme on the root element in line with the setting and, for
 * "system", with the operating system's preference as it changes.
 */
export function useTheme(theme: string, root: HTMLElement = document.documentElement) {
  useEffect(() => {
    const query = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
    const apply = () => root.setAttribute("data-theme", themeAttribute(theme, query?.matches ?? false));
    apply();
    query?.addEventListener("change", apply);
    return () => query?.removeEventListener("change", apply);
  }, [theme, root]);
}
