// The sticker panel's gift timeline of a session: the first page, more
// pages on request, refreshes of the newest records (debounced after gifts
// and assignments, and on a poll while the session runs), and optimistic
// patches that older answers do not overwrite. Timers and the page request
// are parameters, so tests drive them.
import { shallowRef } from "vue";
import { realTimers, type Timers } from "../shared/timers";

export const FIRST_PAGE = 100;
export const REFRESH_PAGE = 200;
export const REFRESH_PAGES = 5;
export const REFRESH_WINDOW_MS = 10_000;
export const REFRESH_DEBOUNCE_MS = 1200;
export const POLL_MS = 15_000;

export type TimelineRecord = Record<string, unknown> & { id: string };
export interface TimelineRound {
  roundId: string;
  roundNumber: number | null;
  status: string;
  startTime: number | null;
  endTime: number | null;
  giftCount: number;
  votes: number;
}
export interface TimelineSummary {
  totalCount: number;
  totalVotes: number;
  rounds: TimelineRound[];
  outside: { giftCount: number; votes: number };
}
export interface TimelinePage {
  items: TimelineRecord[];
  nextCursor: string | null;
  hasMore: boolean;
  summary: TimelineSummary | null;
}
export type TimelineStatus = "idle" | "loading" | "ready" | "unavailable";
export interface TimelineState {
  records: TimelineRecord[];
  cursor: string | null;
  hasMore: boolean;
  summary: TimelineSummary | null;
  status: TimelineStatus;
}

export interface PageQuery {
  cursor?: string | null;
  since?: number | null;
  limit: number;
  filter: string;
}
export type FetchPage = (sessionId: string, q: PageQuery) => Promise<{ success: boolean; data?: unknown; error?: string }>;

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Number(v) || 0);
export const createdAtOf = (r: Record<string, unknown>) => num(r.createdAt);
const idCollator = new Intl.Collator("en", { numeric: true });

/// Newest first: by creation time, then by id, both descending.
export function sortRecords(list: TimelineRecord[]): TimelineRecord[] {
  return [...list].sort((a, b) => createdAtOf(b) - createdAtOf(a) || idCollator.compare(b.id, a.id));
}

/// `into` with `items` merged by record id: a record is replaced only when
/// a field differs, so unchanged rows keep their identity.
export function mergeRecords(into: TimelineRecord[], items: TimelineRecord[]): TimelineRecord[] {
  const byId = new Map(into.map((r) => [r.id, r]));
  let changed = false;
  for (const item of items) {
    const old = byId.get(item.id);
    if (old && JSON.stringify(old) === JSON.stringify(item)) continue;
    byId.set(item.id, item);
    changed = true;
  }
  return changed ? sortRecords([...byId.values()]) : into;
}

function summaryOf(d: Record<string, unknown>): TimelineSummary | null {
  if (d.totalCount === undefined && d.rounds === undefined) return null;
  const outside = (d.outside ?? {}) as Record<string, unknown>;
  return {
    totalCount: num(d.totalCount),
    totalVotes: num(d.totalVotes),
    rounds: (Array.isArray(d.rounds) ? d.rounds : []).map((r: Record<string, unknown>) => ({
      roundId: String(r?.roundId ?? ""),
      roundNumber: typeof r?.roundNumber === "number" ? r.roundNumber : null,
      status: String(r?.status ?? ""),
      startTime: typeof r?.startTime === "number" ? r.startTime : null,
      endTime: typeof r?.endTime === "number" ? r.endTime : null,
      giftCount: num(r?.giftCount),
      votes: num(r?.votes),
    })),
    outside: { giftCount: num(outside.giftCount), votes: num(outside.votes) },
  };
}

/// A timeline answer as the panel reads it; null when it is not one.
export function readPage(data: unknown): TimelinePage | null {
  if (!data || typeof data !== "object") return null;
  const d = data as Record<string, unknown>;
  const items = (Array.isArray(d.items) ? d.items : [])
    .filter((r): r is Record<string, unknown> => Boolean(r) && typeof r === "object" && r.id !== undefined && r.id !== null)
    .map((r) => ({ ...r, id: String(r.id) }));
  const nextCursor = typeof d.nextCursor === "string" && d.nextCursor ? d.nextCursor : null;
  return { items, nextCursor, hasMore: Boolean(d.hasMore) && nextCursor !== null, summary: summaryOf(d) };
}

interface Patch {
  /// Answers requested up to this number were asked for before the patch.
  before: number;
  ids: Set<string>;
  fields: Record<string, unknown>;
  previous: Map<string, Record<string, unknown>>;
}

export function createGiftTimeline(fetchPage: FetchPage, timers: Timers = realTimers, log: (message: string, data?: unknown) => void = () => {}) {
  const state = shallowRef<TimelineState>({ records: [], cursor: null, hasMore: false, summary: null, status: "idle" });
  const loadingMore = shallowRef(false);
  let sessionId: string | null = null;
  let filter = "all";
  let generation = 0;
  let requests = 0;
  let summarySeq = 0;
  let patches: Patch[] = [];
  let refreshing = false;
  let refreshQueued = false;
  let refreshAfterLoad = false;
  let debounce: unknown = null;
  let poll: unknown = null;

  const set = (patch: Partial<TimelineState>) => (state.value = { ...state.value, ...patch });

  function patched(items: TimelineRecord[], seq: number): TimelineRecord[] {
    const live = patches.filter((p) => seq <= p.before);
    if (!live.length) return items;
    return items.map((r) => live.reduce((acc, p) => (p.ids.has(acc.id) ? { ...acc, ...p.fields } : acc), r));
  }
  /// The items of answer `seq` with the patches made after it was asked
  /// for; the patches it already reflects are dropped.
  function settle(items: TimelineRecord[], seq: number): TimelineRecord[] {
    const out = patched(items, seq);
    patches = patches.filter((p) => seq <= p.before);
    return out;
  }
  function takeSummary(page: TimelinePage, seq: number) {
    if (!page.summary || seq < summarySeq) return state.value.summary;
    summarySeq = seq;
    return page.summary;
  }
  async function request(q: PageQuery): Promise<{ page: TimelinePage | null; seq: number; error?: string }> {
    const seq = ++requests;
    const answer: { success: boolean; data?: unknown; error?: string } = await fetchPage(sessionId!, q).catch((e: unknown) => ({
      success: false,
      error: e instanceof Error ? e.message : String(e),
    }));
    const page = answer.success ? readPage(answer.data) : null;
    return { page, seq, error: page ? undefined : answer.error || "timeline answer unreadable" };
  }

  /// Starts over for a session and filter (null: no session, idle).
  async function load(nextSession: string | null, nextFilter = filter) {
    sessionId = nextSession;
    filter = nextFilter;
    const mine = ++generation;
    patches = [];
    summarySeq = 0;
    loadingMore.value = false;
    state.value = { records: [], cursor: null, hasMore: false, summary: null, status: nextSession ? "loading" : "idle" };
    if (!nextSession) return;
    const { page, seq, error } = await request({ limit: FIRST_PAGE, filter });
    if (mine !== generation) return;
    if (!page) {
      log("[StickerOperationPanel] Failed to load gift timeline", { error });
      set({ status: "unavailable" });
    } else {
      set({ records: sortRecords(settle(page.items, seq)), cursor: page.nextCursor, hasMore: page.hasMore, summary: takeSummary(page, seq), status: "ready" });
    }
    if (refreshAfterLoad) {
      refreshAfterLoad = false;
      void refresh();
    }
  }

  /// The next page, when there is one; answers the failure's text.
  async function loadMore(): Promise<string | null> {
    const s = state.value;
    if (s.status !== "ready" || !s.cursor || !s.hasMore || loadingMore.value || !sessionId) return null;
    const mine = generation;
    const cursor = s.cursor;
    loadingMore.value = true;
    const { page, seq, error } = await request({ cursor, limit: FIRST_PAGE, filter });
    if (mine !== generation || state.value.cursor !== cursor) return null;
    loadingMore.value = false;
    if (!page) return error ?? "";
    set({
      records: mergeRecords(state.value.records, settle(page.items, seq)),
      cursor: page.nextCursor,
      hasMore: page.hasMore,
      summary: takeSummary(page, seq),
    });
    return null;
  }

  /// Brings in the newest records; `retry` also reloads a timeline that
  /// failed to load.
  async function refresh(retry = false): Promise<void> {
    if (!sessionId) return;
    if (state.value.status === "loading") return void (refreshAfterLoad = true);
    if (!retry && state.value.status !== "ready") return;
    if (refreshing) return void (refreshQueued = true);
    const records = state.value.records;
    if (!records.length || retry && state.value.status === "unavailable") return load(sessionId);
    refreshing = true;
    const mine = generation;
    try {
      const since = Math.max(0, createdAtOf(records[0]) - REFRESH_WINDOW_MS);
      let { page, seq, error } = await request({ since, limit: REFRESH_PAGE, filter });
      if (mine !== generation) return;
      if (!page) return log("[StickerOperationPanel] Failed to refresh gift timeline", { error });
      if (!page.hasMore) {
        set({ records: mergeRecords(state.value.records, settle(page.items, seq)), summary: takeSummary(page, seq) });
        return;
      }
      const collected: TimelineRecord[] = [];
      for (let n = 1; ; n++) {
        collected.push(...settle(page.items, seq));
        const last = page.items[page.items.length - 1];
        const summary = takeSummary(page, seq);
        if (!page.nextCursor) {
          set({ records: mergeRecords(state.value.records, collected), cursor: null, hasMore: false, summary });
          return;
        }
        if (last && createdAtOf(last) < since) {
          set({ records: mergeRecords(state.value.records, collected), summary });
          return;
        }
        if (n >= REFRESH_PAGES) {
          set({ records: sortRecords(mergeRecords([], collected)), cursor: page.nextCursor, hasMore: page.hasMore, summary });
          return;
        }
        ({ page, seq, error } = await request({ cursor: page.nextCursor, since, limit: REFRESH_PAGE, filter }));
        if (mine !== generation) return;
        if (!page) return log("[StickerOperationPanel] Failed to refresh gift timeline", { error });
      }
    } finally {
      refreshing = false;
      if (refreshQueued && mine === generation) {
        refreshQueued = false;
        void refresh();
      }
    }
  }

  function requestRefresh() {
    if (debounce !== null) timers.clearTimeout(debounce);
    debounce = timers.setTimeout(() => {
      debounce = null;
      void refresh();
    }, REFRESH_DEBOUNCE_MS);
  }

  /// Polls while `active()` holds (a running session, no review).
  function startPolling(active: () => boolean) {
    stopPolling();
    const tick = () => {
      poll = timers.setTimeout(tick, POLL_MS);
      if (active()) void refresh(state.value.status === "unavailable");
    };
    poll = timers.setTimeout(tick, POLL_MS);
  }
  function stopPolling() {
    if (poll !== null) timers.clearTimeout(poll);
    poll = null;
  }

  /// Shows a change of the records at once; answers the patch, which
  /// `rollback` takes back when the change was refused.
  function patch(ids: string[], fields: Record<string, unknown>): Patch {
    const p: Patch = { before: requests, ids: new Set(ids), fields, previous: new Map() };
    for (const r of state.value.records)
      if (p.ids.has(r.id)) p.previous.set(r.id, Object.fromEntries(Object.keys(fields).map((k) => [k, r[k]])));
    patches.push(p);
    set({ records: state.value.records.map((r) => (p.ids.has(r.id) ? { ...r, ...fields } : r)) });
    return p;
  }
  function rollback(p: Patch) {
    if (!patches.includes(p)) return;
    patches = patches.filter((x) => x !== p);
    set({ records: state.value.records.map((r) => (p.previous.has(r.id) ? { ...r, ...p.previous.get(r.id) } : r)) });
  }

  function dispose() {
    generation++;
    stopPolling();
    if (debounce !== null) timers.clearTimeout(debounce);
    debounce = null;
  }

  return { state, loadingMore, load, loadMore, refresh, requestRefresh, startPolling, stopPolling, patch, rollback, dispose };
}

export type GiftTimeline = ReturnType<typeof createGiftTimeline>;
