// One session's rounds as the report's detail shows them: each round with
// its gifts, their diamonds and each anchor's share, and the gifts that came
// outside any round. Gifts are counted by their quantity everywhere, as the
// report's own figure is, and the session's figures are its rounds'.
import { jsonAt } from "../../bridge/native";

export interface DetailGift {
  key: string;
  at: number | null;
  giver: string;
  gift: string;
  quantity: number;
  diamonds: number;
  /// The anchor the gift is booked to, "" when none.
  anchor: string;
}

export interface AnchorShare {
  /// "" for the gifts booked to nobody.
  anchor: string;
  diamonds: number;
}

export interface DetailRound {
  id: string;
  number: number | null;
  status: string;
  start: number | null;
  end: number | null;
  gifts: DetailGift[];
  /// The gifts by quantity.
  giftCount: number;
  diamonds: number;
  /// Largest first; the unbooked share last.
  shares: AnchorShare[];
}

export interface SessionDetail {
  rounds: DetailRound[];
  outside: DetailRound | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v.trim() && Number.isFinite(Number(v)) ? Number(v) : null);

function detailGift(g: unknown, index: number): DetailGift {
  const quantity = Math.max(1, num(jsonAt(g, "quantity")) ?? 1);
  const total = num(jsonAt(g, "totalCost"));
  return {
    key: text(jsonAt(g, "id")) || text(jsonAt(g, "msgId")) || `gift-${index}`,
    at: num(jsonAt(g, "messageTimeStamp")) ?? num(jsonAt(g, "createdAt")) ?? num(jsonAt(g, "timestamp")),
    giver: text(jsonAt(g, "userName")) || text(jsonAt(g, "userProfileName")) || text(jsonAt(g, "senderTiktokId")) || text(jsonAt(g, "userId")) || "-",
    gift: text(jsonAt(g, "giftName")) || text(jsonAt(g, "giftId")),
    quantity,
    diamonds: total ?? (num(jsonAt(g, "diamondCost")) ?? 0) * quantity,
    anchor: text(jsonAt(g, "assignedAnchorName")) || text(jsonAt(g, "anchorName")),
  };
}

function withGifts(base: Omit<DetailRound, "gifts" | "giftCount" | "diamonds" | "shares">, gifts: DetailGift[]): DetailRound {
  const byAnchor = new Map<string, number>();
  for (const g of gifts) byAnchor.set(g.anchor, (byAnchor.get(g.anchor) ?? 0) + g.diamonds);
  const shares = [...byAnchor].map(([anchor, diamonds]) => ({ anchor, diamonds }));
  shares.sort((a, b) => Number(a.anchor === "") - Number(b.anchor === "") || b.diamonds - a.diamonds);
  const sorted = [...gifts].sort((a, b) => (a.at ?? 0) - (b.at ?? 0));
  return {
    ...base,
    gifts: sorted,
    giftCount: gifts.reduce((n, g) => n + g.quantity, 0),
    diamonds: gifts.reduce((s, g) => s + g.diamonds, 0),
    shares,
  };
}

/// The rounds by number with the gifts that name them; a gift naming no
/// round, or one not in the list, is counted outside the rounds.
export function sessionDetail(rounds: readonly unknown[], gifts: readonly unknown[]): SessionDetail {
  const list = rounds
    .filter((r) => text(jsonAt(r, "id")))
    .map((r) => ({
      id: text(jsonAt(r, "id")),
      number: num(jsonAt(r, "roundNumber")),
      status: text(jsonAt(r, "status")).toUpperCase(),
      start: num(jsonAt(r, "startTime")),
      end: num(jsonAt(r, "endTime")),
    }))
    .sort((a, b) => (a.number ?? 0) - (b.number ?? 0));
  const byRound = new Map<string, DetailGift[]>(list.map((r) => [r.id, []]));
  const outside: DetailGift[] = [];
  gifts.forEach((g, i) => {
    const shown = detailGift(g, i);
    const own = byRound.get(text(jsonAt(g, "roundId")));
    (own ?? outside).push(shown);
  });
  return {
    rounds: list.map((r) => withGifts(r, byRound.get(r.id)!)),
    outside: outside.length ? withGifts({ id: "outside", number: null, status: "", start: null, end: null }, outside) : null,
  };
}

/// What the session's rounds made, as the report lists it; the gifts outside
/// the rounds are not part of it.
export function roundTotals(detail: SessionDetail): { gifts: number; diamonds: number } {
  return detail.rounds.reduce((s, r) => ({ gifts: s.gifts + r.giftCount, diamonds: s.diamonds + r.diamonds }), { gifts: 0, diamonds: 0 });
}

/// The message key of a round's status ("" for one shown as it comes).
export function reportRoundStatusKey(status: string): string {
  switch (status) {
    case "RUNNING": return "reportsPage.statusRunning";
    case "PAUSED": return "operationPanel.common.paused";
    case "ENDED": return "operationPanel.common.ended";
    case "IDLE": return "reportsPage.statusIdle";
    default: return "";
  }
}
