// The entry script: installs the bridge when the page runs inside the shell,
// watches the theme for the widget preview, then loads the application.
import { buildElectronApi, invokeChannel } from "./bridge/electron_api";
import { makeFetchShim, makeOpenShim } from "./bridge/fetch_shim";
import { shellInternals } from "./bridge/shell_api";
import { stampPreviewMessage, watchTheme } from "./bridge/theme_watch";
import { VENDOR_DOMAIN } from "./config";

const pageFetch = window.fetch.bind(window);
const pageOpen = window.open.bind(window);
const shell = shellInternals();

if (shell) {
  window.electronAPI = buildElectronApi(shell);
  window.fetch = makeFetchShim(shell, pageFetch, VENDOR_DOMAIN);
  window.open = makeOpenShim(shell, pageOpen);
}

watchTheme(window, (theme) => {
  if (!shell) return;
  invokeChannel(shell, "notify-widget-preview", { payload: stampPreviewMessage({ type: "theme", theme }) }).catch(() => {});
});

/// Loads a lazily built module after its dependencies were preloaded (the
/// build's preload step), for the application's own lazy pages as well.
export function loadModule<T>(load: () => Promise<T>): Promise<T> {
  return load();
}

void loadModule(() => import("./main"));
