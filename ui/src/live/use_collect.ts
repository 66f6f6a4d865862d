// The one collection controller of the main window, over the bridge, the
// toasts and the vendor.
import { apiBaseUrl } from "../config";
import { callGroup, logWrite } from "../api/native";
import { t } from "../i18n";
import { useAppStore } from "../stores/app";
import { useToasts } from "../stores/toasts";
import { CollectControl } from "./collect_control";
import { vendorSessionEnder } from "./session_end";
import { WidgetLinkBook, vendorResolver } from "./widget_links";

/// The vendor's base URL as native commands take it: without "/api".
export const nativeServerBaseUrl = (base: string = apiBaseUrl()) => base.replace(/\/api\/?$/, "");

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
    sessions: vendorSessionEnder(() => store.user?.accessToken),
    serverBaseUrl: () => nativeServerBaseUrl(),
  });
  return control;
}

export function useWidgetLinks(): WidgetLinkBook {
  if (links) return links;
  const store = useAppStore();
  links = new WidgetLinkBook(vendorResolver(() => store.user?.accessToken), (list) => {
    void callGroup("widget", "syncRuntimeLinks", { links: list }).catch(() => {});
  });
  return links;
}
