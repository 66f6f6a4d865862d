// The single-anchor panels' selected anchor: where it comes from when the
// host has none, and how the runtime learns it.
import { runtimeCall } from "./use_round_life_cycle";

/// The snapshot's selected (else active) anchor when it is one of `ids`,
/// else the first of them.
export function snapshotSelection(snapshot: any, ids: string[]): string | null {
  const fromSnap = snapshot?.free?.selectedAnchorId ?? snapshot?.activeAnchorId;
  return fromSnap && ids.includes(String(fromSnap)) ? String(fromSnap) : ids[0] ?? null;
}

/// Makes `id` the runtime's anchor unless the snapshot already has it as
/// the selected and active one; answers the failure's text (the runtime's,
/// else `fallback`), or null.
export async function selectRuntimeAnchor(snapshot: any, id: string, fallback: string): Promise<string | null> {
  if (snapshot?.free?.selectedAnchorId === id && snapshot?.activeAnchorId === id) return null;
  const reply = await runtimeCall("selectAnchor", id);
  return reply?.success ? null : reply?.error || fallback;
}
