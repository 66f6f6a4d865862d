// The settings record and the one-time corrections of a stored container.

export type Theme = "system" | "light" | "dark";
export type FontSize = "small" | "normal" | "large";
export type CollectLine = "direct" | "browser";

export interface Settings {
  language: string;
  languageAuto: boolean;
  theme: Theme;
  fontSize: FontSize;
  notifications: boolean;
  autoSave: boolean;
  saveInterval: number;
  useLiveWsProxy: boolean;
  liveWsAuthorization: string;
  liveWsApiProxyUrl: string;
  liveWsWsProxyUrl: string;
  liveWsDebugEnabled: boolean;
  collectLine: CollectLine;
}

export function defaultSettings(): Settings {
  return {
    language: "en_US",
    languageAuto: true,
    theme: "dark",
    fontSize: "normal",
    notifications: true,
    autoSave: true,
    saveInterval: 30,
    useLiveWsProxy: false,
    liveWsAuthorization: "",
    liveWsApiProxyUrl: "",
    liveWsWsProxyUrl: "",
    liveWsDebugEnabled: false,
    collectLine: "browser",
  };
}

export const BRAND_DARK_THEME_KEY = "zelto.brandDarkThemeInit";

const LEGACY_LANGUAGES: Record<string, string> = {
  zh: "zh_CN",
  en: "en_US",
  vi: "vi_VN",
  th: "th_TH",
  ko: "ko_KR",
  ja: "ja_JP",
};

export function normalizeTheme(value: unknown): Theme {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

/// A three-part token whose header names the legacy signing scheme.
export function isLegacyToken(value: unknown): boolean {
  if (typeof value !== "string") return false;
  const parts = value.split(".");
  if (parts.length !== 3) return false;
  try {
    const b64 = parts[0].replace(/-/g, "+").replace(/_/g, "/");
    const header = JSON.parse(atob(b64 + "=".repeat((4 - (b64.length % 4)) % 4)));
    return header?.alg === "HS512";
  } catch {
    return false;
  }
}

export interface PersistedUser {
  accessToken?: string;
  refreshToken?: string;
  [key: string]: unknown;
}

export interface MigrationInput {
  settings: Record<string, unknown> | undefined;
  user: PersistedUser | null | undefined;
}

export interface MigrationResult {
  settings: Settings;
  user: PersistedUser | null;
  /// Message keys to show once, in this order.
  notices: string[];
}

/// Brings a stored container up to date. Every field the record lacks takes
/// its default, so an old record reads as a new one would.
export function migratePersistedState(input: MigrationInput, storage?: Storage): MigrationResult {
  const stored = input.settings && typeof input.settings === "object" ? input.settings : {};
  const settings = { ...defaultSettings(), ...stored } as Settings & Record<string, unknown>;
  const notices: string[] = [];

  if (typeof settings.language === "string" && LEGACY_LANGUAGES[settings.language]) {
    const from = settings.language;
    settings.language = LEGACY_LANGUAGES[from];
    console.info("[Store] Migrated language", from, settings.language);
  }
  if (typeof settings.language !== "string") settings.language = "en_US";
  settings.theme = normalizeTheme(settings.theme);
  try {
    if (storage && storage.getItem(BRAND_DARK_THEME_KEY) === null) {
      settings.theme = "dark";
      storage.setItem(BRAND_DARK_THEME_KEY, "1");
    }
  } catch {
    // Storage that cannot be used is skipped.
  }
  for (const key of ["liveWsApiProxyUrl", "liveWsWsProxyUrl"] as const)
    if (typeof settings[key] !== "string") settings[key] = "";
  if (typeof settings.liveWsDebugEnabled !== "boolean") settings.liveWsDebugEnabled = false;
  if (settings.collectLine !== "direct" && settings.collectLine !== "browser") settings.collectLine = "browser";
  if (typeof settings.useLiveWsProxy !== "boolean") settings.useLiveWsProxy = false;
  if (typeof settings.languageAuto !== "boolean") settings.languageAuto = true;
  if (!["small", "normal", "large"].includes(settings.fontSize)) settings.fontSize = "normal";

  let user = input.user && typeof input.user === "object" ? input.user : null;
  if (user && (isLegacyToken(user.accessToken) || isLegacyToken(user.refreshToken))) {
    user = null;
    notices.push("legacyLoginCredentialsCleared");
  }
  if (isLegacyToken(settings.liveWsAuthorization)) {
    settings.liveWsAuthorization = "";
    notices.push("legacyCollectorCredentialsCleared");
  }
  if (typeof settings.liveWsAuthorization !== "string") settings.liveWsAuthorization = "";
  return { settings, user, notices };
}
