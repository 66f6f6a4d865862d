// Ending the open vendor session, the one way every caller does it (the
// collection controls, the deck's preset switch and archive load, a
// preset's deletion): the current round first, with the round's record
// when the runtime plays this session and has not ended the round itself,
// then the session. What the runtime does afterwards is each caller's.
import type { Envelope } from "../api/client";
import { sessionsApi } from "../api/sessions";
import { t } from "../i18n";
import { roundRecordOf } from "../domain/round_records/round_bodies";
import { CONFIG_KEYS, presetRecord } from "../domain/preset_record";
import { normalizeSession, type StoredSession } from "../domain/session";
import type { RuntimeSnapshot } from "../bridge/runtime_snapshot";
import type { useAppStore } from "../stores/app";

type Store = ReturnType<typeof useAppStore>;

export const STEP_LIMIT_MS = 6000;

export interface StepOutcome<D = unknown> {
  ok: boolean;
  error?: string;
  /// The step's answer as it came.
  data?: D;
}

/// The step's answer, or a failure once `limitMs` has passed.
export async function bounded<D>(step: Promise<StepOutcome<D>>, limitMs: number): Promise<StepOutcome<D>> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<StepOutcome<D>>((resolve) => {
    timer = setTimeout(() => resolve({ ok: false, error: `timed out after ${limitMs}ms` }), limitMs);
  });
  try {
    return await Promise.race([step.catch((e) => ({ ok: false, error: e instanceof Error ? e.message : String(e) })), late]);
  } finally {
    clearTimeout(timer);
  }
}

/// The vendor's two steps; `body` is the round's record, or none.
export interface SessionEnder {
  endRound(sessionId: string, body?: unknown): Promise<StepOutcome>;
  endSession(sessionId: string): Promise<StepOutcome>;
}

// An answer without data is a failure too.
async function outcome(reply: Promise<Envelope<unknown>>, failure: string): Promise<StepOutcome> {
  const answer = await reply;
  return answer.success && answer.data !== undefined && answer.data !== null
    ? { ok: true, data: answer.data }
    : { ok: false, error: answer.error ?? answer.message ?? t(failure) };
}

/// Over the request client, with the signed-in account's token.
export function vendorSessionEnder(): SessionEnder {
  return {
    endRound: (sessionId, body) => outcome(sessionsApi.endCurrent({}, sessionId, body), "operationPanel.common.endCurrentRoundFailed"),
    endSession: (sessionId) => outcome(sessionsApi.end({}, sessionId), "endSessionFailed"),
  };
}

export interface SessionEndOptions {
  /// Names the caller in the warnings ("[<tag>] endSession failed").
  tag: string;
  /// A failed round end stops the procedure with its error; otherwise it is
  /// only logged and the session is ended all the same.
  roundAborts?: boolean;
  /// A round failure whose text holds this is not even logged.
  quietRoundError?: string;
  /// Each step's time limit, after which it counts as failed.
  limitMs?: number;
  /// Where a failed step's error goes; the console by default.
  warn?: (step: "round" | "session", error: string) => void;
}

export interface SessionEndResult {
  /// There was an open session to end.
  open: boolean;
  roundEnded: boolean;
  sessionEnded: boolean;
  /// The step's error that stopped the procedure: the round's (when it
  /// aborts) or the session's.
  error: string | null;
  /// The runtime's snapshot played this session when the end began.
  ownSnapshot: boolean;
  /// The snapshot as it was then.
  snapshot: RuntimeSnapshot | null;
}

/// The round's record for the vendor: the mode's record of the runtime's
/// snapshot, with the preset's stored configuration of that mode. None when
/// the runtime does not play the session: a record of nothing would
/// overwrite what the vendor holds of the round.
export function sessionRoundRecord(store: Store, snapshot: RuntimeSnapshot | null): Record<string, unknown> | undefined {
  const s = normalizeSession(store.currentSession);
  if (!s || !snapshot || String(snapshot.sessionId ?? "") !== s.id) return undefined;
  const config = presetRecord((store.presets ?? []).find((p) => String(p.id) === s.presetId))?.config ?? {};
  return roundRecordOf(s.mode, snapshot, config[CONFIG_KEYS[s.mode]] ?? config);
}

/// Ends the container's open session at the vendor (nothing when there is
/// none, or it has ended) and stores the ended session.
export async function endVendorSession(steps: SessionEnder, store: Store, options: SessionEndOptions): Promise<SessionEndResult> {
  const session = store.currentSession;
  const s = normalizeSession(session);
  const snapshot = store.runtimeSnapshot;
  const own = s !== null && snapshot !== null && String(snapshot.sessionId ?? "") === s.id;
  const out: SessionEndResult = { open: false, roundEnded: false, sessionEnded: false, error: null, ownSnapshot: own, snapshot };
  if (!s || !session || s.status === "ended") return out;
  out.open = true;
  const warn =
    options.warn ??
    ((which: "round" | "session", text: string) =>
      console.warn(which === "round" ? `[${options.tag}] endCurrentRound failed before endSession` : `[${options.tag}] endSession failed`, text));
  const step = (run: Promise<StepOutcome>): Promise<StepOutcome> =>
    options.limitMs ? bounded(run, options.limitMs) : run.catch((e) => ({ ok: false, error: e instanceof Error ? e.message : String(e) }));
  if (own && snapshot.roundStatus === "ended") {
    out.roundEnded = true;
  } else {
    const round = await step(steps.endRound(s.id, sessionRoundRecord(store, snapshot)));
    out.roundEnded = round.ok;
    if (!round.ok) {
      const text = round.error || t("operationPanel.common.endCurrentRoundFailed");
      if (!options.quietRoundError || !text.includes(options.quietRoundError))
        warn("round", text);
      if (options.roundAborts) return { ...out, error: text };
    }
  }
  const ended = await step(steps.endSession(s.id));
  if (!ended.ok) {
    const text = ended.error || t("endSessionFailed");
    warn("session", text);
    return { ...out, error: text };
  }
  const data = ended.data && typeof ended.data === "object" ? (ended.data as Partial<StoredSession>) : {};
  store.currentSession = { ...session, ...data, status: data.status ?? "ended" } as StoredSession;
  return { ...out, sessionEnded: true };
}
