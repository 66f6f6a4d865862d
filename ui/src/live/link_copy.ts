// Copying a widget link to the clipboard and the notice that follows.
import { t } from "../i18n";
import { copyToastText } from "./widget_links";
import { useToasts } from "../stores/toasts";

export interface LinkCopy {
  url: string;
  /// A main widget's kind ("freeMain", "soloCelebrate", …): the notice then
  /// names the size to give the browser source; without one the link is a
  /// leaderboard or user-rank link.
  kind?: string;
  /// The size to name instead of the kind's usual one.
  resolution?: string;
  /// The message of a failed copy, and its title when the caller has its own.
  failureKey: string;
  failureTitleKey?: string;
}

export type ClipboardWrite = (text: string) => Promise<void>;
const systemClipboard: ClipboardWrite = (text) => navigator.clipboard.writeText(text);

/// True when the link is on the clipboard; the toast says which way it went.
export async function copyWidgetLink(copy: LinkCopy, write: ClipboardWrite = systemClipboard): Promise<boolean> {
  if (!copy.url) return false;
  const toasts = useToasts();
  try {
    await write(copy.url);
  } catch {
    toasts.show("error", t(copy.failureTitleKey ?? "error"), t(copy.failureKey));
    return false;
  }
  if (copy.kind) toasts.show("success", t("widgetLinkCopySuccessTitle"), copyToastText(t, copy.kind, { resolution: copy.resolution }));
  else toasts.show("success", t("success"), t("leaderboardLinkCopied"));
  return true;
}
