import { createPinia, setActivePinia } from "pinia";
import { setLocale } from "../../src/i18n";
import { BRAND_DARK_THEME_KEY } from "../../src/stores/settings";

/// A clean page for the sign-in layout: empty storage and body (the brand
/// pane's theme key kept), a fresh container, English texts.
export function freshSignInPage() {
  localStorage.clear();
  localStorage.setItem(BRAND_DARK_THEME_KEY, "1");
  document.body.innerHTML = "";
  setActivePinia(createPinia());
  setLocale("en_US");
}
