// Keeping the runtime in step with a preset it plays, after a save.
import { serverBaseUrl } from "../../api/client";
import { callGroup, type CallAnswer } from "../../api/native";
import { t } from "../../i18n";
import type { useAppStore } from "../../stores/app";
import { runtimePreset, type GameMode, type PresetRecord } from "../../domain/preset_record";

type Store = ReturnType<typeof useAppStore>;

/// The snapshot plays this preset within the open session and its round.
export function runtimePlaysPreset(store: Store, preset: PresetRecord): boolean {
  const snap = store.runtimeSnapshot;
  const session = store.currentSession;
  return Boolean(
    snap && session &&
      snap.mode === preset.mode && String(snap.configId) === preset.id &&
      session.mode === preset.mode && String(session.presetId) === preset.id &&
      snap.sessionId === session.id && snap.currentRound === session.currentRound,
  );
}

/// True when the runtime is in step (also when nothing had to be sent); a
/// failure hands its text to `fail`.
export async function syncRuntime(store: Store, preset: PresetRecord, modeSettings: unknown, fail: (text: string) => void): Promise<boolean> {
  const mode: GameMode = preset.mode;
  const session = store.currentSession;
  const matches = runtimePlaysPreset(store, preset);
  const payloadPreset = runtimePreset(preset, store.userAnchors);
  const failKey = mode === "sticker" ? "stickerSyncFailed" : "runtimeSyncFailed";
  const take = (answer: CallAnswer<"runtime", "refreshPresetContext">) => {
    if (answer?.success && "snapshot" in answer && answer.snapshot) store.setRuntimeSnapshot(answer.snapshot);
    return Boolean(answer?.success);
  };
  if (mode === "solo" || mode === "pk" || mode === "multi_pk") {
    // Refresh only. A matching snapshot has the session; PK also wants it
    // open; multi-PK refreshes a snapshot of the preset outside the session
    // too, at the snapshot's own round.
    const snap = store.runtimeSnapshot;
    let currentRound: unknown = null;
    if (matches && session && (mode !== "pk" || session.status !== "ended")) currentRound = session.currentRound;
    else if (mode === "multi_pk" && snap && snap.mode === "multi_pk" && String(snap.configId) === preset.id) currentRound = snap.currentRound;
    else return true;
    const answer = await callGroup("runtime", "refreshPresetContext", { currentRound, preset: payloadPreset, modeSettings });
    if (take(answer)) return true;
    fail(answer?.error || t(failKey));
    return false;
  }
  // Free (and sticker): only inside the preset's open session.
  const openSession = Boolean(
    store.currentRoom?.id && store.user?.accessToken && session &&
      String(session.presetId) === preset.id && session.status !== "ended",
  );
  if (!openSession || !session) return true;
  let answer: CallAnswer<"runtime", "refreshPresetContext"> | null = null;
  if (matches) {
    answer = await callGroup("runtime", "refreshPresetContext", {
      sessionStatus: session.status, currentRound: session.currentRound, preset: payloadPreset, modeSettings,
    });
    if (take(answer)) return true;
  }
  answer = await callGroup("runtime", "configure", {
    roomId: store.currentRoom!.id,
    roomTiktokId: store.currentRoom!.tiktokId,
    sessionId: session.id,
    sessionStatus: session.status,
    currentRound: session.currentRound,
    accessToken: store.user?.accessToken,
    serverBaseUrl: serverBaseUrl(),
    preset: payloadPreset,
    modeSettings,
  });
  if (take(answer)) return true;
  fail(answer?.error || t(failKey));
  return false;
}
