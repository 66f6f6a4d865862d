// Ending a preset's open session before the preset is deleted.
import { vendorRequest } from "../../api/client";
import { callGroup } from "../../api/native";
import { nativeGroup } from "../../bridge/native";
import type { RuntimeSnapshot } from "../../bridge/runtime_snapshot";
import type { useAppStore } from "../../stores/app";
import type { StoredSession } from "../../domain/session";
import type { PresetRecord } from "../../domain/preset_record";

type Store = ReturnType<typeof useAppStore>;

export const ENDED_SESSION_TEXT = "Ended session cannot modify rounds";

export interface CleanupOptions {
  /// The mode's round summary for the round being ended, when the snapshot
  /// belongs to the session (its end body, as round_records/ builds it).
  roundSummary?: (snapshot: RuntimeSnapshot, preset: PresetRecord | undefined) => unknown;
}

/// Throws when the session itself cannot be ended: the caller keeps the preset.
export async function sessionCleanup(store: Store, presetId: string, options: CleanupOptions = {}): Promise<void> {
  const session = store.currentSession;
  if (!session || String(session.presetId) !== presetId || session.status === "ended") return;
  const caller = { language: store.settings.language };
  const snapshot = store.runtimeSnapshot;
  const ownSnapshot = snapshot !== null && snapshot.sessionId === session.id;
  const sid = encodeURIComponent(String(session.id));
  if (!(ownSnapshot && snapshot.roundStatus === "ended")) {
    const preset = store.presets.find((p) => String(p.id) === presetId);
    const body = ownSnapshot && options.roundSummary ? options.roundSummary(snapshot, preset) : undefined;
    const ended = await vendorRequest(`/rounds/session/${sid}/end-current`, { ...caller, method: "POST", body });
    if (!ended.success && !String(ended.error ?? "").includes(ENDED_SESSION_TEXT))
      console.warn("[SessionCleanup] endCurrentRound failed before endSession", ended.error);
  }
  const answer = await vendorRequest<StoredSession>(`/sessions/${sid}/end`, { ...caller, method: "POST" });
  if (!answer.success) throw new Error(answer.error || "end session failed");
  if (answer.data) store.currentSession = answer.data;
  if (nativeGroup("runtime") && ownSnapshot) {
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
