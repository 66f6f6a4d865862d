// The PK revive: a second round for a defender who lost a long win streak,
// played inside the normal round. The host sets it up in a dialog, the
// vendor's session keeps its steps (config, start, pause, resume, end) and
// the runtime plays it; a revive the runtime paused when its countdown ran
// out is paused on the vendor's side too, and its end is kept there once.
// The host's steps run as the round life cycle's do: one operation at a
// time, a failed step shown with its own text. The steps posted in the
// background belong to their revive round: an answer counts for that round
// only, and a refusal is reported with its step.
import { computed, ref, watch, type Ref } from "vue";
import { logWrite } from "../../../api/native";
import { sessionsApi } from "../../../api/sessions";
import type { RuntimePkRoundRecord, RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import { t } from "../../../i18n";
import { useToasts } from "../../../stores/toasts";
import { clock } from "../shared/mode_rules";
import { runtimeCall, type RoundLifeCycle } from "../shared/use_round_life_cycle";
import { fail, runOperation } from "../shared/steps";
import { normalizeDelayRules, reviveResultOf, reviveTarget, tierScore, type PkRoster } from "./pk_roster";
import type { DelayRule } from "../../mode_configs/pk_config";
import type { PkConfig, Stored } from "../../../domain/mode_configs";

export interface PkReviveOptions {
  /// The session and the vendor's caller of the panel's round life cycle.
  cycle: Pick<RoundLifeCycle, "session" | "caller">;
  /// The runtime's PK state the panel shows.
  pk: Readonly<Ref<NonNullable<RuntimeSnapshot["pk"]> | null>>;
  /// The preset's PK configuration (its `revive` part), each field read with a default.
  config: Readonly<Ref<Stored<PkConfig>>>;
  currentRound: Readonly<Ref<number>>;
  /// True while any step of the panel runs; `busy` names the panel's own.
  locked: Readonly<Ref<boolean>>;
  busy: Ref<string | null>;
  roster: Readonly<Ref<PkRoster>>;
  nameOf: (id: string | null | undefined) => string;
  liveStreak: Readonly<Ref<number>>;
  shownRecord: Readonly<Ref<RuntimePkRoundRecord | null>>;
  /// Loads the revive records again after a revive was set up or ended.
  loadRecords: () => Promise<void>;
}

export function usePkRevive(options: PkReviveOptions) {
  const { cycle, pk, config, currentRound, locked, busy, roster, nameOf, liveStreak, shownRecord } = options;
  const loadReviveRecords = options.loadRecords;
  const toasts = useToasts();

  const reviveConfig = computed(() => ({
    enabled: config.value.revive?.enabled === true,
    requiredWinStreak: Number(config.value.revive?.requiredWinStreak) || 10,
    countdownSeconds: Number(config.value.revive?.countdownSeconds) || 60,
    delayRules: normalizeDelayRules(config.value.revive?.delayRules),
    autoPauseOnTimeout: config.value.revive?.autoPauseOnTimeout === true,
  }));
  async function closeRevive(): Promise<boolean> {
    const revive = pk.value?.revive;
    if (!revive?.roundId || revive.phase === "idle" || revive.phase === "available") return true;
    if (revive.phase !== "ended") {
      const reply = await runtimeCall("finishRevive");
      if (!reply.success) {
        toasts.show("error", t("error"), reply.error || t("operationPanel.pk.endReviveFailed"));
        return false;
      }
    }
    if (!(await syncReviveEnd())) {
      toasts.show("error", t("error"), t("operationPanel.pk.updateReviveResultFailed"));
      return false;
    }
    return true;
  }
  const revive = computed(() => pk.value?.revive ?? null);
  const phase = computed(() => revive.value?.phase ?? "idle");
  const reviveActive = computed(() => ["configured", "prepared", "running", "paused"].includes(phase.value));
  const reviveOffered = computed(() => reviveConfig.value.enabled && (revive.value?.available === true || phase.value === "available" || reviveActive.value));
  const reviveViewKept = ref(false);
  const reviveView = computed(() => reviveActive.value || (phase.value === "ended" && reviveViewKept.value));
  watch(phase, (now, before) => {
    if (["configured", "prepared", "running", "paused"].includes(now) && !["configured", "prepared", "running", "paused"].includes(before ?? ""))
      reviveViewKept.value = true;
    if (now === "idle" || now === "available") reviveViewKept.value = false;
  });
  const settingsOpen = ref(false);
  const form = ref({ countdownSeconds: 60, targetScore: 2, multiplier: 2 as number | null, continueWinStreak: true, delayRules: [] as DelayRule[] });
  const attackerNow = computed(() => Number(shownRecord.value?.attackerScore ?? pk.value?.attackerScore) || 0);
  function openSettings() {
    const r = revive.value;
    if (r && (r.phase === "configured" || r.phase === "prepared")) {
      form.value = { countdownSeconds: r.countdownSeconds, targetScore: r.targetScore, multiplier: null, continueWinStreak: r.continueWinStreak,
        delayRules: normalizeDelayRules(r.configSnapshot?.delayRules) };
    } else {
      form.value = { countdownSeconds: reviveConfig.value.countdownSeconds, targetScore: reviveTarget(attackerNow.value, 2), multiplier: 2,
        continueWinStreak: true, delayRules: [...reviveConfig.value.delayRules] };
    }
    settingsOpen.value = true;
  }
  // Offered once per round by itself, while neither the dialog nor the view shows.
  const offeredFor = new Set<string>();
  watch(
    () => [phase.value, cycle.session.value?.id, currentRound.value] as const,
    ([now, sessionId, round]) => {
      const key = `${sessionId}:${round}`;
      if (now !== "available" || !reviveConfig.value.enabled || settingsOpen.value || reviveView.value || offeredFor.has(key)) return;
      offeredFor.add(key);
      openSettings();
    },
  );
  function chooseMultiplier(m: number) {
    form.value.multiplier = m;
    form.value.targetScore = reviveTarget(attackerNow.value, m);
  }
  const revivePrompt = computed(() =>
    t("operationPanel.pk.revivePrompt", { name: revive.value?.anchorName || nameOf(roster.value.defenderId), streak: Math.max(0, revive.value?.previousWinStreak ?? liveStreak.value) }),
  );
  const reviveSetUp = computed(() => Boolean(revive.value?.roundId) && (phase.value === "configured" || phase.value === "prepared"));

  function reviveBody(extra: Record<string, unknown> = {}) {
    const r = revive.value;
    return {
      anchorId: r?.anchorId ?? roster.value.defenderId,
      anchorName: r?.anchorName || nameOf(r?.anchorId ?? roster.value.defenderId),
      targetScore: Math.max(1, Math.floor(form.value.targetScore)),
      score: 0,
      continueWinStreak: form.value.continueWinStreak,
      triggeredByNormalRoundNumber: r?.triggeredByNormalRoundNumber ?? null,
      configSnapshot: {
        enabled: reviveConfig.value.enabled,
        requiredWinStreak: reviveConfig.value.requiredWinStreak,
        countdownSeconds: Math.max(1, Math.floor(form.value.countdownSeconds) || reviveConfig.value.countdownSeconds),
        delayRules: normalizeDelayRules(form.value.delayRules),
      },
      delayTriggers: [],
      ...extra,
    };
  }
  // A revive round created for this session and round but not yet set up in the runtime.
  let createdRevive: { sessionId: string; trigger: number | null; roundId: string; roundNumber: number } | null = null;
  async function reviveOperation(name: string, body: () => Promise<void>) {
    if (locked.value) return;
    await runOperation(busy, name, body, (text) => toasts.show("error", t("error"), text || t("operationPanel.common.operationFailed")));
  }

  // A revive round of a session: the background steps posted for it are
  // kept under this key, so an answer that settles after a new revive round
  // began stands for its own round only.
  const roundKey = (sessionId: string, roundId: string) => `${sessionId}/${roundId}`;
  const shownKey = () => {
    const s = cycle.session.value;
    const id = revive.value?.roundId;
    return s && id ? roundKey(s.id, id) : null;
  };
  function reportRefused(step: "pause" | "end", sessionId: string, roundId: string, error: string | undefined) {
    logWrite("warn", "operations", "[PKOperationPanel] revive step refused", { step, sessionId, roundId, error: error ?? null });
  }
  async function prepareRevive(roundId: string, roundNumber: number) {
    const body = reviveBody();
    const reply = await runtimeCall("prepareRevive", {
      roundId,
      roundNumber,
      targetScore: body.targetScore,
      countdownSeconds: body.configSnapshot.countdownSeconds,
      continueWinStreak: body.continueWinStreak,
      delayRules: body.configSnapshot.delayRules.map((r) => ({ ...r })),
      autoPauseOnTimeout: reviveConfig.value.autoPauseOnTimeout,
    });
    if (!reply.success) fail(reply.error || t("operationPanel.pk.revivePrepareFailed"));
  }
  const startRevive = () =>
    reviveOperation("revive-prepare", async () => {
      const s = cycle.session.value ?? fail(t("operationPanel.pk.noSessionForRevive"));
      const trigger = revive.value?.triggeredByNormalRoundNumber ?? null;
      let made = createdRevive && createdRevive.sessionId === s.id && createdRevive.trigger === trigger ? createdRevive : null;
      if (made) {
        const saved = await sessionsApi.reviveStep(cycle.caller(), s.id, made.roundId, "config", reviveBody());
        if (!saved.success) fail(saved.error || t("operationPanel.pk.createReviveRoundFailed"));
      } else {
        const created = await sessionsApi.createRevive(cycle.caller(), s.id, reviveBody());
        if (!created.success || !created.data?.roundId) fail(created.error || t("operationPanel.pk.createReviveRoundFailed"));
        made = { sessionId: s.id, trigger, roundId: String(created.data!.roundId), roundNumber: Number(created.data!.roundNumber) || currentRound.value };
        createdRevive = made;
      }
      await prepareRevive(made.roundId, made.roundNumber);
      createdRevive = null;
      settingsOpen.value = false;
      reviveViewKept.value = true;
      void loadReviveRecords();
    });
  const saveReviveConfig = () =>
    reviveOperation("revive-config", async () => {
      const s = cycle.session.value;
      const r = revive.value;
      if (!s || !r?.roundId) fail(t("operationPanel.pk.missingReviveRound"));
      const saved = await sessionsApi.reviveStep(cycle.caller(), s!.id, r!.roundId!, "config", reviveBody({ score: r!.score, delayTriggers: r!.delayTriggers }));
      if (!saved.success) fail(saved.error || t("operationPanel.pk.saveReviveConfigFailed"));
      await prepareRevive(r!.roundId!, r!.roundNumber ?? currentRound.value);
      settingsOpen.value = false;
      toasts.show("success", t("success"), t("operationPanel.pk.reviveConfigSaved"));
    });
  const readyRevive = () =>
    reviveOperation("revive-ready", async () => {
      const reply = await runtimeCall("readyRevive");
      if (!reply.success) fail(reply.error || t("operationPanel.pk.revivePrepareFailed"));
    });
  const reviveMain = () => {
    const r = revive.value;
    const s = cycle.session.value;
    if (!r?.roundId || !s) return;
    const id = r.roundId;
    if (r.phase === "running")
      return reviveOperation("revive-pause", async () => {
        const answer = await sessionsApi.reviveStep(cycle.caller(), s.id, id, "pause");
        if (!answer.success) fail(answer.error || t("operationPanel.common.pauseRuntimeFailed"));
        const reply = await runtimeCall("pauseRevive");
        if (!reply.success) fail(reply.error || t("operationPanel.common.pauseRuntimeFailed"));
      });
    if (r.phase === "paused")
      return reviveOperation("revive-resume", async () => {
        const zeroPause = zeroPauses.get(roundKey(s.id, id));
        if (zeroPause && !(await zeroPause)) {
          const paused = await sessionsApi.reviveStep(cycle.caller(), s.id, id, "pause");
          if (!paused.success) fail(paused.error || t("operationPanel.common.pauseRuntimeFailed"));
        }
        const answer = await sessionsApi.reviveStep(cycle.caller(), s.id, id, "resume");
        if (!answer.success) fail(answer.error || t("operationPanel.common.resumeRuntimeFailed"));
        const reply = await runtimeCall("resumeRevive");
        if (!reply.success) fail(reply.error || t("operationPanel.common.resumeRuntimeFailed"));
      });
    return reviveOperation("revive-start", async () => {
      const answer = await sessionsApi.reviveStep(cycle.caller(), s.id, id, "start");
      if (!answer.success) fail(answer.error || t("operationPanel.pk.startReviveRoundFailed"));
      const reply = await runtimeCall("startRevive");
      if (!reply.success) fail(reply.error || t("operationPanel.pk.startReviveFailed"));
    });
  };
  // A revive the runtime paused when its countdown ran out is paused on the
  // vendor's side too, once per revive round; a refused pause is posted
  // again before the revive resumes.
  const revivePausedAtZero = computed(() => phase.value === "paused" && (Number(revive.value?.remainingSeconds) || 0) <= 0);
  const zeroPauses = new Map<string, Promise<boolean>>();
  watch(revivePausedAtZero, (atZero) => {
    const r = revive.value;
    const s = cycle.session.value;
    if (!atZero || !r?.roundId || !s) return;
    const key = roundKey(s.id, r.roundId);
    if (zeroPauses.has(key)) return;
    const id = r.roundId;
    const posted = sessionsApi.reviveStep(cycle.caller(), s.id, id, "pause").then(
      (answer) => {
        if (!answer.success) reportRefused("pause", s.id, id, answer.error);
        return answer.success;
      },
      () => false,
    );
    zeroPauses.set(key, posted);
  });
  // The runtime decides the result from the score and the target when it is
  // not given one.
  const finishRevive = () =>
    reviveOperation("revive-finish", async () => {
      const reply = await runtimeCall("finishRevive");
      if (!reply.success) fail(reply.error || t("operationPanel.pk.endReviveFailed"));
    });
  const reviveMainLabel = computed(() =>
    phase.value === "running" ? t("operationPanel.common.pause") : phase.value === "paused" ? t("operationPanel.common.resume") : t("operationPanel.pk.startRevive"),
  );
  const readyLabel = computed(() =>
    phase.value === "prepared" ? t("operationPanel.pk.waiting") : phase.value === "running" || phase.value === "ended" ? t("operationPanel.pk.startedStatus") : t("operationPanel.pk.prepare"),
  );
  const reviveStatus = computed(() => {
    const r = revive.value;
    if (phase.value === "running") return t("operationPanel.pk.reviveRunning");
    if (phase.value === "paused") return t("operationPanel.common.paused");
    if (phase.value === "prepared") return t("operationPanel.common.pendingStart");
    if (phase.value === "configured") return t("operationPanel.pk.configured");
    if (r?.result === "success") return t("operationPanel.pk.reviveSuccess");
    if (r?.result === "failed") return t("operationPanel.pk.reviveFailed");
    if (r?.result === "cancelled") return t("operationPanel.pk.cancelled");
    return t("operationPanel.pk.pendingConfig");
  });
  const reviveClock = computed(() => {
    if (phase.value === "prepared") return t("operationPanel.common.standby");
    const r = revive.value;
    return clock(Math.max(0, Number(r?.remainingSeconds ?? r?.countdownSeconds) || 0));
  });
  const tiers = computed(() =>
    (revive.value?.configSnapshot?.delayRules ?? [])
      .filter((rule) => rule.triggerPercent > 0)
      .map((rule, i) => ({
        key: `${rule.triggerPercent}:${i}`,
        text: t("operationPanel.pk.reviveBonusTier", { index: i + 1, score: tierScore(revive.value?.targetScore ?? 0, rule.triggerPercent), seconds: rule.delaySeconds }),
        reached: (revive.value?.delayTriggers ?? []).some((d) => d.triggerPercent === rule.triggerPercent),
      })),
  );

  // The end of a revive, kept on the vendor's side once per revive round; a
  // post in flight is shared by the callers of its own round only.
  const endedRevives = new Set<string>();
  const endsInFlight = new Map<string, Promise<boolean>>();
  async function syncReviveEnd(): Promise<boolean> {
    const r = revive.value;
    const s = cycle.session.value;
    if (!r || r.phase !== "ended" || !r.roundId || !s) return true;
    const key = roundKey(s.id, r.roundId);
    if (endedRevives.has(key)) return true;
    const inFlight = endsInFlight.get(key);
    if (inFlight) return inFlight;
    const id = r.roundId;
    const posted = (async () => {
      const answer = await sessionsApi.reviveStep(cycle.caller(), s.id, id, "end", {
        anchorId: r.anchorId ?? roster.value.defenderId,
        anchorName: r.anchorName,
        targetScore: r.targetScore,
        score: r.score,
        continueWinStreak: r.continueWinStreak,
        triggeredByNormalRoundNumber: r.triggeredByNormalRoundNumber,
        configSnapshot: r.configSnapshot,
        delayTriggers: r.delayTriggers,
        result: reviveResultOf(r),
      });
      // An end the vendor already holds counts as kept. The records are
      // loaded again while this revive round is still the one shown.
      if (answer.success || /already ended/i.test(String(answer.error ?? ""))) {
        endedRevives.add(key);
        if (shownKey() === key) void loadReviveRecords();
        return true;
      }
      reportRefused("end", s.id, id, answer.error);
      return false;
    })().finally(() => endsInFlight.delete(key));
    endsInFlight.set(key, posted);
    return posted;
  }
  watch(() => [revive.value?.roundId, phase.value, revive.value?.endedAt, revive.value?.result], () => void syncReviveEnd());

  return {
    reviveConfig,
    revive,
    phase,
    reviveActive,
    reviveOffered,
    reviveView,
    reviveViewKept,
    settingsOpen,
    form,
    attackerNow,
    openSettings,
    chooseMultiplier,
    revivePrompt,
    reviveSetUp,
    startRevive,
    saveReviveConfig,
    readyRevive,
    reviveMain,
    revivePausedAtZero,
    finishRevive,
    reviveMainLabel,
    readyLabel,
    reviveStatus,
    reviveClock,
    tiers,
    syncReviveEnd,
    closeRevive,
  };
}
