// The runtime's game left from an ended session, or from another session
// than the current one, is disposed: after connecting and after every
// session change. Steps that end or open sessions hold the clean-up until
// they are done, so that it never disposes a game they are setting up.
import { watch } from "vue";
import { normalizeSession } from "../domain/session";
import type { RuntimeSnapshot } from "../bridge/runtime_snapshot";

export interface LeftoverPlan {
  /// Send `runtime_dispose` and forget the snapshot.
  dispose: boolean;
  /// Clear the ended session from the container.
  clearSession: boolean;
}

/// What to clean up for the container's session and the runtime snapshot,
/// or null when the snapshot belongs to the open session (or nothing is left).
export function leftoverPlan(rawSession: unknown, snapshot: RuntimeSnapshot | null | undefined): LeftoverPlan | null {
  const session = normalizeSession(rawSession);
  const ended = session?.status === "ended";
  const foreign = !session || !snapshot || String(snapshot.sessionId ?? "") !== session.id;
  if (!ended && !foreign) return null;
  const plan = { dispose: Boolean(snapshot), clearSession: ended };
  return plan.dispose || plan.clearSession ? plan : null;
}

let holds = 0;
const waiting = new Set<() => void>();

/// Runs `step` with the clean-up held; a clean-up asked for meanwhile runs
/// when the last held step is done.
export async function holdingLeftoverCleanup<T>(step: () => Promise<T>): Promise<T> {
  holds++;
  try {
    return await step();
  } finally {
    holds--;
    if (holds === 0) for (const run of [...waiting]) run();
  }
}

export const leftoverCleanupHeld = () => holds > 0;

export interface LeftoverStore {
  currentSession: unknown;
  runtimeSnapshot: RuntimeSnapshot | null;
  setRuntimeSnapshot(snapshot: RuntimeSnapshot | null): void;
}

/// Applies the plan to the store: dispose (when a snapshot exists), forget
/// the snapshot, clear an ended session. Answers whether anything was done.
export async function cleanUpLeftoverRuntime(store: LeftoverStore, dispose: () => Promise<unknown>): Promise<boolean> {
  const session = store.currentSession;
  const plan = leftoverPlan(session, store.runtimeSnapshot);
  if (!plan) return false;
  if (plan.dispose) {
    try {
      await dispose();
    } catch {
      // The runtime is forgotten either way.
    }
    store.setRuntimeSnapshot(null);
  }
  // Another session may have arrived while the runtime was disposed.
  if (plan.clearSession && store.currentSession === session) store.currentSession = null;
  return true;
}

/// Cleans up after every change of the container's session id or status,
/// one clean-up at a time, deferred while a step holds it.
export function watchSessionLeftovers(store: LeftoverStore, dispose: () => Promise<unknown>) {
  let running = false;
  let again = false;
  const run = async () => {
    waiting.delete(run);
    if (leftoverCleanupHeld()) return void waiting.add(run);
    if (running) return void (again = true);
    running = true;
    try {
      do {
        again = false;
        if (leftoverCleanupHeld()) {
          waiting.add(run);
          break;
        }
        await cleanUpLeftoverRuntime(store, dispose);
      } while (again);
    } finally {
      running = false;
    }
  };
  const stop = watch(
    () => {
      const s = normalizeSession(store.currentSession);
      return s ? `${s.id}:${s.status}` : "";
    },
    () => void run(),
  );
  return () => {
    stop();
    waiting.delete(run);
  };
}
