// The one collection controller of the main window, over the bridge, the
// toasts and the vendor.
import { effectScope, watch } from "vue";
import { serverBaseUrl } from "../api/client";
import { callGroup, logWrite } from "../api/native";
import { t } from "../i18n";
import { useAppStore } from "../stores/app";
import { useToasts } from "../stores/toasts";
import { CollectControl } from "./collect_control";
import { vendorSessionEnder } from "./session_end";
import { WidgetLinkBook, openSessionPreset, presetLinkRequest, vendorResolver, withLinkFlags, type ResolveRequest } from "./widget_links";

let control: CollectControl | null = null;
let links: WidgetLinkBook | null = null;

export function useCollectControl(): CollectControl {
  if (control) return control;
  const store = useAppStore();
  const toasts = useToasts();
  control = new CollectControl({
    store,
    call: callGroup,
    toast: (kind, title, text) => void toasts.show(kind, title, text),
    t,
    log: (level, message, data) => logWrite(level, "collect", message, data ?? null),
    sessions: vendorSessionEnder(),
    serverBaseUrl,
  });
  return control;
}

const syncLinks = (list: unknown[]) => void callGroup("widget", "syncRuntimeLinks", { links: list }).catch(() => {});

/// The link map is the account's: another account, or none, starts it empty.
export function useWidgetLinks(): WidgetLinkBook {
  if (links) return links;
  const book = new WidgetLinkBook(vendorResolver(), syncLinks);
  links = book;
  const store = useAppStore();
  // Detached: the book outlives the component that first asked for it.
  effectScope(true).run(() => {
    watch(
      () => store.user?.id,
      (now, before) => {
        if (now === before) return;
        book.clear();
        syncLinks([]);
      },
    );
    // The account's live leaderboard and user-rank links follow the open
    // session's preset.
    watch(
      () => {
        const p = openSessionPreset(store);
        return [p?.id, p?.widgetToken, store.user?.id, store.user?.accessToken, store.settings.language, store.currentRoom?.id];
      },
      () => {
        const p = openSessionPreset(store);
        if (!p) return;
        void book.resolve(presetLinkRequest(store, p, "leaderboard_live", "leaderboard", true));
        void book.resolve(presetLinkRequest(store, p, "user_rank_live", "user_rank", true));
      },
      { immediate: true },
    );
  });
  return book;
}

/// A widget link as the host copies it: resolved by the vendor, with its
/// flags, and through the local widget server when that runs; "" when it
/// cannot be had now.
export async function shownWidgetLink(request: ResolveRequest, flags: string[] = []): Promise<string> {
  const url = await useWidgetLinks().resolve(request);
  if (!url) return "";
  const flagged = withLinkFlags(url, flags);
  const local = await Promise.resolve(callGroup("widget", "resolveLocalUrl", flagged)).catch(() => null);
  return local?.success && typeof local.url === "string" ? local.url : flagged;
}
