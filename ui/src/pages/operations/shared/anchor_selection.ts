// The single-anchor panels' selected anchor: where it comes from when the
// host has none, and how the runtime learns it.
import { computed, shallowRef, type Ref } from "vue";
import { runtimeCall } from "./use_round_life_cycle";
import type { RuntimeSnapshot } from "../../../bridge/runtime_snapshot";
import type { Session } from "../../../domain/session";

/// The snapshot's selected (else active) anchor when it is one of `ids`,
/// else the first of them.
export function snapshotSelection(snapshot: RuntimeSnapshot | null | undefined, ids: string[]): string | null {
  const fromSnap = snapshot?.free?.selectedAnchorId ?? snapshot?.activeAnchorId;
  return fromSnap && ids.includes(String(fromSnap)) ? String(fromSnap) : ids[0] ?? null;
}

/// Makes `id` the runtime's anchor unless the snapshot already has it as
/// the selected and active one; answers the failure's text (the runtime's,
/// else `fallback`), or null.
export async function selectRuntimeAnchor(snapshot: RuntimeSnapshot | null | undefined, id: string, fallback: string): Promise<string | null> {
  if (snapshot?.free?.selectedAnchorId === id && snapshot?.activeAnchorId === id) return null;
  const reply = await runtimeCall("selectAnchor", id);
  return reply?.success ? null : reply?.error || fallback;
}

/// The anchors the host marked as eliminated: none without a session, the
/// snapshot's list while a session is open (the host's own list until the
/// snapshot has one). `toggle` changes the list at once and, with a snapshot
/// of the session, tells the runtime together with the selected anchor; a
/// refusal puts the old list back and answers the failure's text.
export function useEliminations(options: { session: Ref<Session | null>; snapshot: Ref<RuntimeSnapshot | null>; selected: Ref<string | null>; refused: string }) {
  const local = shallowRef<string[]>([]);
  // The same list while it reads the same: every state brings the
  // snapshot's list anew, and the anchor picks and the leaderboard that
  // show it are drawn again only when it changes.
  const eliminated = computed<string[]>((before) => {
    if (!options.session.value) return [];
    const fromSnap = options.snapshot.value?.free?.eliminatedAnchorIds;
    const next = Array.isArray(fromSnap) ? fromSnap.map(String) : local.value;
    return before && before.length === next.length && before.every((id, i) => id === next[i]) ? before : next;
  });
  async function toggle(id: string): Promise<string | null> {
    const before = eliminated.value;
    const next = before.includes(id) ? before.filter((x) => x !== id) : [...before, id];
    local.value = next;
    if (!options.snapshot.value || !options.session.value) return null;
    const reply = await runtimeCall("updateModeSettings", { free: { selectedAnchorId: options.selected.value, eliminatedAnchorIds: next } });
    if (reply?.success) return null;
    local.value = before;
    return reply?.error || options.refused;
  }
  return { local, eliminated, toggle };
}
