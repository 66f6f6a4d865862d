// Ends the open session before another preset or an archive takes the deck:
// its round first (unless the runtime already ended it), then the session,
// then the runtime's game. Round and session errors are only logged.
import { sessionsApi } from "../../../api/sessions";
import { useAppStore } from "../../../stores/app";
import { type StoredSession } from "../../../domain/session";
import { roundRecordOf } from "../../round_records/round_bodies";
import { presetRecord } from "../../../domain/preset_record";
import { normalizeSession, type Mode } from "../../../domain/session";
import { holdingLeftoverCleanup } from "../../../live/leftover_runtime";
import { runtimeCall } from "./use_round_life_cycle";

export function endOpenSession(tag: string) {
  return holdingLeftoverCleanup(() => endSessionAndRuntime(tag));
}

async function endSessionAndRuntime(tag: string) {
  const store = useAppStore();
  const s = normalizeSession(store.currentSession);
  if (!s || s.status === "ended") return;
  const caller = { token: store.user?.accessToken, language: store.settings.language };
  const snap = store.runtimeSnapshot;
  const mine = snap !== null && String(snap.sessionId ?? "") === s.id;
  if (!(mine && snap.roundStatus === "ended")) {
    const from = presetRecord((store.presets ?? []).find((p) => String(p.id) === s.presetId));
    const config = from?.config?.[s.mode === "multi_pk" ? "multiPk" : s.mode] ?? {};
    const ended = await sessionsApi.endCurrent(caller, s.id, roundRecordOf(s.mode as Mode, snap, config));
    if (!ended.success || !ended.data) console.warn(`[${tag}] endCurrentRound failed before endSession`, ended.error);
  }
  const answer = await sessionsApi.end(caller, s.id);
  if (!answer.success || !answer.data) console.warn(`[${tag}] endSession failed`, answer.error);
  // The stored session was open when this began (checked above).
  store.currentSession = answer.data ?? ({ ...store.currentSession, status: "ended" } as StoredSession);
  if (mine && ["running", "paused", "idle"].includes(String(snap.roundStatus))) await runtimeCall("end");
  await runtimeCall("dispose");
  store.setRuntimeSnapshot(null);
}
