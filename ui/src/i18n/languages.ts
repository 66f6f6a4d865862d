// The nine languages of the catalogue, in the selector's order.

export const LANGUAGES = [
  { code: "zh_CN", name: "中文", prefix: "zh" },
  { code: "en_US", name: "English", prefix: "" },
  { code: "ko_KR", name: "한국어", prefix: "ko" },
  { code: "ja_JP", name: "日本語", prefix: "ja" },
  { code: "vi_VN", name: "Tiếng Việt", prefix: "vi" },
  { code: "th_TH", name: "ภาษาไทย", prefix: "th" },
  { code: "es_419", name: "Español (Latinoamérica)", prefix: "es" },
  { code: "id_ID", name: "Bahasa Indonesia", prefix: "id" },
  { code: "ru_RU", name: "Русский", prefix: "ru" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];
export const LANGUAGE_CODES: readonly string[] = LANGUAGES.map((l) => l.code);
export const DEFAULT_LANGUAGE: LanguageCode = "en_US";

export function isLanguageCode(value: unknown): value is LanguageCode {
  return typeof value === "string" && LANGUAGE_CODES.includes(value);
}

/// The catalogue language for a system language ("zh-TW", "es-MX", ...).
export function detectLanguage(systemLanguage: string | undefined | null): LanguageCode {
  const lower = (systemLanguage ?? "").toLowerCase();
  for (const l of LANGUAGES) if (l.prefix && lower.startsWith(l.prefix)) return l.code;
  return DEFAULT_LANGUAGE;
}

export function languageName(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.name ?? code;
}

/// The formatting tag of a code: its first "_" becomes "-".
export function formatTag(code: string): string {
  return code.replace("_", "-");
}

/// One in the nine, anything else English (widget links, the update check).
export function normalizeLanguage(code: unknown): LanguageCode {
  return isLanguageCode(code) ? code : DEFAULT_LANGUAGE;
}

let collator: Intl.Collator | null = null;
/// Names are ordered the Chinese way whatever the language.
export function nameCollator(): Intl.Collator {
  return (collator ??= new Intl.Collator("zh-CN"));
}

const compact = new Intl.NumberFormat("en-US", { notation: "compact", maximumFractionDigits: 1 });
export function compactNumber(value: number): string {
  return compact.format(value);
}
