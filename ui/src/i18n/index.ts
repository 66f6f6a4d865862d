// The interface's translator over the catalogue.
import { createI18n } from "vue-i18n";
import { catalogue } from "./catalogue";
import { DEFAULT_LANGUAGE, formatTag, normalizeLanguage } from "./languages";

export const i18n = createI18n({
  legacy: false,
  locale: DEFAULT_LANGUAGE,
  fallbackLocale: DEFAULT_LANGUAGE,
  messages: catalogue(),
  missingWarn: false,
  fallbackWarn: false,
});

export function setLocale(code: string) {
  (i18n.global.locale as unknown as { value: string }).value = code;
  // The page's language picks the glyph forms of the Han, kana and hangul faces.
  if (typeof document !== "undefined") document.documentElement.lang = formatTag(normalizeLanguage(code));
}

// A message looked up costs tens of microseconds (its key's path resolved,
// its format run), and a page draws the same texts again with every state:
// the texts are kept per language, for a key alone or with parameters that
// are all plain values. The catalogue does not change while the page runs.
const kept = new Map<string, string>();
let keptFor = "";
const KEPT_MAX = 4096;

function keptKey(key: string, params: Record<string, unknown> | undefined): string | null {
  if (!params) return key;
  let out = key;
  for (const name in params) {
    const value = params[name];
    if (typeof value === "string") out += `\u0000${name}\u0001s${value}`;
    else if (typeof value === "number" || typeof value === "boolean") out += `\u0000${name}\u0001${value}`;
    else return null;
  }
  return out;
}

export function t(key: string, params?: Record<string, unknown>): string {
  // Read on every call: a render that shows the text draws again when the language changes.
  const locale = (i18n.global.locale as unknown as { value: string }).value;
  if (locale !== keptFor) kept.clear(), (keptFor = locale);
  const at = keptKey(key, params);
  if (at === null) return i18n.global.t(key, params ?? {});
  let text = kept.get(at);
  if (text === undefined) {
    if (kept.size >= KEPT_MAX) kept.clear();
    kept.set(at, (text = i18n.global.t(key, params ?? {})));
  }
  return text;
}

/// A message with singular and plural forms ("{count} giver | {count} givers"),
/// chosen by `count`.
export function tc(key: string, count: number, params?: Record<string, unknown>): string {
  return i18n.global.t(key, { count, ...params }, count);
}

/// A status the native side sent: its key with parameters, else its English
/// text, else the generic rejection.
export function statusText(status: { detailKey?: unknown; detailParams?: unknown; detail?: unknown } | null): string {
  if (status && typeof status.detailKey === "string" && status.detailKey)
    return t(status.detailKey, (status.detailParams as Record<string, unknown>) ?? {});
  if (status && typeof status.detail === "string" && status.detail) return status.detail;
  return t("runtime.status.serverRejected");
}

/// The text for a failed vendor answer: `transportKey` when no answer came
/// (the browser's own wording, "Load failed" or a time-out line, means
/// nothing to the host), else the server's error, else the operation's key.
export function answerFailureText(
  answer: { error?: unknown; transport?: unknown },
  fallbackKey: string,
  transportKey = "networkError",
): string {
  if (answer.transport) return t(transportKey);
  return typeof answer.error === "string" && answer.error ? answer.error : t(fallbackKey);
}
