// What the multi-PK panel shows of a round's gifts: the round selector's
// keys, the cards of the shown round (a position each, then the gifts no
// position holds), where a gift may move, and the gifts that came outside
// every round.
import { giftScoreOf } from "../shared/gift_details";
import { CURRENT_ROUND, roundKeyOf } from "../solo/solo_view";

/// The key of the card that holds the gifts no position took.
export const UNASSIGNED_CARD = "unassigned";

export { CURRENT_ROUND, roundKeyOf };
export const OUT_OF_ROUND = "out-of-round";

/// The selector's keys: the current round, each record, then the gifts
/// outside the rounds.
export function roundSelectorKeys(records: readonly { roundNumber: number }[]): string[] {
  return [CURRENT_ROUND, ...records.map((r) => roundKeyOf(r.roundNumber)), OUT_OF_ROUND];
}

/// A kept key as the panel takes it back: the gifts outside the rounds and a
/// round no longer listed open on the current round.
export function restoredRoundKey(key: unknown, records: readonly { roundNumber: number }[]): string {
  if (typeof key !== "string" || key === OUT_OF_ROUND) return CURRENT_ROUND;
  return roundSelectorKeys(records).includes(key) ? key : CURRENT_ROUND;
}

export interface GiftCard<G> {
  key: string;
  /// The position (1-based), none for a card of anchors or of unassigned gifts.
  position: number | null;
  anchorId: string | null;
  label: string;
  colour: string | null;
  gifts: G[];
  score: number;
}


/// The cards of a round: one per position with its gifts, then one of the
/// gifts no position holds (when there are any).
export function positionCards<G extends { totalPrice: number }>(
  positions: readonly { position: number; anchorId: string | null; label: string; colour: string | null; gifts: readonly G[] }[],
  unassigned: readonly G[],
  unassignedLabel: string,
): GiftCard<G>[] {
  const cards: GiftCard<G>[] = positions.map((p) => ({
    key: `position:${p.position}`,
    position: p.position,
    anchorId: p.anchorId,
    label: p.label,
    colour: p.colour,
    gifts: [...p.gifts],
    score: giftScoreOf(p.gifts),
  }));
  if (unassigned.length)
    cards.push({ key: UNASSIGNED_CARD, position: null, anchorId: null, label: unassignedLabel, colour: null, gifts: [...unassigned], score: giftScoreOf(unassigned) });
  return cards;
}

/// The gifts outside the rounds as cards: one per active anchor (also
/// without gifts), then one per other anchor the records name, in the order
/// they first appear, then the records no anchor holds.
export function outOfRoundCards<G extends { totalPrice: number; assignedAnchorId?: unknown }>(
  active: readonly string[],
  records: readonly G[],
  nameOf: (id: string) => string,
  unassignedLabel: string,
): GiftCard<G>[] {
  const byAnchor = new Map<string, G[]>(active.map((id) => [id, []]));
  const loose: G[] = [];
  for (const r of records) {
    const id = r.assignedAnchorId === undefined || r.assignedAnchorId === null || r.assignedAnchorId === "" ? null : String(r.assignedAnchorId);
    if (id === null) loose.push(r);
    else byAnchor.set(id, [...(byAnchor.get(id) ?? []), r]);
  }
  const cards: GiftCard<G>[] = [...byAnchor].map(([id, gifts]) => ({
    key: `anchor:${id}`, position: null, anchorId: id, label: nameOf(id) || id, colour: null, gifts, score: giftScoreOf(gifts),
  }));
  if (loose.length) cards.push({ key: UNASSIGNED_CARD, position: null, anchorId: null, label: unassignedLabel, colour: null, gifts: loose, score: giftScoreOf(loose) });
  return cards;
}

/// Where a gift on the card of `own` may move: the anchors of the shown
/// cards but its own; after the current round ended only those of the
/// round's record (`ended`, none while the round is on).
export function moveTargets(shown: readonly (string | null)[], own: string | null, ended: readonly (string | null)[] | null): string[] {
  const allowed = ended ? new Set(ended.filter(Boolean)) : null;
  const out: string[] = [];
  for (const id of shown)
    if (id && id !== own && !out.includes(id) && (!allowed || allowed.has(id))) out.push(id);
  return out;
}

/// One load at a time: a request while one runs runs once more after it
/// (however many came meanwhile), so the last request is always answered.
export class SerialLoad {
  private running: Promise<void> | null = null;
  private again = false;
  constructor(private readonly run: () => Promise<void>) {}

  request(): Promise<void> {
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = (async () => {
      try {
        do {
          this.again = false;
          await this.run().catch(() => {});
        } while (this.again);
      } finally {
        this.running = null;
      }
    })();
    return this.running;
  }
}
