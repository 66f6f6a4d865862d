// The session's gift timeline as the panel shows it: the rounds the review
// chooses from, the paged records with the current round's live details
// folded in, the filters, the footer's totals and the review selector.
import { computed, onBeforeUnmount, ref, shallowRef, watch, type Ref } from "vue";
import { logWrite } from "../../../api/native";
import { sessionsApi } from "../../../api/sessions";
import type { RuntimeSnapshot, StickerGiftDetail } from "../../../bridge/runtime_snapshot";
import { isRecord } from "../../../domain/sub_records";
import type { Session } from "../../../domain/session";
import { t } from "../../../i18n";
import { useAppStore } from "../../../stores/app";
import { Generation } from "../shared/lifecycle";
import type { RoundLifeCycle } from "../shared/use_round_life_cycle";
import { createGiftTimeline } from "./sticker_timeline";
import {
  detailOfLive,
  detailOfRecord,
  isBound,
  passes,
  timelineGroups,
  type RowFilter,
  type StickerAnchor,
  type StickerDetail,
  type TimelineGroup,
} from "./sticker_view";
import type { TimelineGroupView } from "./StickerGiftTimeline.vue";

type Obj = Record<string, unknown>;

export interface StickerTimelineOptions {
  /// The vendor's caller of the panel's round life cycle.
  cycle: Pick<RoundLifeCycle, "caller">;
  /// The session the timeline reads: the open one, else the preset's ended one.
  timelineSession: Readonly<Ref<Session | null>>;
  snap: Readonly<Ref<RuntimeSnapshot | null>>;
  status: RoundLifeCycle["status"];
  anchors: Readonly<Ref<StickerAnchor[]>>;
  texts: () => { unknownUser: string; giftFallback: string };
  fail: (text: string) => void;
}

export function useStickerTimeline(options: StickerTimelineOptions) {
  const { cycle, timelineSession, snap, status, anchors, texts, fail } = options;
  const store = useAppStore();
  // The session's rounds (the review's choices, numbers and times).
  const serverRounds = shallowRef<Obj[]>([]);
  const roundsGeneration = new Generation();
  watch(
    () => [timelineSession.value?.id, timelineSession.value?.currentRound, timelineSession.value?.currentRoundStatus],
    async () => {
      const s = timelineSession.value;
      const n = roundsGeneration.next();
      if (!s) return void (serverRounds.value = []);
      const answer = await sessionsApi.rounds(cycle.caller(), s.id);
      if (roundsGeneration.isCurrent(n) && answer.success && Array.isArray(answer.data)) serverRounds.value = answer.data.filter(isRecord);
    },
    { immediate: true },
  );
  const roundList = computed(() =>
    serverRounds.value.map((r) => ({
      id: String(r.id ?? ""),
      roundNumber: typeof r.roundNumber === "number" ? r.roundNumber : null,
      startTime: typeof r.startTime === "number" ? r.startTime : null,
      endTime: typeof r.endTime === "number" ? r.endTime : null,
      detailJson: r.detailJson,
    })),
  );

  // The gift timeline.
  const timeline = createGiftTimeline(
    (sessionId, q) => sessionsApi.giftTimeline(cycle.caller(), sessionId, q),
    undefined,
    (message, data) => logWrite("warn", "operations", message, data ?? null),
  );
  const giftFilter = ref<RowFilter["gift"]>("all");
  const anchorFilter = ref<string | null>(null);
  const giftIdFilter = ref<string | null>(null);
  const searchKeyword = ref("");
  const selectedKey = ref<string | null>(null);
  const reviewRoundId = ref<string | null>(null);
  const reviewing = computed(() => reviewRoundId.value !== null);
  watch([() => timelineSession.value?.id, giftFilter], ([id]) => void timeline.load(id ?? null, giftFilter.value), { immediate: true });
  watch(() => timelineSession.value?.id, () => (reviewRoundId.value = null));
  // Events come in batches: any gift among the new ones refreshes the timeline.
  watch(
    () => store.runtimeEvents,
    (events, before) => {
      const seen = before?.[0];
      for (const event of events) {
        if (event === seen) break;
        if ((event as Obj).eventType === "GIFT_RECEIVED") return timeline.requestRefresh();
      }
    },
  );
  watch(() => [timelineSession.value?.currentRound, status.value], () => timeline.requestRefresh());
  timeline.startPolling(() => timelineSession.value?.status === "running" && !reviewing.value);
  onBeforeUnmount(() => timeline.dispose());

  const currentRoundNumber = computed(() => timelineSession.value?.currentRound ?? null);
  const currentRoundId = computed(() => {
    const n = currentRoundNumber.value;
    return timeline.state.value.summary?.rounds.find((r) => r.roundNumber === n)?.roundId ?? timelineSession.value?.currentRoundId ?? null;
  });
  const liveDetails = computed<StickerGiftDetail[]>(() => (snap.value?.sticker?.currentRoundGiftDetails ?? []) as StickerGiftDetail[]);
  // Without live details (or without a timeline) the current round's records stand in.
  const roundRecords = shallowRef<Obj[]>([]);
  const roundRecordsGeneration = new Generation();
  async function loadRoundRecords(roundId: string | null) {
    const s = timelineSession.value;
    const n = roundRecordsGeneration.next();
    if (!s || !roundId) return void (roundRecords.value = []);
    const answer = await sessionsApi.roundGifts(cycle.caller(), s.id, roundId);
    if (roundRecordsGeneration.isCurrent(n) && answer.success && Array.isArray(answer.data)) roundRecords.value = answer.data.filter(isRecord);
  }
  watch(
    () => [currentRoundId.value, liveDetails.value.length === 0, timeline.state.value.status],
    () => void ((liveDetails.value.length === 0 || timeline.state.value.status === "unavailable") && loadRoundRecords(currentRoundId.value)),
    { immediate: true },
  );
  const reviewRecords = shallowRef<Obj[]>([]);
  const reviewGeneration = new Generation();
  watch(reviewRoundId, async (id) => {
    const s = timelineSession.value;
    const n = reviewGeneration.next();
    reviewRecords.value = [];
    giftIdFilter.value = null;
    if (!id || !s) return;
    const answer = await sessionsApi.roundGifts(cycle.caller(), s.id, id);
    if (!reviewGeneration.isCurrent(n)) return;
    if (answer.success && Array.isArray(answer.data)) reviewRecords.value = answer.data.filter(isRecord);
    else fail(answer.error || t("operationPanel.sticker.giftRecordsLoadFailed"));
  });

  const records = computed(() => timeline.state.value.records.map((r) => detailOfRecord(r, anchors.value, texts())));
  const liveRows = computed(() => {
    const own = liveDetails.value.map((d) => detailOfLive(d, anchors.value));
    if (own.length && timeline.state.value.status !== "unavailable") return own;
    const stored = roundRecords.value.map((r) => detailOfRecord(r, anchors.value, texts()));
    return own.length ? own : timeline.state.value.status === "unavailable" ? stored : [];
  });
  const filter = computed<RowFilter>(() => ({ gift: giftFilter.value, anchorId: anchorFilter.value, giftId: giftIdFilter.value, search: searchKeyword.value }));
  const reviewDetails = computed(() => reviewRecords.value.map((r) => detailOfRecord(r, anchors.value, texts())));
  const groups = computed<TimelineGroup[]>(() => {
    if (reviewing.value) {
      const round = roundList.value.find((r) => r.id === reviewRoundId.value);
      const rows = reviewDetails.value.filter((d) => passes(d, filter.value)).map((d) => ({ key: `record:${d.recordId ?? d.messageId}`, detail: d, outside: false, clickable: false }));
      return rows.length
        ? [{ key: `round:${reviewRoundId.value}`, roundId: reviewRoundId.value, roundNumber: round?.roundNumber ?? null, current: false, outside: false, running: false,
            startTime: round?.startTime ?? null, endTime: round?.endTime ?? null, giftCount: rows.length, votes: Math.round(rows.reduce((s, r) => s + r.detail.votes, 0)), rows }]
        : [];
    }
    return timelineGroups({
      records: records.value,
      live: liveRows.value,
      summary: timeline.state.value.summary,
      hasMore: timeline.state.value.hasMore,
      currentRoundId: currentRoundId.value,
      currentRoundNumber: currentRoundNumber.value,
      currentRunning: status.value === "running",
      rounds: roundList.value,
      filter: filter.value,
    });
  });
  const rowTitle = (d: StickerDetail) =>
    t(
      d.sourceType === "anchor_exclusive"
        ? "operationPanel.sticker.exclusiveGift"
        : d.sourceType === "gameplay"
          ? "operationPanel.sticker.gameplayGift"
          : d.bindType === "manual"
            ? "operationPanel.sticker.manualBind"
            : d.bindType === "single"
              ? "operationPanel.sticker.singleAssign"
              : d.bindType === "auto"
                ? "operationPanel.sticker.autoBind"
                : "operationPanel.sticker.unbound",
    );
  const groupViews = computed<TimelineGroupView[]>(() =>
    groups.value.map((g) => ({
      ...g,
      rows: g.rows.map((r) => ({
        key: r.key,
        userName: r.detail.userName,
        userId: r.detail.userId,
        senderTiktokId: r.detail.senderTiktokId,
        level: r.detail.level,
        bound: isBound(r.detail),
        anchorName: r.detail.anchorName,
        giftName: r.detail.giftName,
        giftIcon: r.detail.giftIcon,
        quantity: r.detail.quantity,
        unitPrice: r.detail.unitPrice,
        votes: r.detail.votes,
        pending: r.detail.pending,
        gameplay: r.detail.sourceType === "gameplay",
        outside: r.outside,
        clickable: r.clickable && !reviewing.value,
        title: rowTitle(r.detail),
      })),
    })),
  );
  const shownRows = computed(() => groups.value.flatMap((g) => g.rows));
  const giftChoices = computed(() => {
    const seen = new Map<string, string>();
    for (const d of reviewing.value ? reviewDetails.value : [...liveRows.value, ...records.value]) if (!seen.has(d.giftId)) seen.set(d.giftId, d.giftName);
    return [...seen].map(([id, name]) => ({ id, name }));
  });
  const footer = computed(() => {
    const rows = shownRows.value;
    const summary = timeline.state.value.summary;
    if (reviewing.value || !summary) return { count: rows.length, votes: Math.round(rows.reduce((s, r) => s + r.detail.votes, 0)) };
    const stored = records.value;
    const extra = liveRows.value.filter((l) => !stored.some((r) => r.roundId === currentRoundId.value && (r.messageId === l.messageId || r.msgId === l.messageId)) && (timeline.state.value.hasMore ? l.pending : true));
    return { count: summary.totalCount + extra.length, votes: summary.totalVotes + Math.round(extra.reduce((s, d) => s + d.votes, 0)) };
  });
  async function loadMore() {
    if (reviewing.value) return;
    const error = await timeline.loadMore();
    if (error !== null) fail(t("operationPanel.sticker.giftRecordsLoadFailed"));
  }
  // A selection whose row went away is cleared.
  watch(shownRows, (rows) => {
    if (selectedKey.value && !rows.some((r) => r.key === selectedKey.value)) selectedKey.value = null;
  });
  const autoScroll = ref(true);
  let autoScrollBefore = true;
  watch(reviewing, (on) => {
    if (on) {
      autoScrollBefore = autoScroll.value;
      autoScroll.value = false;
    } else autoScroll.value = autoScrollBefore;
  });

  // The review selector: the current round and every earlier one, newest first.
  const reviewChoices = computed(() =>
    roundList.value.filter((r) => (r.roundNumber ?? 0) > 0 && r.id !== currentRoundId.value).sort((a, b) => (b.roundNumber ?? 0) - (a.roundNumber ?? 0)),
  );
  const reviewIndex = computed(() => reviewChoices.value.findIndex((r) => r.id === reviewRoundId.value));
  function stepReview(delta: number) {
    const list = [null, ...reviewChoices.value.map((r) => r.id)];
    const at = list.indexOf(reviewRoundId.value);
    const next = list[Math.min(list.length - 1, Math.max(0, at + delta))];
    reviewRoundId.value = next ?? null;
  }


  return {
    serverRounds, roundList, timeline, giftFilter, anchorFilter, giftIdFilter, searchKeyword, selectedKey, reviewRoundId, reviewing,
    currentRoundNumber, currentRoundId, liveDetails, loadRoundRecords, records, liveRows, filter, reviewDetails, groups, groupViews,
    shownRows, giftChoices, footer, loadMore, autoScroll, reviewChoices, reviewIndex, stepReview,
  };
}

/// What useStickerTimeline gives the panel, for the composables it hands parts to.
export type StickerTimeline = ReturnType<typeof useStickerTimeline>;
