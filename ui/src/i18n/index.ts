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

export function t(key: string, params?: Record<string, unknown>): string {
  return i18n.global.t(key, params ?? {});
}

/// `t` of a message with one parameter, kept per value of the parameter for
/// the language it was looked up in: for the texts of figures drawn again
/// with every state (a round count, a number of people), which change far
/// less often than they are drawn. Read in a render, it draws again when the
/// language changes.
export function textOf(key: string, param: string): (value: string | number) => string {
  const locale = i18n.global.locale as unknown as { value: string };
  const known = new Map<string | number, string>();
  let of = "";
  return (value) => {
    if (locale.value !== of) known.clear(), (of = locale.value);
    let text = known.get(value);
    if (text === undefined) known.set(value, (text = t(key, { [param]: value })));
    return text;
  };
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
