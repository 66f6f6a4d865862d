// The host's own order of the free panel's anchors, changed by dragging.
import { onScopeDispose, ref } from "vue";

/// A pointer that moved this far (horizontal plus vertical) from where it
/// was pressed drags; less is a click.
export const DRAG_START_PX = 4;

/// The anchors in the host's order: those named in `orderIds` first, in that
/// order, then the others in their own order.
export function orderedAnchors<T extends { id: string }>(anchors: T[], orderIds: string[]): T[] {
  const at = new Map(orderIds.map((id, i) => [id, i]));
  return anchors
    .map((a, i) => ({ a, i }))
    .sort((x, y) => (at.get(x.a.id) ?? orderIds.length + x.i) - (at.get(y.a.id) ?? orderIds.length + y.i))
    .map((x) => x.a);
}

/// The order with `dragged` put directly before `target`; unchanged when
/// either is unknown or both are the same.
export function moveBefore(ids: string[], dragged: string, target: string): string[] {
  if (dragged === target || !ids.includes(dragged) || !ids.includes(target)) return ids;
  const rest = ids.filter((id) => id !== dragged);
  rest.splice(rest.indexOf(target), 0, dragged);
  return rest;
}

export function isDrag(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.abs(to.x - from.x) + Math.abs(to.y - from.y) >= DRAG_START_PX;
}

export interface DragOptions {
  /// Whether a drag may start now (no round running, two anchors or more).
  enabled: () => boolean;
  /// The ids in the shown order.
  ids: () => string[];
  /// The anchor id under a point, if any.
  idAt: (x: number, y: number) => string | null;
  onReorder: (ids: string[]) => void;
}

/// Pointer handling of the anchor list: press on an anchor, move 4 px to
/// drag, release on another anchor to put the dragged one before it. The
/// click that follows a drag is to be ignored (`justDragged`).
export function useAnchorDrag(options: DragOptions) {
  const dragging = ref<string | null>(null);
  let pressed: { id: string; x: number; y: number } | null = null;
  // The click a release sends after a drag is not a choice.
  let suppressClick = false;

  function move(e: PointerEvent) {
    if (!pressed) return;
    if (!dragging.value && isDrag(pressed, { x: e.clientX, y: e.clientY }) && options.enabled()) dragging.value = pressed.id;
  }
  function up(e: PointerEvent) {
    const dragged = dragging.value;
    pressed = null;
    dragging.value = null;
    detach();
    if (!dragged) return;
    suppressClick = true;
    const target = options.idAt(e.clientX, e.clientY);
    if (!target) return;
    const before = options.ids();
    const next = moveBefore(before, dragged, target);
    if (next !== before) options.onReorder(next);
  }
  function detach() {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", up);
  }
  function down(id: string, e: PointerEvent) {
    if (e.button !== 0) return;
    suppressClick = false;
    pressed = { id, x: e.clientX, y: e.clientY };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  }
  onScopeDispose(detach);
  function justDragged() {
    const was = suppressClick;
    suppressClick = false;
    return was;
  }
  return { dragging, down, justDragged };
}
