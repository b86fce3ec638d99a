// A stand-in for the native side: answers "call" from a table of actions,
// confirms listeners, records every post and can push events.
import type { Handler, Native } from "../bridge/native";
import { fullState } from "./fixtures";

export type Action = (args: Record<string, unknown>) => unknown;

export interface FakeNative extends Native {
  posts: { command: string; payload: unknown }[];
  /** Action names of the "call" posts, in order. */
  calls(): string[];
  emit(event: string, payload?: unknown): void;
  listening(): string[];
  actions: Record<string, Action>;
}

export function fakeNative(actions: Record<string, Action> = {}): FakeNative {
  const handlers = new Map<string, Set<Handler>>();
  const posts: FakeNative["posts"] = [];
  const fake: FakeNative = {
    posts,
    actions: { state: () => fullState(), ...actions },
    calls: () =>
      posts.filter((p) => p.command === "call").map((p) => (p.payload as { cmd: string }).cmd),
    async invoke(command, payload) {
      posts.push({ command, payload });
      const { cmd, args } = payload as { cmd: string; args: Record<string, unknown> };
      const action = fake.actions[cmd];
      if (!action) throw "unknown";
      return await action(args);
    },
    async listen(event, handler) {
      posts.push({ command: "plugin:event|listen", payload: { event } });
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return async () => {
        set.delete(handler);
      };
    },
    emit(event, payload) {
      for (const h of [...(handlers.get(event) ?? [])]) h(payload);
    },
    listening: () => [...handlers.entries()].filter(([, s]) => s.size > 0).map(([e]) => e),
  };
  return fake;
}
