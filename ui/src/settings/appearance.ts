// Theme, font size and language of the page, following the settings.
import { watch } from "vue";
import { callGroup } from "../api/native";
import { stampPreviewMessage } from "../bridge/theme_watch";
import { setLocale } from "../i18n";
import { detectLanguage, formatTag } from "../i18n/languages";
import type { useAppStore } from "../stores/app";
import { normalizeTheme, type Theme } from "../stores/settings";

export function resolvedTheme(theme: Theme, prefersDark: boolean): "light" | "dark" {
  return theme === "system" ? (prefersDark ? "dark" : "light") : theme;
}

export function applyTheme(root: HTMLElement, theme: "light" | "dark") {
  root.dataset.theme = theme;
  root.classList.toggle("dark", theme === "dark");
  root.style.colorScheme = theme;
}

export function applyFontSize(root: HTMLElement, size: string) {
  if (size === "small" || size === "large") root.dataset.fontSize = size;
  else delete root.dataset.fontSize;
}

export function systemLanguage(): string {
  return navigator.languages?.[0] ?? navigator.language ?? "";
}

/// The theme the page shows, read from its root element.
export const shownTheme = (root: HTMLElement): "light" | "dark" =>
  root.dataset.theme === "dark" || root.classList.contains("dark") ? "dark" : "light";

// Tells the widget preview whenever the page switches between dark and
// light, however the switch came about.
function followShownTheme(root: HTMLElement) {
  if (typeof MutationObserver === "undefined") return;
  let last = shownTheme(root);
  new MutationObserver(() => {
    const now = shownTheme(root);
    if (now === last) return;
    last = now;
    void callGroup("widget", "notifyPreview", stampPreviewMessage({ type: "theme" as const, theme: now })).catch(() => {});
  }).observe(root, { attributes: true, attributeFilter: ["class", "data-theme"] });
}

/// Keeps the page in line with the settings; in the main window it also
/// picks the system language when the host follows it, and tells the widget
/// preview about language and font-size changes.
export function useAppearance(store: ReturnType<typeof useAppStore>, mainWindow: boolean) {
  const root = document.documentElement;
  const media = window.matchMedia?.("(prefers-color-scheme: dark)");
  if (mainWindow && store.settings.languageAuto) store.setSettings({ language: detectLanguage(systemLanguage()) });

  const theme = () => applyTheme(root, resolvedTheme(normalizeTheme(store.settings.theme), Boolean(media?.matches)));
  media?.addEventListener?.("change", theme);
  watch(() => store.settings.theme, theme, { immediate: true });
  if (mainWindow) followShownTheme(root);

  watch(
    () => store.settings.fontSize,
    (size, before) => {
      applyFontSize(root, size);
      if (mainWindow && before !== undefined)
        void callGroup("widget", "notifyPreview", stampPreviewMessage({ type: "font-size" as const, fontSize: size })).catch(() => {});
    },
    { immediate: true },
  );
  watch(
    () => store.settings.language,
    (language, before) => {
      setLocale(language);
      root.lang = formatTag(language);
      if (mainWindow && before !== undefined)
        void callGroup("widget", "notifyPreview", stampPreviewMessage({ type: "language" as const, language })).catch(() => {});
    },
    { immediate: true },
  );
}
