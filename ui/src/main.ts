// The application: container, catalogue and the root component.
import "./styles/fonts";
import "./styles/main.css";
import { createPinia } from "pinia";
import { createApp } from "vue";
import { logWrite } from "./api/native";
import { nativeApi } from "./bridge/native";
import { i18n } from "./i18n";
import App from "./shell/App.vue";
import { swallowDevKeys } from "./shell/dev_keys";

document.addEventListener("contextmenu", (e) => e.preventDefault());
window.addEventListener("keydown", swallowDevKeys, true);

if (nativeApi()) {
  window.addEventListener("error", (e) => {
    logWrite("error", "renderer", e.error?.message || e.message || "window error", {
      stack: e.error?.stack ?? null,
      source: e.filename ?? null,
      line: e.lineno ?? null,
    });
  });
  window.addEventListener("unhandledrejection", (e) => {
    const reason = e.reason instanceof Error ? e.reason.message : String(e.reason);
    logWrite("error", "renderer", `unhandledrejection: ${reason}`, { stack: e.reason?.stack ?? null });
  });
}

createApp(App).use(createPinia()).use(i18n).mount("#app");
// One line in the main log per start: the page is up, and how long it took.
logWrite("info", "app", "interface mounted", { loadMs: Math.round(performance.now()) });
