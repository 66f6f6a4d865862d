// `v-figure-text`: an element's text that changes with nearly every state
// (a score, a countdown), changed in its one text node rather than by
// replacing the node as a text interpolation does: a new node is styled
// and laid out as a new line, a changed one only has its text shaped again.
import { toDisplayString, type Directive } from "vue";

function show(el: HTMLElement, value: unknown) {
  const text = toDisplayString(value);
  const node = el.firstChild;
  if (node !== null && node === el.lastChild && node.nodeType === Node.TEXT_NODE) {
    if ((node as Text).data !== text) (node as Text).data = text;
  } else el.textContent = text;
}

export const vFigureText: Directive<HTMLElement, unknown> = {
  mounted: (el, binding) => show(el, binding.value),
  updated: (el, binding) => show(el, binding.value),
};
