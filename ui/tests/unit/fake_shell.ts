// A stand-in for the shell's page-side internals that records every call.
import type { NativeCall } from "../../src/api/native";
import type { listenNative } from "../../src/bridge/native";
import type { ElectronApi, ShellInternals } from "../../src/bridge/shell_api";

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

/// A test's stand-in for `callGroup`: it sees the names and the payload
/// untyped and answers whatever the case needs.
export function fakeCall(fn: (group: string, method: string, payload?: any) => Promise<unknown>): NativeCall {
  return fn as unknown as NativeCall;
}

/// A test's stand-in for `listenNative`.
export function fakeListen(
  fn: (group: string, method: string, handler: (payload: any) => void) => (() => void) | null,
): typeof listenNative {
  return fn as unknown as typeof listenNative;
}

/// The built bridge looked up by group and method names a test holds as text.
export function byName(api: ElectronApi): Record<string, Record<string, (...args: any[]) => Promise<unknown>>> {
  return api as unknown as Record<string, Record<string, (...args: any[]) => Promise<unknown>>>;
}
