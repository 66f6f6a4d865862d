// What the language selector shows and what choosing an entry does.
import { vendorRequest } from "../api/client";
import { detectLanguage, isLanguageCode, languageName } from "../i18n/languages";
import type { useAppStore } from "../stores/app";

export const FOLLOW_SYSTEM = "system";

export function shownValue(settings: { languageAuto: boolean; language: string }): string {
  return settings.languageAuto ? FOLLOW_SYSTEM : settings.language;
}

export function shownText(value: string, followSystemText: string): string {
  return value === FOLLOW_SYSTEM ? followSystemText : languageName(value);
}

/// Applies a choice; answers false for a value that is neither "system" nor
/// one of the nine codes.
export function chooseLanguage(
  store: ReturnType<typeof useAppStore>,
  value: string,
  systemLanguage: string,
  sync: (language: string) => Promise<unknown> = (language) => syncLanguage(store, language),
): boolean {
  let language: string;
  if (value === FOLLOW_SYSTEM) {
    language = detectLanguage(systemLanguage);
    store.setSettings({ languageAuto: true, language });
  } else if (isLanguageCode(value)) {
    language = value;
    store.setSettings({ languageAuto: false, language });
  } else {
    return false;
  }
  if (store.isAuthenticated)
    void sync(language).catch((e) => console.error("Failed to sync language to server", e));
  return true;
}

async function syncLanguage(store: ReturnType<typeof useAppStore>, language: string) {
  const answer = await vendorRequest("/auth/language", {
    method: "PUT",
    body: { language },
    token: store.user?.accessToken,
    language,
  });
  if (!answer.success) console.error("Failed to sync language to server", answer.error);
}
