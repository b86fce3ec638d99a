import { useCallback, useEffect, useRef, useState } from "react";

export interface Toast {
  id: number;
  level: string;
  text: string;
}

export const toastLifetime = (level: string) => (level === "error" ? 8000 : 4000);

/**
 * At most three toasts, oldest first. Each goes after its own lifetime from
 * its arrival; later toasts do not extend it.
 */
export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(1);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const live = timers.current;
    return () => {
      for (const t of live) clearTimeout(t);
      live.clear();
    };
  }, []);
  const add = useCallback((level: string, text: string) => {
    const id = next.current++;
    setToasts((list) => [...list.slice(-2), { id, level, text }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((x) => x.id !== id));
    }, toastLifetime(level));
    timers.current.add(timer);
  }, []);
  return { toasts, add };
}
