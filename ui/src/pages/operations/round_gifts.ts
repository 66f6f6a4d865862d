// The vendor's gift records of a panel's rounds: at most one load per round
// in 3000 ms, the last request always answered, the records of one session
// only.
import { onScopeDispose, shallowRef, watch, type ComputedRef } from "vue";
import { logWrite } from "../../api/native";
import { sessionsApi, type Caller } from "../../api/sessions";
import { t } from "../../i18n";
import type { Session } from "./lifecycle";
import { giftRecordOf, type GiftRecord } from "./rankings";
import { realTimers, type Timers } from "./timers";

export const ROUND_GIFTS_QUIET_MS = 3000;

const sameRecord = (a: GiftRecord, b: GiftRecord) => {
  const keys = Object.keys(a) as (keyof GiftRecord)[];
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
};

/// A new load of a round's records with the objects of `held` kept for the
/// records that did not change (by message id), and `held` itself when none
/// did: the list re-renders only for what changed, and not at all when the
/// vendor answered the same again.
export function keepUnchangedRecords(held: GiftRecord[] | undefined, fresh: GiftRecord[]): GiftRecord[] {
  if (!held || held.length === 0) return fresh;
  const byId = new Map<string, GiftRecord>();
  for (const r of held) if (!byId.has(r.messageId)) byId.set(r.messageId, r);
  let same = held.length === fresh.length;
  const out = fresh.map((r, i) => {
    const before = held[i]?.messageId === r.messageId ? held[i] : byId.get(r.messageId);
    if (before && sameRecord(before, r)) {
      if (before !== held[i]) same = false;
      return before;
    }
    same = false;
    return r;
  });
  return same ? held : out;
}

/// Loads of a round's gift records: at most one per `quietMs` per round; a
/// request inside the quiet time runs when it is over, so the last change
/// is always loaded; a forced request runs at once.
export class RoundGiftThrottle {
  private last = new Map<string, number>();
  private waiting = new Map<string, unknown>();
  constructor(
    private readonly quietMs: number,
    private readonly now: () => number = Date.now,
    private readonly timers: Timers = realTimers,
  ) {}

  request(key: string, load: () => void, force = false) {
    if (force) this.cancel(key);
    else if (this.waiting.has(key)) return;
    const since = this.now() - (this.last.get(key) ?? -Infinity);
    if (force || since >= this.quietMs) {
      this.last.set(key, this.now());
      load();
      return;
    }
    const id = this.timers.setTimeout(() => {
      this.waiting.delete(key);
      this.request(key, load);
    }, this.quietMs - since);
    this.waiting.set(key, id);
  }

  /// Forgets every round (another session).
  reset() {
    this.dispose();
    this.last.clear();
  }

  dispose() {
    for (const id of this.waiting.values()) this.timers.clearTimeout(id);
    this.waiting.clear();
  }

  private cancel(key: string) {
    if (!this.waiting.has(key)) return;
    this.timers.clearTimeout(this.waiting.get(key));
    this.waiting.delete(key);
  }
}

export interface RoundGiftRequest {
  /// The vendor's id of the round, read when the load runs; none skips it.
  roundId: (session: Session) => string | null | Promise<string | null>;
  force?: boolean;
  /// Whether to ask again (throttled) after `loaded` records came back.
  again?: (loaded: number) => boolean;
}

/// The loaded records by the caller's round key, emptied when the session
/// changes. `panel` names the panel in the log.
export function useRoundGiftRecords(o: { session: ComputedRef<Session | null>; caller: () => Caller; panel: string }) {
  const records = shallowRef<Record<string, GiftRecord[]>>({});
  const throttle = new RoundGiftThrottle(ROUND_GIFTS_QUIET_MS);
  const asked = new Map<string, number>();
  onScopeDispose(() => throttle.dispose());

  const failed = (details: Record<string, unknown>) =>
    logWrite("warn", "operations", `[${o.panel}] round gift records failed`, details);

  async function load(key: string, r: RoundGiftRequest) {
    const s = o.session.value;
    if (!s) return;
    const n = (asked.get(key) ?? 0) + 1;
    asked.set(key, n);
    let roundId: string | null = null;
    try {
      roundId = await r.roundId(s);
      if (!roundId) return;
      const answer = await sessionsApi.roundGifts(o.caller(), s.id, roundId);
      if (asked.get(key) !== n || o.session.value?.id !== s.id) return;
      if (!answer.success || !Array.isArray(answer.data)) return void failed({ roundId, error: answer.error ?? null });
      const texts = { unknownUser: t("operationPanel.common.unknownUser"), giftFallback: t("operationPanel.common.giftFallback") };
      const held = records.value[key];
      const loaded = keepUnchangedRecords(held, answer.data.map((g) => giftRecordOf(g, texts)));
      if (loaded !== held) records.value = { ...records.value, [key]: loaded };
      if (r.again?.(answer.data.length)) request(key, { roundId: r.roundId, again: r.again });
    } catch (error) {
      failed({ roundId, error: String(error) });
    }
  }

  function request(key: string, r: RoundGiftRequest) {
    throttle.request(key, () => void load(key, r), r.force);
  }

  watch(
    () => o.session.value?.id,
    () => {
      records.value = {};
      asked.clear();
      throttle.reset();
    },
  );

  return { records, request };
}
