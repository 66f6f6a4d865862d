import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { describe, expect, it } from "vitest";
import { setLocale } from "../../src/i18n";
import AutoPauseRow from "../../src/pages/operations/AutoPauseRow.vue";
import HomeTabs from "../../src/pages/operations/HomeTabs.vue";
import UserLevelBadge from "../../src/pages/operations/UserLevelBadge.vue";
import { useAdjustingAnchor } from "../../src/pages/operations/use_ticket_adjustments";
import { useToasts } from "../../src/stores/toasts";

describe("the panels' small pieces", () => {
  it("the auto-pause switch says what happens at zero and asks for the other value", async () => {
    setLocale("zh_CN");
    const row = mount(AutoPauseRow, { props: { modelValue: true } });
    expect(row.get("[data-testid=auto-pause-meaning]").text()).toBe("继续计分，手动结束");
    await row.get("[role=switch]").trigger("click");
    expect(row.emitted("update:modelValue")).toEqual([[false]]);
    await row.setProps({ modelValue: false });
    expect(row.get("[data-testid=auto-pause-meaning]").text()).toBe("自动结束");
  });

  it("a locked auto-pause switch says why and changes nothing", async () => {
    setLocale("zh_CN");
    const row = mount(AutoPauseRow, { props: { modelValue: false, disabled: true } });
    expect(row.get("[data-testid=auto-pause]").attributes("title")).toBe("回合进行中，配置已锁定");
    await row.get("[role=switch]").trigger("click");
    expect(row.emitted("update:modelValue")).toBeUndefined();
    await row.setProps({ disabledReason: "busy" });
    expect(row.get("[data-testid=auto-pause]").attributes("title")).toBe("busy");
  });

  it.each([
    [12, "Lv.12"],
    [0, null],
    [null, null],
  ])("a viewer of level %s shows %s", (level, shown) => {
    const badge = mount(UserLevelBadge, { props: { level } });
    expect(badge.find("[data-testid=user-level]").exists() ? badge.text() : null).toBe(shown);
  });

  it("the tab row marks the chosen tab and asks for another", async () => {
    const options = [{ value: "round", label: "Round" }, { value: "users", label: "Viewers" }];
    const tabs = mount(HomeTabs, { props: { modelValue: "round", options }, slots: { right: "<b>extra</b>" } });
    expect(tabs.findAll("[role=tab]").map((b) => b.attributes("aria-selected"))).toEqual(["true", "false"]);
    expect(tabs.find("b").text()).toBe("extra");
    await tabs.findAll("[role=tab]")[1].trigger("click");
    expect(tabs.emitted("update:modelValue")).toEqual([["users"]]);
  });
});

describe("the score-correction dialog's anchor", () => {
  function dialog(confirmed: string | null) {
    setActivePinia(createPinia());
    const calls: unknown[][] = [];
    const adjustments = {
      list: { value: [{ anchorId: "a", amount: 3 }, { anchorId: "b", amount: 1 }] },
      confirm: async (...args: unknown[]) => (calls.push(args), confirmed),
    } as any;
    const adjusting = useAdjustingAnchor(adjustments, () => 4);
    return { adjusting, calls, toasts: () => useToasts().toasts.map((x: any) => x.text) };
  }

  it("closes on a taken correction and says by how much", async () => {
    const d = dialog(null);
    d.adjusting.open("a", "Ann");
    expect(d.adjusting.history.value).toEqual([{ anchorId: "a", amount: 3 }]);
    await d.adjusting.submit(" 5 ");
    expect(d.calls).toEqual([["a", "Ann", 4, " 5 "]]);
    expect(d.adjusting.target.value).toBeNull();
    expect(d.toasts()).toEqual(["Ann +5"]);
  });

  it("stays open on a refused one and says why", async () => {
    const d = dialog("not a number");
    d.adjusting.open("a", "Ann");
    await d.adjusting.submit("x");
    expect(d.adjusting.target.value).toEqual({ id: "a", name: "Ann" });
    expect(d.toasts()).toEqual(["not a number"]);
  });
});
