import { afterEach, describe, expect, it, vi } from "vitest";
import { effectScope, ref } from "vue";
import { CLICK_AFTER_DRAG_MS, ReorderDrag, inOrder, reorderedIds, useDraggedOrder } from "../../src/components/reorder_drag";

describe("reordering by dragging", () => {
  const press = (drag: ReorderDrag, dx: number, locked = false, dy = 0) => {
    drag.down("a", 10, 10, locked);
    return drag.move(10 + dx, 10 + dy, locked);
  };
  it.each([
    ["3 px is still a press", 3, 0, false, null],
    ["4 px starts a drag", 4, 0, false, "a"],
    ["4 px upwards starts a drag", 0, -4, false, "a"],
    ["2 px each way (2.8 px) is still a press", 2, 2, false, null],
    ["3 px each way (4.2 px) starts a drag", 3, 3, false, "a"],
    ["nothing drags while the order is saved", 40, 0, true, null],
  ])("%s", (_name, dx, dy, locked, dragging) => {
    expect(press(new ReorderDrag(), dx, locked, dy)).toBe(dragging);
  });

  it("drops on another item, ignores the click right after a drag and allows later ones", () => {
    let now = 1000;
    const drag = new ReorderDrag(() => now);
    expect(drag.clickAllowed()).toBe(true);
    press(drag, 5);
    expect(drag.up("c")).toEqual({ dragged: "a", target: "c" });
    expect(drag.clickAllowed()).toBe(false);
    now += CLICK_AFTER_DRAG_MS;
    expect(drag.clickAllowed()).toBe(true);
    press(drag, 5);
    expect(drag.up("a")).toBeNull();
    press(drag, 1);
    expect(drag.up("c")).toBeNull();
  });

  it.each([
    [["a", "b", "c"], [], ["a", "b", "c"]],
    [["a", "b", "c"], ["c", "a"], ["c", "a", "b"]],
    [["a", "b"], ["x", "b", "b"], ["b", "a"]],
    [["a", "b", "c", "d"], ["c", "gone", "a"], ["c", "a", "b", "d"]],
  ])("keeps the host's order of %j after %j", (ids, order, shown) => {
    expect(inOrder(ids, order)).toEqual(shown);
  });

  const ids = ["a", "b", "c", "d"];
  it.each([
    ["downwards onto another: directly before it", ids, "a", "c", ["b", "a", "c", "d"]],
    ["upwards", ids, "d", "b", ["a", "d", "b", "c"]],
    ["the last onto the first", ["a", "b", "c"], "c", "a", ["c", "a", "b"]],
    ["onto the next one: the same order", ids, "b", "c", ["a", "b", "c", "d"]],
    ["onto itself: nothing moves", ids, "b", "b", null],
    ["onto nothing known: nothing moves", ids, "b", "zz", null],
    ["onto no item: nothing moves", ids, "b", null, null],
    ["an unknown item: nothing moves", ids, "zz", "a", null],
  ])("drops %s", (_name, list, dragged, target, order) => {
    expect(reorderedIds(list, dragged, target)).toEqual(order);
  });
});

describe("a panel's dragged order", () => {
  afterEach(() => vi.restoreAllMocks());

  function panel(locked = false) {
    const order = ref<string[]>([]);
    const scope = effectScope();
    const drag = scope.run(() => useDraggedOrder("list", () => ["a", "b", "c"].map((id) => ({ id })), order, () => locked))!;
    const item = (id: string) => {
      const li = document.createElement("li");
      li.dataset.reorder = "list";
      li.dataset.reorderId = id;
      return li;
    };
    const hover = (id: string | null) => vi.spyOn(document, "elementFromPoint").mockReturnValue(id ? item(id) : null);
    const pointer = (type: string, x: number) => window.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: 0 }));
    const down = (id: string, x: number) => drag.down({ button: 0, clientX: x, clientY: 0 } as PointerEvent, id);
    return { order, drag, scope, hover, pointer, down, shown: () => drag.ordered.value.map((x) => x.id) };
  }

  it("puts the dropped item before the one under the pointer", () => {
    const p = panel();
    p.hover("a");
    p.down("c", 0);
    p.pointer("pointermove", 10);
    expect(p.drag.draggingId.value).toBe("c");
    p.pointer("pointerup", 10);
    expect([p.shown(), p.order.value, p.drag.draggingId.value]).toEqual([["c", "a", "b"], ["c", "a", "b"], null]);
    p.scope.stop();
  });

  it("ends a press the browser cancelled: later moves and releases drag nothing", () => {
    const p = panel();
    p.hover("a");
    p.down("c", 0);
    p.pointer("pointercancel", 0);
    p.pointer("pointermove", 40);
    p.pointer("pointerup", 40);
    expect([p.shown(), p.drag.draggingId.value]).toEqual([["a", "b", "c"], null]);
    p.scope.stop();
  });

  it("keeps the order while it is locked", () => {
    const p = panel(true);
    p.hover("a");
    p.down("c", 0);
    p.pointer("pointermove", 40);
    p.pointer("pointerup", 40);
    expect(p.shown()).toEqual(["a", "b", "c"]);
    p.scope.stop();
  });
});
