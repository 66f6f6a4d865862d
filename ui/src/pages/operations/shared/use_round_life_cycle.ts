// The round life cycle a mode panel runs against the vendor's session
// service and the native runtime: the session step, prepare, start (with
// its recovery), pause, resume, end, and the automatic end of a round the
// runtime ended on time-out.
import { computed, onScopeDispose, ref, watch, type ComputedRef } from "vue";
import { serverBaseUrl } from "../../../api/client";
import { callGroup, logWrite } from "../../../api/native";
import type { CommandMethod, RuntimeCommandReply } from "../../../bridge/api_types";
import type { NativeMethod } from "../../../bridge/native";
import { sessionsApi, type Caller } from "../../../api/sessions";
import { t } from "../../../i18n";
import { useAppStore } from "../../../stores/app";
import { useToasts } from "../../../stores/toasts";
import { AUTO_END_RETRY_MS, MUST_END_BEFORE_NEXT, ONLY_IDLE_CAN_START, autoEndKey, createdNextFromRounds, displayedRoundStatus, endKey, isPrepared, runningRoundOf, bookedScores, snapshotMatches, startRecovery, type StartedRound } from "./lifecycle";
import { roundContextOf, roundRecordOf } from "../../../domain/round_records/round_bodies";
import { applyRoundAnswer, normalizeSession, type Mode, type Session } from "../../../domain/session";
import { holdingLeftoverCleanup } from "../../../live/leftover_runtime";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { CONFIG_KEYS, runtimePreset, type PanelPreset } from "../../../domain/preset_record";
import { realTimers, type Timers } from "./timers";
import { StepError, fail, runOperation } from "./steps";

export { StepError };

export type Operation = "prepare" | "start" | "pause" | "resume" | "end";
export type LifeCycleKey = "syncConfig" | "refresh" | "startRuntime" | "endRuntime" | "startFailed" | "nextRound" | "roundSync" | "endFailed";

export interface LifeCycleOptions {
  mode: Mode;
  preset: ComputedRef<PanelPreset | null>;
  modeSettings: () => Record<string, unknown>;
  /// The mode's step after the runtime sync (selecting the round's anchor).
  modeStep?: (session: Session) => Promise<void>;
  /// Right before the runtime starts the round.
  preStart?: () => Promise<void>;
  /// After the next round was created and the runtime refreshed, right
  /// before the runtime moves to it (the host's roster for that round).
  beforeNextRound?: (session: Session) => Promise<void>;
  /// Right before a round is ended, by the host or on time-out; its
  /// failures are the hook's own.
  beforeEnd?: () => Promise<void>;
  /// Brings the runtime in line with the session after the session step,
  /// when the mode has its own sequence; by default the runtime is
  /// configured (or refreshed when it plays this session) and moved to a
  /// newly created round.
  runtimeSync?: (session: Session, sync: RuntimeSync) => Promise<void>;
  /// The started text after an ended round, when the mode has its own.
  startedAfterEndedKey?: string;
  /// Called when the session step opened a new session.
  onNewSession?: () => void;
  /// The success toasts of start and end; null shows none.
  startedKey: string | null;
  endedKey?: string | null;
  /// A mode's own refusal to start (a message key), checked after the
  /// room, sign-in and live guards.
  startRefusal?: () => string | null;
  /// A mode's own failure texts: `refresh` when the runtime does not take
  /// up the preset again, `nextRound` when it does not move
  /// to the created round, `roundSync` when bringing it in line fails on
  /// start (prepare keeps `syncConfig`), `endFailed` the end's fallback.
  keys?: Partial<Record<LifeCycleKey, string>>;
  timers?: Timers;
}

/// The steps a mode's own runtime sync is made of; each throws its StepError.
export interface RuntimeSync {
  /// The session step created the round after an ended one.
  nextCreated: boolean;
  configure(session: Session): Promise<void>;
  refresh(session: Session): Promise<void>;
  step<M extends CommandMethod<"runtime">>(method: M, key: string, ...args: Parameters<NativeMethod<"runtime", M>>): Promise<RuntimeCommandReply>;
}

/// A runtime command that answers its reply object also when the bridge
/// refuses the call; a reply's snapshot is stored at once.
export async function runtimeCall<M extends CommandMethod<"runtime">>(
  method: M,
  ...args: Parameters<NativeMethod<"runtime", M>>
): Promise<RuntimeCommandReply> {
  const store = useAppStore();
  let reply: RuntimeCommandReply | undefined;
  try {
    // Every runtime method answers the runtime reply, or the status of a
    // local-widget step with the same `success` and `error`.
    reply = (await callGroup("runtime", method, ...args)) as RuntimeCommandReply;
  } catch (error) {
    reply = { success: false, error: error instanceof Error ? error.message : String(error) };
  }
  if (reply?.snapshot) store.setRuntimeSnapshot(reply.snapshot);
  return reply ?? { success: false };
}

export function useRoundLifeCycle(options: LifeCycleOptions) {
  const store = useAppStore();
  const toasts = useToasts();
  const timers = options.timers ?? realTimers;
  const keys = {
    syncConfig: "operationPanel.common.syncRuntimeConfigFailed",
    startRuntime: "operationPanel.common.startRuntimeFailed",
    endRuntime: "operationPanel.common.endRoundRuntimeFailed",
    startFailed: "operationPanel.common.startFailed",
    refresh: "operationPanel.common.refreshRuntimeContextFailed",
    nextRound: "operationPanel.common.syncNextRoundRuntimeFailed",
    roundSync: null as string | null,
    endFailed: "operationPanel.common.endRoundFailed",
    ...options.keys,
  };
  const operation = ref<Operation | null>(null);
  const caller = (): Caller => ({ token: store.user?.accessToken, language: store.settings.language });
  const presetId = computed(() => (options.preset.value?.id === undefined ? null : String(options.preset.value.id)));

  const session = computed(() => normalizeSession(store.currentSession));
  /// The open session of this panel's preset and mode.
  const ownSession = computed(() => {
    const s = session.value;
    return s && s.status !== "ended" && s.presetId === presetId.value && s.mode === options.mode ? s : null;
  });
  const snapshot = computed<RuntimeSnapshot | null>(() => {
    const snap = store.runtimeSnapshot;
    return snapshotMatches(snap, { mode: options.mode, presetId: presetId.value, session: ownSession.value }) ? snap : null;
  });
  const status = computed(() => displayedRoundStatus(snapshot.value, ownSession.value));
  const prepared = computed(() => isPrepared(snapshot.value, status.value));

  // Rounds ended on the vendor's side, in flight, and the round the host
  // created next (not to be ended automatically).
  const marked = new Set<string>();
  const inFlight = new Set<string>();
  const pendingNext = ref<{ sessionId: string; round: number } | null>(null);
  const retryTimers = new Set<unknown>();

  function setSession(next: Session | null) {
    store.currentSession = next ? { ...next, gameMode: next.mode === "multi_pk" ? "MULTI_PK" : next.mode.toUpperCase() } : null;
  }

  function configurePayload(s: Session) {
    const room = store.currentRoom;
    return {
      roomId: room?.id ?? null,
      roomTiktokId: room?.tiktokId ?? null,
      sessionId: s.id,
      sessionStatus: s.status,
      currentRound: s.currentRound,
      accessToken: store.user?.accessToken ?? null,
      serverBaseUrl: serverBaseUrl(),
      preset: runtimePreset(options.preset.value, store.userAnchors),
      modeSettings: options.modeSettings(),
    };
  }

  async function configure(s: Session, key = keys.syncConfig) {
    const payload = configurePayload(s);
    logWrite("info", "diagnostics", "[CC回合诊断] syncRuntime.configure", {
      sessionId: s.id,
      currentRound: s.currentRound,
      sessionStatus: s.status,
      roomId: payload.roomId,
    });
    const reply = await runtimeCall("configure", payload);
    if (!reply?.success) fail(reply?.error || t(key));
  }

  async function refresh(s: Session, key = keys.refresh) {
    const reply = await runtimeCall("refreshPresetContext", {
      sessionStatus: s.status,
      currentRound: s.currentRound,
      preset: runtimePreset(options.preset.value, store.userAnchors),
      modeSettings: options.modeSettings(),
    });
    if (!reply?.success) fail(reply?.error || t(key));
  }

  async function runtimeStep<M extends CommandMethod<"runtime">>(
    method: M,
    key: string,
    ...args: Parameters<NativeMethod<"runtime", M>>
  ) {
    const reply = await runtimeCall(method, ...args);
    if (!reply?.success) fail(reply?.error || t(key));
    return reply;
  }

  async function createNext(s: Session): Promise<Session> {
    const answer = await sessionsApi.createNext(caller(), s.id);
    if (answer.success && answer.data) return applyRoundAnswer(s, answer.data);
    if (String(answer.error ?? "").toLowerCase().includes(MUST_END_BEFORE_NEXT)) {
      const created = createdNextFromRounds(await roundList(s));
      if (created) return applyRoundAnswer(s, created);
    }
    return fail(answer.error || t("operationPanel.common.createNextRoundFailed"));
  }

  function guard(live: boolean, op?: Operation): boolean {
    if (operation.value) return false;
    if (!options.preset.value || !store.currentRoom || !store.user?.accessToken) {
      toasts.show("error", t("error"), t("operationPanel.common.selectRoomAndLogin"));
      return false;
    }
    if (live && store.liveWs.status !== "connected") {
      toasts.show("tip", t("tip"), t("operationPanel.common.collectorDisconnected"));
      return false;
    }
    const refusal = op === "start" ? options.startRefusal?.() : null;
    if (refusal) {
      toasts.show("tip", t("tip"), t(refusal));
      return false;
    }
    return true;
  }

  /// Opens or continues the session, creates the next round after an ended
  /// one and brings the runtime in line.
  async function sessionStep(): Promise<Session> {
    let s = ownSession.value;
    const wasEnded = status.value === "ended";
    if (!s) {
      const room = store.currentRoom!;
      const created = await sessionsApi.create(caller(), {
        roomId: room.id,
        presetId: presetId.value!,
        tiktokRoomId: store.liveWs.roomId ?? null,
        tiktokId: room.tiktokId,
        tiktokUniqueId: room.tiktokUniqueId ?? null,
      });
      const fresh = created.success ? normalizeSession(created.data) : null;
      if (!fresh) return fail(created.error || t("operationPanel.common.startSessionFailed"));
      const started = await sessionsApi.start(caller(), fresh.id);
      s = started.success ? normalizeSession(started.data) ?? { ...fresh, status: "running" } : null;
      if (!s) return fail(started.error || t("operationPanel.common.startSessionFailed"));
      options.onNewSession?.();
    } else if (s.status === "idle") {
      const started = await sessionsApi.start(caller(), s.id);
      const next = started.success ? normalizeSession(started.data) : null;
      if (!next) return fail(started.error || t("operationPanel.common.startSessionFailed"));
      s = next;
    }
    let nextCreated = false;
    if (wasEnded) {
      s = await createNext(s);
      pendingNext.value = { sessionId: s.id, round: s.currentRound };
      nextCreated = true;
    }
    setSession(s);
    if (options.runtimeSync) {
      await options.runtimeSync(s, { nextCreated, configure, refresh, step: runtimeStep });
    } else {
      const held = store.runtimeSnapshot;
      const matched = snapshotMatches(held, { mode: options.mode, presetId: presetId.value, session: s });
      if (matched && nextCreated) {
        // Refreshed at the round it holds: some modes count the round up
        // when they move on, others leave the number to the refresh, so the
        // number is set after the move when the move did not reach it.
        const heldRound = Number(held?.currentRound);
        await refresh(Number.isFinite(heldRound) ? { ...s, currentRound: heldRound } : s);
        await options.beforeNextRound?.(s);
        const moved = await runtimeStep("nextRound", keys.nextRound);
        const reached = Number((moved.snapshot ?? store.runtimeSnapshot)?.currentRound);
        if (reached !== s.currentRound) await refresh(s);
      } else {
        const own = operation.value === "start" ? keys.roundSync : null;
        if (matched) await (own ? refresh(s, own) : refresh(s));
        else await configure(s, own ?? keys.syncConfig);
        if (nextCreated) {
          await options.beforeNextRound?.(s);
          await runtimeStep("nextRound", keys.nextRound);
        }
      }
    }
    await options.modeStep?.(s);
    return s;
  }

  async function run(op: Operation, live: boolean, fallback: string, body: () => Promise<void>) {
    if (!guard(live, op)) return;
    // The leftover clean-up waits: this step may open a session and set up its game.
    await runOperation(operation, op, () => holdingLeftoverCleanup(body), (text) => toasts.show("error", t("error"), text || t(fallback)));
  }

  const prepare = () =>
    run("prepare", true, "operationPanel.common.operationFailed", async () => {
      await sessionStep();
      await runtimeStep("prepare", keys.syncConfig);
      pendingNext.value = null;
      toasts.show("success", t("success"), t("operationPanel.common.standby"));
    });

  // The vendor's running round with the scores its gift records book; a
  // round whose records cannot be read is not resumed as if it had none.
  // `startedAt` replaces the vendor's start when the round's clock is not
  // known from it.
  async function startedRound(s: Session, rounds: unknown[], startedAt?: number): Promise<StartedRound | null> {
    const running = runningRoundOf(rounds);
    if (!running) return null;
    const records = await sessionsApi.roundGifts(caller(), s.id, running.roundId);
    if (!records.success || !Array.isArray(records.data)) return fail(records.error || t("giftRecordsLoadFailed"));
    return { roundStartedAt: startedAt ?? running.startedAt, anchorScores: bookedScores(records.data) };
  }

  async function roundList(s: Session): Promise<unknown[]> {
    const rounds = await sessionsApi.rounds(caller(), s.id);
    return rounds.success && Array.isArray(rounds.data) ? rounds.data : [];
  }

  const start = () =>
    run("start", true, keys.startFailed, async () => {
      const afterEnded = status.value === "ended";
      let s = await sessionStep();
      let answer = await sessionsApi.startCurrent(caller(), s.id, roundContextOf(options.mode, store.runtimeSnapshot));
      let resumed: StartedRound | null = null;
      if (!answer.success && String(answer.error ?? "").includes(ONLY_IDLE_CAN_START)) {
        const known = await roundList(s);
        const recovery = startRecovery(known);
        if (recovery.kind === "createNext") {
          s = await createNext(s);
          setSession(s);
          await configure(s);
          await options.modeStep?.(s);
          answer = await sessionsApi.startCurrent(caller(), s.id, roundContextOf(options.mode, store.runtimeSnapshot));
        } else if (recovery.kind === "running") {
          answer = { success: true, data: null };
          // The vendor's round went on while the runtime was gone (a
          // restart): the runtime resumes it with its start and what the
          // vendor booked, not from nothing.
          resumed = await startedRound(s, known);
        }
      }
      if (!answer.success) fail(answer.error || t("operationPanel.common.startCurrentRoundFailed"));
      if (answer.data) s = applyRoundAnswer(s, answer.data);
      setSession(s);
      await options.preStart?.();
      if (resumed) await runtimeStep("resumeRound", keys.startRuntime, resumed);
      else await runtimeStep("start", keys.startRuntime);
      pendingNext.value = null;
      const started = afterEnded && options.startedAfterEndedKey ? options.startedAfterEndedKey : options.startedKey;
      if (started) toasts.show("success", t("success"), t(started));
    });

  function needSession(key: string): Session {
    return ownSession.value ?? fail(t(key));
  }

  const pause = () =>
    run("pause", false, "operationPanel.common.roundOperationFailed", async () => {
      const s = needSession("operationPanel.common.noOperableSession");
      const answer = await sessionsApi.pauseCurrent(caller(), s.id);
      if (!answer.success) fail(answer.error || t("operationPanel.common.pauseCurrentRoundFailed"));
      setSession(applyRoundAnswer(s, answer.data));
      await runtimeStep("pause", "operationPanel.common.pauseRuntimeFailed");
      toasts.show("success", t("success"), t("operationPanel.common.currentRoundPaused"));
    });

  // Whether the runtime holds this panel's round paused; after a reload the
  // page may not have heard its state yet, so it is asked.
  async function runtimeHoldsPaused(): Promise<boolean> {
    const held = () => snapshot.value?.roundStatus === "paused";
    if (held()) return true;
    await runtimeCall("getSnapshot");
    return held();
  }

  const resume = () =>
    run("resume", false, "operationPanel.common.roundOperationFailed", async () => {
      let s = needSession("operationPanel.common.noOperableSession");
      // A round left paused when the program closed: this runtime never
      // played it, so it takes up the session first as a start does.
      const pausedHere = await runtimeHoldsPaused();
      if (!pausedHere) s = await sessionStep();
      const answer = await sessionsApi.resumeCurrent(caller(), s.id);
      if (!answer.success) fail(answer.error || t("operationPanel.common.resumeCurrentRoundFailed"));
      setSession(applyRoundAnswer(s, answer.data));
      // It goes on with what the vendor booked; the vendor keeps no paused
      // time, so its clock starts again in full.
      const resumed = pausedHere ? null : await startedRound(s, await roundList(s), Date.now());
      if (resumed) await runtimeStep("resumeRound", "operationPanel.common.resumeRuntimeFailed", resumed);
      else await runtimeStep("start", "operationPanel.common.resumeRuntimeFailed");
      toasts.show("success", t("success"), t("operationPanel.common.currentRoundResumed"));
    });

  const modeConfig = () => {
    const config = options.preset.value?.config ?? {};
    const key = CONFIG_KEYS[options.mode];
    return config[key] ?? config;
  };

  const end = () =>
    run("end", false, keys.endFailed, async () => {
      const s = needSession("operationPanel.common.noRoundToEnd");
      const key = endKey(s.id, s.currentRound);
      marked.add(key);
      let settled = false;
      try {
        await options.beforeEnd?.();
        // The runtime settles the round first: the record the vendor keeps
        // is the ended round's, with every gift the end still counted.
        const ended = await runtimeStep("end", keys.endRuntime);
        settled = true;
        const record = roundRecordOf(options.mode, ended.snapshot ?? store.runtimeSnapshot, modeConfig());
        const answer = await sessionsApi.endCurrent(caller(), s.id, record);
        if (!answer.success || !answer.data) fail(answer.error || t("operationPanel.common.endCurrentRoundFailed"));
        setSession(applyRoundAnswer(s, answer.data));
      } catch (error) {
        marked.delete(key);
        // The round has ended here but not at the vendor: the automatic end
        // posts its record until the vendor takes it.
        if (settled) autoEndIfDue(1);
        throw error;
      }
      if (options.endedKey !== null) toasts.show("success", t("success"), t(options.endedKey ?? "operationPanel.common.currentRoundEnded"));
    });

  // The runtime ended the round on time-out: the vendor's round is ended
  // with its record once. A failed post is retried a few times and then left
  // unmarked, so that the next snapshot tries again; the vendor's round never
  // stays running without a record because one post failed.
  function autoEnd(key: string, s: Session, attempt = 0) {
    inFlight.add(key);
    const before = attempt === 0 && options.beforeEnd ? options.beforeEnd().catch(() => undefined) : Promise.resolve();
    void before.then(() => sessionsApi.endCurrent(caller(), s.id, roundRecordOf(options.mode, store.runtimeSnapshot, modeConfig()))).then((answer) => {
      const current = ownSession.value;
      if (answer.success && answer.data) {
        inFlight.delete(key);
        marked.add(key);
        if (current && current.id === s.id && current.currentRound === s.currentRound) setSession(applyRoundAnswer(current, answer.data));
        return;
      }
      console.warn("[operations] automatic round end failed", key, answer.error);
      logWrite("warn", "operations", "automatic round end failed", { key, attempt, error: answer.error ?? null });
      const still = current && current.id === s.id && current.currentRound === s.currentRound && !marked.has(key);
      if (!still || attempt >= AUTO_END_RETRY_MS.length) {
        inFlight.delete(key);
        return;
      }
      const id = timers.setTimeout(() => {
        retryTimers.delete(id);
        if (marked.has(key)) return void inFlight.delete(key);
        autoEnd(key, s, attempt + 1);
      }, AUTO_END_RETRY_MS[attempt]);
      retryTimers.add(id);
    });
  }

  /// Ends the vendor's round when the runtime has ended it and nothing else
  /// is ending it; `attempt` 1 and up skips the hook a first end runs.
  function autoEndIfDue(attempt = 0) {
    const s = ownSession.value;
    const key = autoEndKey({ session: s, status: status.value, snapshot: snapshot.value, marked, inFlight, pendingNext: pendingNext.value });
    if (key && s) autoEnd(key, s, attempt);
  }

  watch([status, ownSession, snapshot], () => {
    const s = ownSession.value;
    const next = pendingNext.value;
    if (next && (!s || s.id !== next.sessionId)) pendingNext.value = null;
    else if (next && snapshot.value && Number(snapshot.value.currentRound) === next.round && status.value !== "ended")
      pendingNext.value = null;
    autoEndIfDue();
  });

  onScopeDispose(() => {
    for (const id of retryTimers) timers.clearTimeout(id);
    retryTimers.clear();
  });

  return {
    operation,
    session: ownSession,
    snapshot,
    status,
    prepared,
    caller,
    prepare,
    start,
    pause,
    resume,
    end,
    configure,
    modeConfig,
  };
}

/// What useRoundLifeCycle gives a panel, for the composables it hands parts to.
export type RoundLifeCycle = ReturnType<typeof useRoundLifeCycle>;
