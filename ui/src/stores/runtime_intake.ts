// Which runtime snapshot the container keeps.

export interface SnapshotLike {
  roomId?: unknown;
  roomTiktokId?: unknown;
  mode?: unknown;
  configId?: unknown;
  sessionId?: unknown;
  currentRound?: unknown;
  roundClock?: { syncedAt?: unknown } | null;
  [key: string]: unknown;
}

export interface RoomIds {
  id?: unknown;
  tiktokId?: unknown;
}

function named(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

function differs(a: unknown, b: unknown): boolean {
  return named(a) && named(b) && String(a) !== String(b);
}

function syncedAt(snapshot: SnapshotLike): number | null {
  const value = snapshot.roundClock?.syncedAt;
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

/// True when `next` replaces `stored`: it names no other room, and it is of
/// another game, session or round, or its clock is not older. A clock that
/// is not given counts as not older, so snapshots without a running clock
/// (idle, prepared, ended) still come through.
export function acceptsSnapshot(stored: SnapshotLike | null, next: SnapshotLike, room: RoomIds | null): boolean {
  if (room && (differs(next.roomId, room.id) || differs(next.roomTiktokId, room.tiktokId))) return false;
  if (!stored) return true;
  for (const key of ["mode", "configId", "sessionId", "currentRound"] as const)
    if (String(stored[key] ?? "") !== String(next[key] ?? "")) return true;
  const before = syncedAt(stored);
  const now = syncedAt(next);
  return before === null || now === null || now >= before;
}
