// Reordering a row of items by dragging one onto another: a press becomes a
// drag once the pointer moved 4 px; dropping on another item places the
// dragged one before it; the click that follows a drag is not a choice.
import { computed, onScopeDispose, ref, type Ref } from "vue";

export const DRAG_START_PX = 4;
/// Clicks this soon after a drag ended belong to the drag.
export const CLICK_AFTER_DRAG_MS = 300;

export type Drop = { dragged: string; target: string };

/// The pointer's state machine, without the page's events.
export class ReorderDrag {
  private press: { id: string; x: number; y: number; dragging: boolean } | null = null;
  private endedAt = -Infinity;
  constructor(private readonly now: () => number = Date.now) {}

  /// A press on an item; none while the order cannot change.
  down(id: string, x: number, y: number, locked: boolean) {
    this.press = locked ? null : { id, x, y, dragging: false };
  }
  /// Answers the dragged item's id once the press became a drag.
  move(x: number, y: number, locked: boolean): string | null {
    const p = this.press;
    if (!p) return null;
    if (!p.dragging && !locked && Math.hypot(x - p.x, y - p.y) >= DRAG_START_PX) p.dragging = true;
    return p.dragging ? p.id : null;
  }
  /// The release over `target` (an item's id, or none): the drop to apply.
  up(target: string | null): Drop | null {
    const p = this.press;
    this.press = null;
    if (!p?.dragging) return null;
    this.endedAt = this.now();
    return target && target !== p.id ? { dragged: p.id, target } : null;
  }
  clickAllowed(): boolean {
    return this.now() - this.endedAt >= CLICK_AFTER_DRAG_MS;
  }
}

/// The dragging of the items marked with `data-reorder="<group>"` and their
/// ids in `data-reorder-id`.
export function useReorderDrag(group: string, options: { locked: () => boolean; onDrop: (drop: Drop) => void }) {
  const drag = new ReorderDrag();
  const draggingId = ref<string | null>(null);
  const move = (e: PointerEvent) => (draggingId.value = drag.move(e.clientX, e.clientY, options.locked()));
  const up = (e: PointerEvent) => {
    stopListening();
    draggingId.value = null;
    const item = (document.elementFromPoint(e.clientX, e.clientY) as HTMLElement | null)?.closest<HTMLElement>(
      `[data-reorder="${group}"]`,
    );
    const drop = drag.up(item?.dataset.reorderId ?? null);
    if (drop && !options.locked()) options.onDrop(drop);
  };
  const stopListening = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", up);
  };
  function down(e: PointerEvent, id: string) {
    if (e.button !== 0) return;
    drag.down(id, e.clientX, e.clientY, options.locked());
    stopListening();
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    // A press the browser took over (a scroll, a lost pointer) ends here,
    // not at some later release.
    window.addEventListener("pointercancel", up);
  }
  onScopeDispose(stopListening);
  return { down, draggingId, clickAllowed: () => drag.clickAllowed() };
}

/// The ids in the host's order: those of `order` that still exist, then the
/// others in their own order.
export function inOrder(ids: string[], order: readonly string[]): string[] {
  const known = new Set(ids);
  const first = order.filter((id, i) => known.has(id) && order.indexOf(id) === i);
  const placed = new Set(first);
  return [...first, ...ids.filter((id) => !placed.has(id))];
}

/// The order after dropping `dragged` on `target`: the dragged id just
/// before the target; null when nothing moves.
export function reorderedIds(ids: string[], dragged: string, target: string | null): string[] | null {
  if (!target || dragged === target || !ids.includes(dragged) || !ids.includes(target)) return null;
  const rest = ids.filter((id) => id !== dragged);
  rest.splice(rest.indexOf(target), 0, dragged);
  return rest;
}

/// A panel's items in the host's order `order` (their ids), reordered by
/// dragging while not `locked`.
export function useDraggedOrder<T extends { id: string }>(group: string, items: () => T[], order: Ref<string[]>, locked: () => boolean) {
  const ordered = computed(() => {
    const byId = new Map(items().map((item) => [item.id, item]));
    return inOrder([...byId.keys()], order.value).map((id) => byId.get(id)!);
  });
  const drag = useReorderDrag(group, {
    locked,
    onDrop: ({ dragged, target }) => {
      const ids = reorderedIds(ordered.value.map((item) => item.id), dragged, target);
      if (ids) order.value = ids;
    },
  });
  return { ordered, ...drag };
}
