// A changing figure's box: measured once laid out as text, then held at
// that width while only its digits change.
import { mount } from "@vue/test-utils";
import { describe, expect, it, vi } from "vitest";
import ScoreFigure from "../../src/pages/operations/shared/ScoreFigure.vue";

describe("a figure's box", () => {
  it("holds the width it was measured at while only its digits change", async () => {
    // The resize observer by hand: `measured(width)` reports the boxes it watches.
    const watched = new Set<Element>();
    let report: ResizeObserverCallback = () => {};
    vi.stubGlobal("ResizeObserver", class {
      constructor(cb: ResizeObserverCallback) { report = cb; }
      observe(el: Element) { watched.add(el); }
      unobserve(el: Element) { watched.delete(el); }
      disconnect() { watched.clear(); }
    });
    const fonts = new EventTarget();
    Object.defineProperty(document, "fonts", { value: fonts, configurable: true });
    const measured = (width: number) =>
      report([...watched].map((target) => ({ target, borderBoxSize: [{ inlineSize: width, blockSize: 20 }] }) as unknown as ResizeObserverEntry), {} as ResizeObserver);
    try {
      const figure = mount(ScoreFigure, { props: { label: "Score", value: 120 }, attachTo: document.body });
      const box = figure.get(".figure-box").element as HTMLElement;
      box.style.fontSize = "20px";
      expect([box.classList.contains("held"), watched.has(box)]).toEqual([false, true]);
      measured(0); // not drawn yet: still watched
      expect(watched.has(box)).toBe(true);
      measured(45);
      expect([box.classList.contains("held"), box.style.width, watched.has(box)]).toEqual([true, "2.25em", false]);
      // Other digits, the same width: held, the same box and text node.
      const line = box.firstChild;
      await figure.setProps({ value: 987 });
      expect([box.classList.contains("held"), box.firstChild, box.textContent]).toEqual([true, line, "987"]);
      // Another number of digits, or the fonts loaded: laid out as text again.
      await figure.setProps({ value: 1000 });
      expect([box.classList.contains("held"), box.style.width, watched.has(box)]).toEqual([false, "", true]);
      measured(60);
      expect(box.style.width).toBe("3em");
      fonts.dispatchEvent(new Event("loadingdone"));
      expect([box.classList.contains("held"), watched.has(box)]).toEqual([false, true]);
      figure.unmount();
      expect(watched.has(box)).toBe(false);
    } finally {
      vi.unstubAllGlobals();
      delete (document as { fonts?: unknown }).fonts;
    }
  });
});
