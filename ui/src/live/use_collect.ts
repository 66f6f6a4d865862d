// The one collection controller of the main window, over the bridge, the
// toasts and the vendor.
import { watch } from "vue";
import { serverBaseUrl } from "../api/client";
import { callGroup, logWrite } from "../api/native";
import { t } from "../i18n";
import { useAppStore } from "../stores/app";
import { useToasts } from "../stores/toasts";
import { CollectControl } from "./collect_control";
import { vendorSessionEnder } from "./session_end";
import { WidgetLinkBook, vendorResolver } from "./widget_links";

let control: CollectControl | null = null;
let links: WidgetLinkBook | null = null;

export function useCollectControl(): CollectControl {
  if (control) return control;
  const store = useAppStore();
  const toasts = useToasts();
  control = new CollectControl({
    store,
    call: (group, method, payload) => (payload === undefined ? callGroup(group, method) : callGroup(group, method, payload)),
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
  watch(
    () => store.user?.id,
    (now, before) => {
      if (now === before) return;
      book.clear();
      syncLinks([]);
    },
  );
  return book;
}
