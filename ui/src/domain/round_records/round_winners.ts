// Who wins a round by its scores: the PK side, the multi-PK winners. The
// round's end body and the deck's rotation both go by them.

// Best first; ties by position.
export const byScore = (scores: { anchorId: string; score: number }[]) =>
  scores.map((s, position) => ({ ...s, position })).sort((a, b) => b.score - a.score || a.position - b.position);

/// The winners of a round: the best `winnerCount` (at least one) of those
/// who scored, ties by position.
export function multiPkWinners(scores: { anchorId: string; score: number }[], winnerCount: number): string[] {
  return byScore(scores).filter((s) => s.score > 0).slice(0, Math.max(1, winnerCount)).map((s) => s.anchorId);
}

/// The side a PK round goes to by its scores: the higher one; equal
/// scores go the way of the advantage rule ("defender" unless it says
/// "attacker" or "draw").
export function pkWinnerOf(defender: number, attacker: number, advantage: unknown): "defender" | "attacker" | "draw" {
  if (defender !== attacker) return defender > attacker ? "defender" : "attacker";
  return advantage === "attacker" || advantage === "draw" ? advantage : "defender";
}
