// The vendor's gift records of a panel's rounds: at most one load per round
// in 3000 ms, the last request always answered, the records of one session
// only. The answers are read by the records reader (off the main thread
// where a worker runs), which hands back only what changed from the list
// held.
import { onScopeDispose, shallowRef, watch, type ComputedRef } from "vue";
import { logWrite } from "../../../api/native";
import { sessionsApi, type Caller } from "../../../api/sessions";
import { t } from "../../../i18n";
import type { Session } from "../../../domain/session";
import { applyKept, isRecordsDelta, keepUnchangedRecords } from "./gift_record_lists";
import { recordsReader, type RecordsReader } from "./gift_records_reader";
import { giftRecordOf, type GiftRecord } from "./rankings";
import { realTimers, type Timers } from "./timers";
import { nextStateFrame } from "../../../stores/state_frames";

export const ROUND_GIFTS_QUIET_MS = 3000;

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

let nextUse = 1;

/// The loaded records by the caller's round key, emptied when the session
/// changes. `panel` names the panel in the log.
export function useRoundGiftRecords(o: { session: ComputedRef<Session | null>; caller: () => Caller; panel: string; reader?: RecordsReader }) {
  const records = shallowRef<Record<string, GiftRecord[]>>({});
  // The reader's version of each held list, and the reader's own key of it.
  const versions = new Map<string, number>();
  const reader = o.reader ?? recordsReader();
  const panelKey = `${o.panel}:${nextUse++}|`;
  const listKey = (sessionId: string, key: string) => `${panelKey}${sessionId}|${key}`;
  const throttle = new RoundGiftThrottle(ROUND_GIFTS_QUIET_MS);
  const asked = new Map<string, number>();
  onScopeDispose(() => {
    throttle.dispose();
    reader.forget(panelKey);
  });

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
      const texts = { unknownUser: t("operationPanel.common.unknownUser"), giftFallback: t("operationPanel.common.giftFallback") };
      const read = { key: listKey(s.id, key), base: versions.get(key) ?? null, texts };
      const answer = await sessionsApi.roundGifts<unknown>(o.caller(), s.id, roundId, {
        fetchAside: (url, init) => reader.load(url, init, read),
        readBody: async (response) => reader.read({ ...read, bytes: await response.arrayBuffer() }),
      });
      // Drawn with the next state rather than in a frame of its own.
      await nextStateFrame();
      if (asked.get(key) !== n || o.session.value?.id !== s.id) return;
      const data = answer.data;
      if (!answer.success || !(Array.isArray(data) || isRecordsDelta(data))) return void failed({ roundId, error: answer.error ?? null });
      const held = records.value[key];
      let loaded: GiftRecord[];
      if (Array.isArray(data)) {
        versions.delete(key);
        loaded = keepUnchangedRecords(held, data.map((g) => giftRecordOf(g, texts)));
      } else {
        // A difference from a list this panel no longer holds is the whole list.
        loaded = data.base !== null && data.base === versions.get(key) ? applyKept(held, data.kept, data.added) : keepUnchangedRecords(held, data.added);
        versions.set(key, data.version);
      }
      if (loaded !== held) records.value = { ...records.value, [key]: loaded };
      if (r.again?.(loaded.length)) request(key, { roundId: r.roundId, again: r.again });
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
      versions.clear();
      reader.forget(panelKey);
      throttle.reset();
    },
  );

  return { records, request };
}
