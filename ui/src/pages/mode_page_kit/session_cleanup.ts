// Ending a preset's open session before the preset is deleted.
import { callGroup } from "../../api/native";
import { nativeGroup } from "../../bridge/native";
import type { useAppStore } from "../../stores/app";
import { endVendorSession, vendorSessionEnder } from "../../live/session_end";

type Store = ReturnType<typeof useAppStore>;

export const ENDED_SESSION_TEXT = "Ended session cannot modify rounds";

/// Throws when the session itself cannot be ended: the caller keeps the preset.
export async function sessionCleanup(store: Store, presetId: string): Promise<void> {
  const session = store.currentSession;
  if (!session || String(session.presetId) !== presetId) return;
  const ended = await endVendorSession(vendorSessionEnder(), store, { tag: "SessionCleanup", quietRoundError: ENDED_SESSION_TEXT });
  if (!ended.open) return;
  if (!ended.sessionEnded) throw new Error(ended.error || "end session failed");
  if (nativeGroup("runtime") && ended.ownSnapshot) {
    try {
      const end = await callGroup("runtime", "end");
      if (end && end.success === false) throw new Error(end.error);
      const dispose = await callGroup("runtime", "dispose");
      if (dispose && dispose.success === false) throw new Error(dispose.error);
      store.setRuntimeSnapshot(null);
    } catch (error) {
      console.warn("[SessionCleanup] runtime cleanup failed before preset deletion", {
        sessionId: session.id,
        presetId,
        error: error instanceof Error ? error.message : String(error),
      });
    }
  }
}
