import { mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { describe, expect, it } from "vitest";
import { defineComponent, h, nextTick, ref } from "vue";
import OperationDeck from "../../src/pages/operations/shared/OperationDeck.vue";
import RankingRow from "../../src/pages/operations/shared/RankingRow.vue";
import RoundPill from "../../src/pages/operations/shared/RoundPill.vue";
import ScoreFigure from "../../src/pages/operations/shared/ScoreFigure.vue";

describe("the deck's figures and parts under a stream of states", () => {
  // Each part takes the values its prop allows: numbers or texts for a
  // score, texts for the time left.
  it.each([
    ["a score", ScoreFigure, { label: "Score" }, "value", ".score-figure-value", [5, 12, "01:05", 7]],
    ["a ranking's score", RankingRow, { rank: 1, name: "Ann" }, "score", ".ranking-score", [5, 12, "01:05", 7]],
    ["the round's time left", RoundPill, { round: 1, status: "running", statusLabel: "Running" }, "remaining", "[data-testid=round-remaining]", ["5", "12", "01:05", "7"]],
  ] as const)("%s shows each new value in the text it already has", async (_, component, props, name, selector, [first, ...values]) => {
    const figure = mount(component as any, { props: { ...props, [name]: first } });
    const node = figure.get(selector).element.firstChild;
    expect(figure.get(selector).text()).toBe("5");
    for (const value of values) {
      await figure.setProps({ [name]: value });
      expect(figure.get(selector).text()).toBe(String(value));
      expect(figure.get(selector).element.firstChild).toBe(node);
    }
  });

  it("a score emptied and given again shows the new one", async () => {
    const figure = mount(ScoreFigure, { props: { label: "Score", value: 3 } });
    await figure.setProps({ value: "" });
    expect(figure.get(".score-figure-value").text()).toBe("");
    await figure.setProps({ value: 8 });
    expect(figure.get(".score-figure-value").text()).toBe("8");
  });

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
