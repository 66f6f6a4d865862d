// One session's rounds as the report's detail shows them: each round with
// its gifts, their diamonds and each anchor's share, a defender's revive
// after the round it revives, and the gifts that came outside any round.
// Gifts are counted by their quantity everywhere, as the report's own figure
// is, and the session's figures are what its rounds and revives scored.
import { jsonAt } from "../../bridge/native";
import { reviveRowOfRound, type ReviveRow } from "../operations/pk/pk_roster";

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
  kind: "round" | "revive" | "outside";
  number: number | null;
  status: string;
  start: number | null;
  end: number | null;
  gifts: DetailGift[];
  /// What the round scored: the gifts by quantity, and their diamonds.
  giftCount: number;
  diamonds: number;
  /// Largest first; the unbooked share last (none where unbooked gifts are
  /// counted apart).
  shares: AnchorShare[];
  /// A PK or multi-PK round's gifts booked to no anchor: no side scored
  /// them, so they are apart from the round's figures, as the deck keeps
  /// them apart from its round total.
  unassigned: { giftCount: number; diamonds: number };
  /// A revive's anchor, target, score and result, as the PK panel reads a
  /// revive round of the vendor.
  revive: ReviveRow | null;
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

type RoundBase = Omit<DetailRound, "gifts" | "giftCount" | "diamonds" | "shares" | "unassigned" | "revive">;

const sums = (gifts: readonly DetailGift[]) => ({
  giftCount: gifts.reduce((n, g) => n + g.quantity, 0),
  diamonds: gifts.reduce((s, g) => s + g.diamonds, 0),
});

function withGifts(base: RoundBase, gifts: DetailGift[], apart = false, revive: ReviveRow | null = null): DetailRound {
  const scored = apart ? gifts.filter((g) => g.anchor) : gifts;
  const byAnchor = new Map<string, number>();
  for (const g of scored) byAnchor.set(g.anchor, (byAnchor.get(g.anchor) ?? 0) + g.diamonds);
  const shares = [...byAnchor].map(([anchor, diamonds]) => ({ anchor, diamonds }));
  shares.sort((a, b) => Number(a.anchor === "") - Number(b.anchor === "") || b.diamonds - a.diamonds);
  const sorted = [...gifts].sort((a, b) => (a.at ?? 0) - (b.at ?? 0));
  return {
    ...base,
    gifts: sorted,
    ...sums(scored),
    shares,
    unassigned: sums(apart ? gifts.filter((g) => !g.anchor) : []),
    revive,
  };
}

export interface DetailOptions {
  /// The session's revive rounds (the vendor's rounds of type "REVIVE").
  revives?: readonly unknown[];
  /// The report's mode ("PK", "MULTI_PK", ...): in the PK modes a round's
  /// gifts booked to no anchor are counted apart.
  gameMode?: string;
}

/// The rounds by number with the gifts that name them, each revive after
/// the round it revives; a gift naming no round, or one not in the lists, is
/// counted outside the rounds.
export function sessionDetail(rounds: readonly unknown[], gifts: readonly unknown[], options: DetailOptions = {}): SessionDetail {
  const base = (r: unknown, kind: "round" | "revive"): RoundBase => ({
    id: text(jsonAt(r, "id")),
    kind,
    number: num(jsonAt(r, "roundNumber")),
    status: text(jsonAt(r, "status")).toUpperCase(),
    start: num(jsonAt(r, "startTime")),
    end: num(jsonAt(r, "endTime")),
  });
  const ordinary = rounds.filter((r) => text(jsonAt(r, "id"))).map((r) => ({ raw: r, base: base(r, "round") }));
  const revives = (options.revives ?? []).filter((r) => text(jsonAt(r, "id"))).map((r) => ({ raw: r, base: base(r, "revive") }));
  const list = [...ordinary, ...revives].sort(
    (a, b) => (a.base.number ?? 0) - (b.base.number ?? 0) || Number(a.base.kind === "revive") - Number(b.base.kind === "revive"),
  );
  const byRound = new Map<string, DetailGift[]>(list.map((r) => [r.base.id, []]));
  const outside: DetailGift[] = [];
  gifts.forEach((g, i) => {
    const shown = detailGift(g, i);
    const own = byRound.get(text(jsonAt(g, "roundId")));
    (own ?? outside).push(shown);
  });
  const apart = ["PK", "MULTI_PK"].includes(String(options.gameMode ?? "").toUpperCase());
  return {
    rounds: list.map(({ raw, base: r }) =>
      r.kind === "revive"
        ? withGifts(r, byRound.get(r.id)!, false, reviveRowOfRound(raw, "", Date.now()))
        : withGifts(r, byRound.get(r.id)!, apart),
    ),
    outside: outside.length ? withGifts({ id: "outside", kind: "outside", number: null, status: "", start: null, end: null }, outside) : null,
  };
}

/// What the session's rounds and revives scored, as the report lists it;
/// the gifts outside the rounds and those no anchor got are not part of it.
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
