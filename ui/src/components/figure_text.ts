// `v-figure-text`: an element's text that changes with nearly every state
// (a score, a countdown, a gap), kept in a box of its own that holds its
// size, layout and paint: a new score then lays out and paints that box
// alone, not the deck around it, and its one text node is changed in place
// (a new node would be styled and laid out as a new line).
//
// The box learns its width from the text it shows: it lays out as plain
// text once, a resize observer reads its width after that layout (no read
// forces one), and from then on it holds that width, in `em` so that a new
// font size scales it. Digits are tabular in the box, so a text whose
// digits alone changed keeps its width and the box stays held; any other
// change (another number of digits, another word) lays it out as text once
// again. So do the fonts the page loads later.
import { toDisplayString, type Directive } from "vue";

const boxes = new WeakMap<HTMLElement, HTMLElement>();
// What a box was measured for: its text with every digit as "0".
const shapes = new WeakMap<HTMLElement, string>();
const held = new Set<HTMLElement>();
let observer: ResizeObserver | null = null;
let fontsWatched = false;

function hold(entries: ResizeObserverEntry[]) {
  for (const entry of entries) {
    const box = entry.target as HTMLElement;
    const width = entry.borderBoxSize?.[0]?.inlineSize ?? entry.contentRect.width;
    // Not drawn (a hidden part): measured when it shows.
    if (!box.isConnected || !(width > 0)) continue;
    const em = parseFloat(getComputedStyle(box).fontSize);
    if (!(em > 0)) continue;
    observer!.unobserve(box);
    box.style.width = `${Math.ceil((width / em) * 1000) / 1000}em`;
    box.classList.add("held");
    held.add(box);
  }
}

function measure(box: HTMLElement) {
  if (typeof ResizeObserver !== "function") return;
  if (!observer) observer = new ResizeObserver(hold);
  if (!fontsWatched && typeof document.fonts?.addEventListener === "function") {
    fontsWatched = true;
    document.fonts.addEventListener("loadingdone", () => held.forEach(release));
  }
  observer.observe(box);
}

function release(box: HTMLElement) {
  held.delete(box);
  box.classList.remove("held");
  box.style.width = "";
  measure(box);
}

function show(el: HTMLElement, value: unknown) {
  const text = toDisplayString(value);
  let box = boxes.get(el);
  if (!box || box !== el.firstChild || box !== el.lastChild) {
    box = document.createElement("span");
    box.className = "figure-box";
    box.append(document.createTextNode(text));
    el.replaceChildren(box);
    boxes.set(el, box);
    shapes.delete(box);
  }
  const line = box.firstChild as Text;
  if (line.data !== text) line.data = text;
  const shape = text.replace(/[0-9]/g, "0");
  if (shapes.get(box) === shape) return;
  shapes.set(box, shape);
  release(box);
}

export const vFigureText: Directive<HTMLElement, unknown> = {
  mounted: (el, binding) => show(el, binding.value),
  updated: (el, binding) => show(el, binding.value),
  unmounted(el) {
    const box = boxes.get(el);
    if (!box) return;
    observer?.unobserve(box);
    held.delete(box);
  },
};
