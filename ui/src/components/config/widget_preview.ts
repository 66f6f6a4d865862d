// Opening the preview window on one of a preset's widgets.
import { callGroup } from "../../api/native";
import type { PreviewTarget, PreviewWidget } from "../../bridge/api_types";

export type { PreviewTarget, PreviewWidget } from "../../bridge/api_types";

/// The preview window's target: the widgets that have a link (the link
/// alone when none has), and the position of the one to show.
export function previewTarget(title: string, presetId: string, link: string, widgets: PreviewWidget[] = []): PreviewTarget {
  const withUrl = widgets.filter((w) => Boolean(w.url));
  const list = withUrl.length ? withUrl : [{ label: "", url: link }];
  const index = list.findIndex((w) => w.url === link);
  return { title, presetId, widgets: list, index: index < 0 ? 0 : index };
}

/// Flushes the page's pending save, then opens (or retargets) the window;
/// the title is taken after the save, which may have renamed the preset.
export async function openWidgetPreview(
  flush: () => Promise<void>,
  title: () => string,
  presetId: string,
  link: string,
  widgets?: PreviewWidget[],
): Promise<{ success: boolean; error?: string }> {
  await flush().catch(() => {});
  return callGroup("widget", "openPreview", previewTarget(title(), presetId, link, widgets));
}
