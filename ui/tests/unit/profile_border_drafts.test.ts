// The profile border's text plates: what the host types in one plate stays
// while the answer to the other plate's change comes back.
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it, vi } from "vitest";

const vendor = vi.hoisted(() => ({ puts: [] as { body: any; answer: (value: unknown) => void }[] }));
const stored = (texts: { text1?: string; text2?: string }) => ({
  id: "b1",
  widgetToken: "w",
  roomTiktokId: "7001",
  configJson: JSON.stringify({ style: "h", template_id: "1", text_1: texts.text1 ?? "", text_2: texts.text2 ?? "" }),
});
vi.mock("../../src/api/client", async (original) => ({
  ...(await original<any>()),
  vendorRequest: (_path: string, options: { method?: string; body?: any } = {}) =>
    options.method === "PUT"
      ? new Promise((answer) => vendor.puts.push({ body: options.body, answer }))
      : Promise.resolve({ success: true, data: [stored({})] }),
}));
vi.mock("../../src/api/native", async (original) => ({
  ...(await original<any>()),
  callGroup: async () => ({}),
  subscribe: () => () => {},
  logWrite: () => {},
}));
vi.mock("../../src/live/use_collect", async (original) => ({ ...(await original<any>()), shownWidgetLink: async () => "" }));

const { setLocale } = await import("../../src/i18n");
const { useAppStore } = await import("../../src/stores/app");
const { default: ProfileBorderConfigPanel } = await import("../../src/pages/additional_features/profile_border/ProfileBorderConfigPanel.vue");

beforeEach(() => {
  setActivePinia(createPinia());
  setLocale("en_US");
  vendor.puts = [];
  useAppStore().$patch({ user: { id: 1, accessToken: "token" } as any, currentRoom: { id: "9", tiktokId: "7001", tiktokUniqueId: "host" } });
});

describe("the profile border's plates", () => {
  it("keep the text being typed when the other plate's save answers", async () => {
    const wrapper = mount(ProfileBorderConfigPanel, { global: { stubs: { ConfirmDialog: true, AppDialog: true } } });
    await vi.waitFor(() => expect(wrapper.find("[data-testid=profile-border-text1]").exists()).toBe(true));
    const name = wrapper.get("[data-testid=profile-border-text1]");
    const plate = wrapper.get("[data-testid=profile-border-text2]");
    await name.setValue("Top fan");
    await name.trigger("blur");
    expect(vendor.puts).toHaveLength(1);
    await plate.setValue("Thanks for watching");
    vendor.puts[0].answer({ success: true, data: stored({ text1: "Top fan" }) });
    await flushPromises();
    expect((plate.element as HTMLInputElement).value).toBe("Thanks for watching");
    await plate.trigger("blur");
    expect(vendor.puts).toHaveLength(2);
    expect(vendor.puts[1].body).toMatchObject({ text1: "Top fan", text2: "Thanks for watching" });
    vendor.puts[1].answer({ success: true, data: stored({ text1: "Top fan", text2: "Thanks for watching" }) });
    await flushPromises();
    expect((name.element as HTMLInputElement).value).toBe("Top fan");
    expect((plate.element as HTMLInputElement).value).toBe("Thanks for watching");
    wrapper.unmount();
  });
});
