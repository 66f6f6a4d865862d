import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref } from "vue";
import OperationDeck from "../../src/pages/operations/OperationDeck.vue";

describe("the deck under a stream of states", () => {
  it("a change that one part shows draws that part again and leaves the others", async () => {
    setActivePinia(createPinia());
    const score = ref(1);
    const locked = ref(false);
    const drawn = { stage: 0, controls: 0, bottom: 0 };
    const Panel = defineComponent(() => () =>
      h(OperationDeck, { title: "Free" }, {
        stage: () => (drawn.stage++, h("b", { class: "score" }, String(score.value))),
        controls: () => (drawn.controls++, h("button", { disabled: locked.value }, "Start")),
        bottom: () => (drawn.bottom++, h("ol")),
      }),
    );
    const panel = mount(Panel);
    const first = { ...drawn };
    score.value = 2;
    await nextTick();
    expect(panel.get(".score").text()).toBe("2");
    expect(drawn).toEqual({ ...first, stage: first.stage + 1 });
    locked.value = true;
    await nextTick();
    expect(panel.get("button").attributes("disabled")).toBeDefined();
    expect(drawn).toEqual({ stage: first.stage + 1, controls: first.controls + 1, bottom: first.bottom });
  });
});
