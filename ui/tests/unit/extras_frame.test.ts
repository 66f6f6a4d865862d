import { describe, expect, it } from "vitest";
import { effectScope, nextTick } from "vue";
import { catalogue } from "../../src/i18n/catalogue";
import { useAutoSave, type AutoSaveTimers } from "../../src/pages/additional_features/kit/panel_kit";
import { readActiveTool, searchTools, storeActiveTool } from "../../src/pages/additional_features/tool_list";

const english = catalogue().en_US as Record<string, Record<string, string>>;
const en = (key: string) => {
  const [ns, name] = key.split(".");
  return english[ns]?.[name] ?? key;
};

describe("the tool list", () => {
  it.each([
    ["luck", [["interactive", ["lucky_draw", "lucky_fans"]]]],
    ["  TIMER ", [["aux", ["timer"]]]],
    ["zzz", []],
  ])("searching %j keeps the matching items under their groups", (query, expected) => {
    const found = searchTools(query, en).map((g) => [g.group.id, g.items.map((i) => i.id)]);
    expect(found).toEqual(expected);
  });

  it("an empty search shows every group with the future item last", () => {
    const found = searchTools("", en);
    expect(found.map((g) => g.group.id)).toEqual(["common", "interactive", "data", "aux", "future"]);
    expect(found.at(-1)!.group.labelKey).toBeNull();
  });

  it.each([
    ["a stored tool comes back", "u 1", "timer", "timer"],
    ["an unknown stored id opens the first tool", "u 1", "old_tool", "profile_border"],
    ["no account remembers nothing", "  ", "timer", "profile_border"],
  ])("%s", (_name, account, stored, expected) => {
    const map = new Map<string, string>();
    const storage = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
    if (account.trim()) map.set(`ZELTOP:additional-features:active-tab:v1:${encodeURIComponent(account.trim())}`, stored);
    else storeActiveTool(storage, account, "timer");
    expect(readActiveTool(storage, account)).toBe(expected);
    expect(map.size).toBe(account.trim() ? 1 : 0);
  });
});

// A timer queue the test fires by hand.
function manualTimers() {
  const pending = new Map<number, () => void>();
  let next = 1;
  const timers: AutoSaveTimers = {
    set: (fn) => (pending.set(next, fn), next++),
    clear: (h) => void pending.delete(h as number),
  };
  const fire = () => {
    const fns = [...pending.values()];
    pending.clear();
    fns.forEach((fn) => fn());
  };
  return { timers, fire, count: () => pending.size };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await nextTick();
};

describe("the auto-save chain", () => {
  it("debounces edits into one write and reports the state", async () => {
    const clock = manualTimers();
    const writes: string[] = [];
    const scope = effectScope();
    const save = scope.run(() => useAutoSave({ delayMs: 800, timers: clock.timers, write: async (key) => void writes.push(key) }))!;
    save.markDirty("a");
    save.markDirty("a");
    expect(clock.count()).toBe(1);
    expect(save.stateOf("a")).toBe("pending");
    clock.fire();
    await settle();
    expect(writes).toEqual(["a"]);
    expect(save.stateOf("a")).toBe("saved");
    scope.stop();
  });

  it("an edit during a write schedules another and the answer may not replace it", async () => {
    const clock = manualTimers();
    let release = () => {};
    const seen: boolean[] = [];
    const scope = effectScope();
    const save = scope.run(() =>
      useAutoSave({
        delayMs: 600,
        timers: clock.timers,
        write: (_key, unchanged) =>
          new Promise<void>((resolve) => {
            release = () => {
              seen.push(unchanged());
              resolve();
            };
          }),
      }),
    )!;
    save.markDirty();
    const first = save.flush();
    await settle();
    save.markDirty();
    release();
    await first;
    expect(seen).toEqual([false]);
    expect(save.stateOf()).toBe("pending");
    const second = save.flush();
    await settle();
    release();
    await second;
    expect(seen).toEqual([false, true]);
    expect(save.stateOf()).toBe("saved");
    scope.stop();
  });

  it("a failed write stays dirty, names its error and a later flush writes again", async () => {
    const clock = manualTimers();
    let fail = true;
    const errors: string[] = [];
    const scope = effectScope();
    const save = scope.run(() =>
      useAutoSave({
        delayMs: 500,
        timers: clock.timers,
        failed: (_k, text) => errors.push(text),
        write: async () => {
          if (fail) throw new Error("disk full");
        },
      }),
    )!;
    save.markDirty("x");
    await save.flush();
    expect(save.stateOf("x")).toBe("failed");
    expect(errors).toEqual(["disk full"]);
    expect(save.isDirty("x")).toBe(true);
    fail = false;
    await save.flush();
    expect(save.stateOf("x")).toBe("saved");
    expect(save.isDirty("x")).toBe(false);
    scope.stop();
  });
});
