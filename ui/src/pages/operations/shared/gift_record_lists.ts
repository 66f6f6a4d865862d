// A round's gift records from the vendor's answer, as a difference from the
// list the panel holds: what the answer's text became (the envelope with
// `data` replaced by a `RecordsDelta`), computed where the lists are kept
// (the records worker, or this thread when no worker runs). The vendor
// answers the whole round every time; the panel needs only what changed.
import { giftRecordOf, type GiftRecord, type GiftRecordTexts } from "./rankings";

const sameRecord = (a: GiftRecord, b: GiftRecord) => {
  const keys = Object.keys(a) as (keyof GiftRecord)[];
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
};

/// For each record of `fresh`, the index of the equal record of `held` it
/// keeps (the one at the same place when the message ids agree, else the
/// first of that message id), or -1 for a record that is new or changed.
export function keptIndexes(held: readonly GiftRecord[] | undefined, fresh: readonly GiftRecord[]): Int32Array {
  const kept = new Int32Array(fresh.length).fill(-1);
  if (!held || held.length === 0) return kept;
  const byId = new Map<string, number>();
  held.forEach((r, i) => {
    if (!byId.has(r.messageId)) byId.set(r.messageId, i);
  });
  fresh.forEach((r, i) => {
    const at = held[i]?.messageId === r.messageId ? i : byId.get(r.messageId);
    if (at !== undefined && sameRecord(held[at], r)) kept[i] = at;
  });
  return kept;
}

/// The list `kept` describes: the held objects where it keeps one, else the
/// next of `added` in turn; `held` itself when that is all of it in place.
export function applyKept(held: readonly GiftRecord[] | undefined, kept: ArrayLike<number>, added: readonly GiftRecord[]): GiftRecord[] {
  let same = !!held && held.length === kept.length;
  let next = 0;
  const out = new Array<GiftRecord>(kept.length);
  for (let i = 0; i < kept.length; i++) {
    const at = kept[i];
    if (at >= 0 && held) {
      out[i] = held[at];
      if (at !== i) same = false;
    } else {
      out[i] = added[next++];
      same = false;
    }
  }
  return same ? (held as GiftRecord[]) : out;
}

/// A new load of a round's records with the objects of `held` kept for the
/// records that did not change (by message id), and `held` itself when none
/// did: the list re-renders only for what changed, and not at all when the
/// vendor answered the same again.
export function keepUnchangedRecords(held: GiftRecord[] | undefined, fresh: GiftRecord[]): GiftRecord[] {
  if (!held || held.length === 0) return fresh;
  const kept = keptIndexes(held, fresh);
  return applyKept(held, kept, fresh.filter((_, i) => kept[i] < 0));
}

/// A round's records as a difference: `base` is the version it builds on
/// (null: on none, `added` then holds every record), `kept` as `keptIndexes`
/// gives it, `added` the records it does not keep, in order.
export interface RecordsDelta {
  recordsDelta: true;
  version: number;
  base: number | null;
  kept: Int32Array;
  added: GiftRecord[];
}

export const isRecordsDelta = (v: unknown): v is RecordsDelta => !!v && typeof v === "object" && (v as RecordsDelta).recordsDelta === true;

/// What a read asks: the list's key, the version the panel holds (null:
/// none), the answer's bytes and the texts of the records.
export interface RecordsRead {
  key: string;
  base: number | null;
  bytes: ArrayBuffer;
  texts: GiftRecordTexts;
}

/// The lists last answered per key (the two newest versions of each, so a
/// read that overtook another still builds on what the panel holds), at
/// most `maxKeys` keys, the oldest dropped.
export class GiftRecordLists {
  private lists = new Map<string, { version: number; records: GiftRecord[] }[]>();
  private nextVersion: number;
  constructor(
    private readonly maxKeys = 16,
    firstVersion = 1,
  ) {
    this.nextVersion = firstVersion;
  }

  /// The answer's body as the request client reads it (null for an empty
  /// body, the text when it is no JSON), with an envelope's record list
  /// turned into a difference.
  read(r: RecordsRead): unknown {
    const text = new TextDecoder().decode(r.bytes);
    if (text === "") return null;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return text;
    }
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return parsed;
    const envelope = parsed as Record<string, unknown>;
    if (typeof envelope.success !== "boolean" || !Array.isArray(envelope.data)) return parsed;
    const fresh = envelope.data.map((g) => giftRecordOf(g, r.texts));
    const versions = this.lists.get(r.key) ?? [];
    const held = r.base === null ? undefined : versions.find((v) => v.version === r.base);
    const kept = keptIndexes(held?.records, fresh);
    const added = fresh.filter((_, i) => kept[i] < 0);
    const version = this.nextVersion++;
    this.lists.delete(r.key);
    this.lists.set(r.key, [{ version, records: applyKept(held?.records, kept, added) }, ...versions.slice(0, 1)]);
    if (this.lists.size > this.maxKeys) this.lists.delete(this.lists.keys().next().value as string);
    const delta: RecordsDelta = { recordsDelta: true, version, base: held ? held.version : null, kept, added };
    return { ...envelope, data: delta };
  }

  /// Forgets the lists whose key starts with `prefix` (every list for "").
  forget(prefix: string) {
    for (const key of [...this.lists.keys()]) if (key.startsWith(prefix)) this.lists.delete(key);
  }
}
