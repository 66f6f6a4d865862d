// A stand-in for the shell's page-side internals that records every call.
import type { ShellInternals } from "../../src/bridge/shell_api";

export interface FakeShell extends ShellInternals {
  calls: { command: string; args: any }[];
  answers: Map<string, (args: any) => unknown>;
  emit(event: string, payload: unknown): void;
  listeners: Map<string, Set<(p: unknown) => void>>;
  /// Registrations wait until this is called.
  confirm(): Promise<void>;
}

export function fakeShell(options: { holdListen?: boolean } = {}): FakeShell {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const held: (() => void)[] = [];
  const shell: FakeShell = {
    label: "main",
    calls: [],
    answers: new Map(),
    listeners,
    async invoke(command, args) {
      shell.calls.push({ command, args });
      const answer = shell.answers.get(command);
      return answer ? answer(args) : { success: true };
    },
    listen(event, handler) {
      const register = () => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return () => listeners.get(event)!.delete(handler);
      };
      if (!options.holdListen) return Promise.resolve(register());
      return new Promise((resolve) => held.push(() => resolve(register())));
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    async confirm() {
      held.splice(0).forEach((f) => f());
      await Promise.resolve();
      await Promise.resolve();
    },
  };
  return shell;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
