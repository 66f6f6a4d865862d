import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defineComponent, ref } from "vue";
// The vendor's bodies and records as the cases build and read them.
type Loose = Record<string, any>;

// The vendor's preset store: every update answers with the stored record,
// which the store normalises and extends with its own ids.
const vendor = vi.hoisted(() => ({
  bodies: [] as any[],
  held: [] as (() => void)[],
  hold: false,
}));
vi.mock("../../src/api/presets", async (original) => ({
  ...(await original<any>()),
  updatePreset: async (_caller: unknown, id: string, body: Loose) => {
    vendor.bodies.push(JSON.parse(JSON.stringify(body)));
    if (vendor.hold) await new Promise<void>((release) => vendor.held.push(release));
    const solo = { ...body.solo, roundDuration: Math.min(600, body.solo.roundDuration), keywordSetId: `kw-${vendor.bodies.length}` };
    return {
      success: true,
      data: { id, name: body.name.toUpperCase(), gameMode: "SOLO", configJson: JSON.stringify({ solo }), anchors: [{ id: "a1", name: "Mia" }] },
    };
  },
}));

// The other vendor calls (sessions, rounds, deletion).
const requests = vi.hoisted(() => [] as { path: string; method?: string; body?: unknown }[]);
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: async (path: string, options: { method?: string; body?: unknown } = {}) => {
    requests.push({ path, method: options.method, body: options.body });
    return { success: true, data: {} };
  },
}));

const { useModePage } = await import("../../src/pages/mode_page_kit/mode_page");
const { presetOfVendor } = await import("../../src/domain/preset_record");
const { useAppStore } = await import("../../src/stores/app");
// The tab and its lazy free page are loaded while the file is collected:
// compiling them inside a case would spend its time limit on a busy
// machine, and the lazy page then resolves within the fake time.
const { default: TeamSettingsTab } = await import("../../src/pages/team_settings/TeamSettingsTab.vue");
await import("../../src/pages/free_mode/FreeMode.vue");

// A mode page whose working copy is the stored record as it is.
const Page = defineComponent({
  setup(_props, { expose }) {
    const working = ref<Loose>({});
    const page = useModePage({
      mode: "solo",
      newConfig: () => ({}),
      load: (preset) => (working.value = { ...(preset?.config ?? {}) }),
      signaturePart: () => working.value,
      fullConfig: () => working.value,
      reducedConfig: (preset) => preset.config,
      usesTargetGifts: false,
      reducedNeedsRoom: false,
      reloadOnLock: false,
      modeSettings: () => ({}),
    });
    expose({ page, working });
    return () => null;
  },
});

const stored = (id: string, mode = "SOLO", config: Loose = { roundDuration: 120 }) =>
  presetOfVendor({ id, name: "Config1", gameMode: mode, configJson: JSON.stringify({ [mode.toLowerCase()]: config }) }, () => ({}));

describe("a mode page's save answered by the vendor", () => {
  let store: ReturnType<typeof useAppStore>;
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    setActivePinia(createPinia());
    store = useAppStore();
    store.currentRoom = { id: "r1", tiktokId: "host" };
    store.presets = [stored("p1"), stored("k9", "PK", {})];
    store.selectPresetForMode("solo", store.presets[0]);
    Object.assign(vendor, { bodies: [], held: [], hold: false });
    requests.length = 0;
  });
  afterEach(() => vi.useRealTimers());

  async function opened() {
    const wrapper = mount(Page);
    await vi.advanceTimersByTimeAsync(0);
    const vm = wrapper.vm as any;
    const edit = (patch: Loose) => (vm.working = { ...vm.working, ...patch });
    return { vm, edit, page: vm.page as ReturnType<typeof useModePage> };
  }

  it("takes the stored record back into the working copy: the vendor's ids, normalised values and name", async () => {
    const { vm, edit, page } = await opened();
    page.handlePresetNameUpdate("evening");
    edit({ roundDuration: 900 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(vendor.bodies).toEqual([{ name: "evening", solo: { roundDuration: 900 } }]);
    expect(vm.working).toEqual({ roundDuration: 600, keywordSetId: "kw-1" });
    expect(page.name.value).toBe("EVENING");
    expect(page.pipeline.state.value).toBe("saved");
    // The rebuilt copy is the new baseline: nothing more goes out.
    await vi.advanceTimersByTimeAsync(5000);
    expect(vendor.bodies).toHaveLength(1);
  });

  it("keeps an edit made while the save was in flight, saves it next, and leaves the deck's current preset alone", async () => {
    const { vm, edit, page } = await opened();
    vendor.hold = true;
    edit({ roundDuration: 900 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(vendor.bodies).toHaveLength(1);
    edit({ roundDuration: 200 });
    page.handlePresetNameUpdate("late");
    // The host meanwhile picks another preset on the deck.
    store.makePresetCurrent(store.presets[1]);
    vendor.hold = false;
    vendor.held.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(vm.working).toEqual({ roundDuration: 200 });
    expect(page.name.value).toBe("late");
    expect(store.presets[0]).toMatchObject({ name: "CONFIG1", config: { roundDuration: 600, keywordSetId: "kw-1" } });
    expect(store.currentPreset?.id).toBe("k9");
    await vi.advanceTimersByTimeAsync(1000);
    expect(vendor.bodies.map((b) => [b.name, b.solo.roundDuration])).toEqual([["Config1", 900], ["late", 200]]);
    expect(vm.working).toEqual({ roundDuration: 200, keywordSetId: "kw-2" });
  });

  it("a save that settles after another preset was loaded neither rebuilds nor moves that preset's baseline", async () => {
    store.presets = [stored("p1"), stored("p2", "SOLO", { roundDuration: 30 })];
    store.selectPresetForMode("solo", store.presets[0]);
    const { vm, edit, page } = await opened();
    vendor.hold = true;
    edit({ roundDuration: 900 });
    await vi.advanceTimersByTimeAsync(1000);
    store.selectPresetForMode("solo", store.presets[1]);
    await vi.advanceTimersByTimeAsync(0);
    vendor.held.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(vm.working).toEqual({ roundDuration: 30 });
    // Back to p2's stored value after an edit: nothing to save.
    edit({ roundDuration: 31 });
    edit({ roundDuration: 30 });
    await vi.advanceTimersByTimeAsync(3000);
    expect([vendor.bodies.length, page.pipeline.baseline()]).toEqual([1, JSON.stringify({ presetId: "p2", name: "Config1", config: { roundDuration: 30 } })]);
  });

  it("deleting a preset with a running round ends it with the round's record of the stored configuration first", async () => {
    const { edit, page } = await opened();
    // Not saved yet: the record is the stored configuration's (free levels).
    edit({ subMode: "stage" });
    store.currentSession = { id: "s1", mode: "solo", presetId: "p1", status: "running", currentRound: 3 };
    store.runtimeSnapshot = {
      sessionId: "s1", mode: "solo", roundStatus: "running", currentRound: 3, activeAnchorId: "a1",
      anchors: [{ id: "a1", name: "Mia" }], free: { currentRoundScore: 640 },
    } as any;
    await page.handleConfigRemove("p1");
    const [end] = requests;
    expect(end.body).toMatchObject({ anchorId: "a1", anchorName: "Mia", gameMode: "solo" });
    expect(JSON.parse(String((end.body as Loose).detailJson))).toMatchObject({ subMode: "free", giftScore: 640 });
    expect(requests.map((r) => [r.method, r.path, r.path.endsWith("end-current") ? "record" : r.body])).toEqual([
      ["POST", "/rounds/session/s1/end-current", "record"],
      ["POST", "/sessions/s1/end", undefined],
      ["DELETE", "/presets/p1", undefined],
    ]);
    expect(store.presets.map((p: any) => p.id)).toEqual(["k9"]);
    // The pending edit of the deleted preset is never sent.
    await vi.advanceTimersByTimeAsync(3000);
    expect(vendor.bodies).toEqual([]);
  });

  it("a name typed back to the stored one after another replaces it: nothing is saved", async () => {
    store.presets = [stored("f1", "FREE", {})];
    store.selectPresetForMode("free", store.presets[0]);
    const tab = mount(TeamSettingsTab, { attachTo: document.body });
    for (let i = 0; i < 20 && !tab.find("[data-testid=anchor-list]").exists(); i++) await vi.advanceTimersByTimeAsync(50);
    expect(tab.find("[data-testid=free-mode] [data-testid=anchor-list]").exists()).toBe(true);
    const field = tab.get("[data-testid=preset-name]");
    await field.setValue("Other");
    await field.trigger("blur");
    await field.setValue("Config1");
    await field.trigger("blur");
    await vi.advanceTimersByTimeAsync(3000);
    expect(vendor.bodies).toEqual([]);
    tab.unmount();
  });
});
