// Ends the open session before another preset or an archive takes the deck:
// the vendor's round and session as every caller ends them (their errors
// only logged), then the runtime's game: its round ended unless it already
// was, and the game disposed.
import { useAppStore } from "../../../stores/app";
import { type StoredSession } from "../../../domain/session";
import { holdingLeftoverCleanup } from "../../../live/leftover_runtime";
import { endVendorSession, vendorSessionEnder } from "../../../live/session_end";
import { runtimeCall } from "./use_round_life_cycle";

export function endOpenSession(tag: string) {
  return holdingLeftoverCleanup(() => endSessionAndRuntime(tag));
}

async function endSessionAndRuntime(tag: string) {
  const store = useAppStore();
  const ended = await endVendorSession(vendorSessionEnder(), store, { tag });
  if (!ended.open) return;
  // Not ended at the vendor: the deck holds no session all the same.
  if (!ended.sessionEnded) store.currentSession = { ...store.currentSession, status: "ended" } as StoredSession;
  const snap = ended.snapshot;
  if (ended.ownSnapshot && ["running", "paused", "idle"].includes(String(snap?.roundStatus))) await runtimeCall("end");
  await runtimeCall("dispose");
  store.setRuntimeSnapshot(null);
}
