// The page's side of the shell's bridge. The native window registers the
// script message handler "kovalin", which answers every post with
// {ok: value} or {err: text}; events arrive as calls of
// window.__kovalinEmit(name, payload). Only "call" and the two listener
// commands are used.

export type Handler = (payload: unknown) => void;
export type Unlisten = () => Promise<void>;

/** The two primitives of the native side. */
export interface Native {
  /** Resolves with the reply's value; rejects with its error value. */
  invoke(command: string, payload: unknown): Promise<unknown>;
  /** Resolves once the native side has confirmed the registration. */
  listen(event: string, handler: Handler): Promise<Unlisten>;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __kovalinEmit?: (name: string, payload?: unknown) => void;
  }
}

const isObj = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

export function webkitNative(win: Window = window): Native {
  const handlers = new Map<string, Set<Handler>>();

  // Every event goes to the handlers of its name, one after the other; a
  // handler that throws does not keep the others from running.
  win.__kovalinEmit = (name: string, payload?: unknown) => {
    for (const h of [...(handlers.get(name) ?? [])]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`event ${name}:`, e);
      }
    }
  };

  async function post(command: string, payload: unknown): Promise<unknown> {
    const target = win.webkit?.messageHandlers?.kovalin;
    if (!target) throw "no-bridge";
    const reply = await target.postMessage({ command, payload });
    if (isObj(reply) && "err" in reply) throw reply.err;
    return isObj(reply) ? reply.ok : undefined;
  }

  return {
    invoke: post,
    async listen(event, handler) {
      // Held locally first, so an event sent right after the native side has
      // registered the listener is not lost while the reply is on its way.
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      let id: unknown;
      try {
        id = await post("plugin:event|listen", { event });
      } catch (e) {
        set.delete(handler);
        throw e;
      }
      return async () => {
        set.delete(handler);
        await post("plugin:event|unlisten", { event, id });
      };
    },
  };
}
