// The one key every tool's vendor write adds to its settings.

/// The body with `tiktokUniqueId`: the room's unique id, trimmed, left out when empty.
export function withUniqueId<T extends Record<string, unknown>>(body: T, uniqueId: string): T & { tiktokUniqueId?: string } {
  const id = uniqueId.trim();
  return id ? { ...body, tiktokUniqueId: id } : body;
}
