import { mount, type VueWrapper } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The vendor's tool records: every GET answers the record or its snapshot,
// every PUT the record with the body as its settings.
const vendor = vi.hoisted(() => ({
  records: {} as Record<string, any>,
  snapshots: {} as Record<string, any>,
  puts: [] as { path: string; body: any }[],
}));
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: async (path: string, options: { method?: string; body?: any } = {}) => {
    const [base, query] = path.split("?");
    if (options.method === "PUT") {
      vendor.puts.push({ path, body: JSON.parse(JSON.stringify(options.body)) });
      const id = base.split("/").pop()!;
      return { success: true, data: { id, widgetToken: "w", roomTiktokId: "7001", configJson: JSON.stringify(options.body) } };
    }
    if (base.endsWith("/snapshot")) return { success: true, data: vendor.snapshots[base] ?? null };
    return { success: true, data: query ? vendor.records[base] : null };
  },
}));
// The native tool commands, and the state events the page subscribes to.
const native = vi.hoisted(() => ({
  calls: [] as { group: string; method: string; payload: any }[],
  handlers: {} as Record<string, (state: unknown) => void>,
}));
vi.mock("../../src/api/native", async (original) => ({
  ...(await original<any>()),
  callGroup: async (group: string, method: string, payload: any) => {
    native.calls.push({ group, method, payload: JSON.parse(JSON.stringify(payload)) });
    return {};
  },
  subscribe: (group: string, _method: string, handler: (state: unknown) => void) => {
    native.handlers[group] = handler;
    return () => {};
  },
  logWrite: () => {},
}));
// The widget links the panels ask for.
const links = vi.hoisted(() => ({ requests: [] as any[] }));
vi.mock("../../src/live/use_collect", async (original) => ({
  ...(await original<any>()),
  shownWidgetLink: async (request: any) => {
    links.requests.push(request);
    return "";
  },
}));

const { useAppStore } = await import("../../src/stores/app");
type Room = import("../../src/stores/app").Room;
const { default: TimerConfigPanel } = await import("../../src/pages/additional_features/timer/TimerConfigPanel.vue");
const { default: GiftRankConfigPanel } = await import("../../src/pages/additional_features/gift_rank/GiftRankConfigPanel.vue");
const { default: FountainConfigPanel } = await import("../../src/pages/additional_features/fountain/FountainConfigPanel.vue");
const { default: LabelPrinterConfigPanel } = await import("../../src/pages/additional_features/label_printer/LabelPrinterConfigPanel.vue");

let wrapper: VueWrapper | null = null;
beforeEach(() => {
  vi.useFakeTimers();
  setActivePinia(createPinia());
  const store = useAppStore();
  store.$patch({ user: { id: 1, accessToken: "token" } as any, currentRoom: { id: "9", tiktokId: "7001", tiktokUniqueId: "host" } satisfies Room });
  vendor.records = {};
  vendor.snapshots = {};
  vendor.puts = [];
  native.calls = [];
  native.handlers = {};
  links.requests = [];
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
});
const settle = async (ms = 0) => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(ms / 5);
};
const shown = async (panel: any) => {
  wrapper = mount(panel, { global: { stubs: { GiftSelector: true, ConfirmDialog: true } } });
  await settle(50);
  return wrapper;
};

describe("a timer's settings while it runs", () => {
  const marathon = {
    name: "Marathon",
    type: "marathon",
    giftEnabled: true,
    giftMode: "rules",
    giftRules: [{ giftId: "5655", giftName: "Rose", giftIcon: "", direction: 1, seconds: 10 }],
  };
  beforeEach(() => {
    vendor.records["/additional-features/timer"] = [{ id: "t1", widgetToken: "w", roomTiktokId: "7001", configJson: JSON.stringify(marathon) }];
    vendor.snapshots["/additional-features/timer/t1/snapshot"] = { status: "running", remainingMs: 600_000, elapsedMs: 0, totalMs: 600_000 };
  });

  // The panel redraws every 250 ms while a timer runs; what was typed before
  // a redraw is what the change commits.
  it.each([
    ["a gift rule's seconds", "[data-testid=timer-rule-seconds]", "120", (c: any) => c.giftRules[0].seconds, 120],
    ["the seconds per like", "[data-testid=timer-like-seconds]", "7", (c: any) => c.likeSeconds, 7],
  ])("keeps %s typed across the running timer's redraws", async (_, field, typed, read, wanted) => {
    const panel = await shown(TimerConfigPanel);
    const input = panel.find(field);
    expect(input.exists()).toBe(true);
    (input.element as HTMLInputElement).value = typed;
    await input.trigger("input");
    await settle(1000);
    expect((input.element as HTMLInputElement).value).toBe(typed);
    await input.trigger("change");
    await settle(2000);
    expect(vendor.puts.map((p) => read(p.body))).toEqual([wanted]);
    const upserts = native.calls.filter((c) => c.method === "upsertConfig");
    expect(upserts.map((c) => read(c.payload.config.config))).toEqual([wanted]);
    expect(panel.find("[data-testid=save-state]").attributes("data-state")).toBe("saved");
  });
});

describe("the gift counter's history", () => {
  const counter = {
    items: [
      { id: 1, gift_id: "5655", gift_name: "Rose", gift_icon: "", gift_price: 1, current_count: 0, target_count: 100, initial_target: 100, is_visible: 1 },
      { id: 2, gift_id: "5658", gift_name: "Test gift", gift_icon: "", gift_price: 10, current_count: 3, target_count: 100, initial_target: 100, is_visible: 1 },
    ],
    gift_history: { "5658": { gift_name: "Test gift", current_count: 3, target_count: 100, initial_target: 100 } },
  };
  beforeEach(() => {
    vendor.records["/additional-features/gift-rank"] = { id: "g1", widgetToken: "w", roomTiktokId: "7001", configJson: JSON.stringify(counter) };
    vendor.snapshots["/additional-features/gift-rank/g1/snapshot"] = { status: 1, items: counter.items };
  });
  const history = ({ body }: any) => Object.keys(body.giftHistory ?? body.gift_history ?? {}).sort();

  it("keeps a replaced gift's entry when a native state comes before the save", async () => {
    const panel = await shown(GiftRankConfigPanel);
    await panel.find(".rank-item[data-gift='5655'] [data-testid=gift-rank-replace]").trigger("click");
    panel.findComponent({ name: "GiftSelector" }).vm.$emit("select", { giftId: "6064", giftName: "Galaxy", giftIcon: "", diamondCost: 1000 });
    await settle(0);
    expect(panel.find(".rank-item[data-gift='6064']").exists()).toBe(true);
    // The native side's state from before the replacement, with its history.
    native.handlers.giftRankRuntime({
      runtimes: { g1: { status: 1, items: counter.items } },
      configs: { g1: { config: { gift_history: counter.gift_history } } },
    });
    await settle(2000);
    expect(vendor.puts.map(history)).toEqual([["5655", "5658"]]);
    // A later state's entries are added to the page's.
    native.handlers.giftRankRuntime({
      runtimes: { g1: { status: 1, items: vendor.puts[0].body.items } },
      configs: { g1: { config: { gift_history: { "6064": { gift_name: "Galaxy", current_count: 1, target_count: 100, initial_target: 100 } } } } },
    });
    await panel.find("[data-testid=gift-rank-add]").trigger("click");
    panel.findComponent({ name: "GiftSelector" }).vm.$emit("select", { giftId: "7000", giftName: "Star", giftIcon: "", diamondCost: 5 });
    await settle(2000);
    expect(vendor.puts.slice(1).map(history)).toEqual([["5655", "5658", "6064"]]);
  });
});

describe("the links of the widgets the room's events are relayed to", () => {
  // The local widget server hands such a widget only the live events of the
  // room its link names, and names the room by its TikTok id, as the live
  // connection does: the vendor's id of the room record (9) would match no
  // event at all.
  it.each([
    ["fountain", "/additional-features/fountain", () => FountainConfigPanel],
    ["label_printer", "/additional-features/label-printer", () => LabelPrinterConfigPanel],
  ])("names the live room in the %s link", async (viewType, base, panel) => {
    vendor.records[base] = { id: "r1", widgetToken: "w", roomTiktokId: "7001", configJson: "{}" };
    await shown(panel());
    const asked = links.requests.filter((r) => r.viewType === viewType);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.map((r) => [r.configId, r.roomId])).toEqual(asked.map(() => ["r1", "7001"]));
  });
});
