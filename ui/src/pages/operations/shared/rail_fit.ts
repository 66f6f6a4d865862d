// The preset rail's side buttons (the ranking history and the widget preview)
// give up their labels, keeping their icons, while the presets would not
// otherwise fit beside them: a long language or a long preset name then
// leaves the presets whole instead of cutting the last one under a button.
import { onBeforeUnmount, onMounted, ref, watch, type Ref } from "vue";

/// Whether the presets' own width and the labelled buttons together pass the
/// rail's width. `labelled` is the buttons' width with their labels, known
/// only while they show them.
export function crowded(rail: number, presets: number, labelled: number): boolean {
  return presets + labelled > rail + 1;
}

/// The width the strip's items take side by side, whatever the strip shows.
function itemsWidth(strip: HTMLElement): number {
  const items = [...strip.children] as HTMLElement[];
  if (!items.length) return 0;
  const first = items[0].getBoundingClientRect();
  const last = items[items.length - 1].getBoundingClientRect();
  return last.right - first.left;
}

export function useRailFit(rail: Ref<HTMLElement | null>, strip: Ref<HTMLElement | null>, watched: () => unknown) {
  const compact = ref(false);
  let labelled = 0;
  const fit = () => {
    const r = rail.value, s = strip.value;
    if (!r || !s) return;
    if (!compact.value) labelled = r.clientWidth - s.clientWidth;
    compact.value = crowded(r.clientWidth, itemsWidth(s), labelled);
  };
  // A new language or new names change both widths: measure the labels again.
  const refit = () => {
    compact.value = false;
    requestAnimationFrame(fit);
  };
  let observer: ResizeObserver | null = null;
  const observe = () => {
    observer?.disconnect();
    if (!rail.value || !strip.value) return;
    observer?.observe(rail.value);
    for (const item of strip.value.children) observer?.observe(item);
  };
  onMounted(() => {
    observer = new ResizeObserver(() => fit());
    observe();
    fit();
  });
  watch(watched, () => {
    refit();
    requestAnimationFrame(observe);
  }, { flush: "post" });
  onBeforeUnmount(() => observer?.disconnect());
  return compact;
}
