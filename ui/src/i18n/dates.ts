// Dates as the interface's language writes them: the order of month and day
// (and the separators) come from the language's own formatting rules, not
// from the English month-first habit.
import { i18n } from "./index";
import { formatTag, normalizeLanguage } from "./languages";

export type DatePart = { type: "month" | "day" | "literal"; value: string };

const formats = new Map<string, Intl.DateTimeFormat>();
function format(language: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const tag = formatTag(normalizeLanguage(language));
  const key = `${tag}|${JSON.stringify(options)}`;
  let f = formats.get(key);
  if (!f) formats.set(key, (f = new Intl.DateTimeFormat(tag, { calendar: "gregory", numberingSystem: "latn", ...options })));
  return f;
}

/// The interface's current language.
export const currentLanguage = () => String((i18n.global.locale as unknown as { value: string }).value);

/// True when the language writes the day before the month (16/12).
export function dayFirst(language: string): boolean {
  const types = format(language, { month: "numeric", day: "numeric" })
    .formatToParts(new Date(2026, 11, 16))
    .map((p) => p.type);
  return types.indexOf("day") < types.indexOf("month");
}

/// A date's month and day, numbers without leading zeros. Where the language
/// writes the month first, the units given follow each number ("12月16日",
/// "12/16"); where it writes the day first, its own order and separators
/// are used ("16/12", "16.12").
export function monthDayParts(date: Date, language: string, units: { month: string; day: string }): DatePart[] {
  const month = String(date.getMonth() + 1);
  const day = String(date.getDate());
  if (!dayFirst(language)) {
    const parts: DatePart[] = [{ type: "month", value: month }];
    if (units.month) parts.push({ type: "literal", value: units.month });
    parts.push({ type: "day", value: day });
    if (units.day) parts.push({ type: "literal", value: units.day });
    return parts;
  }
  return format(language, { month: "numeric", day: "numeric" })
    .formatToParts(date)
    .filter((p) => p.type === "month" || p.type === "day" || p.type === "literal")
    .map((p) => ({ type: p.type as DatePart["type"], value: p.type === "literal" ? p.value : p.type === "month" ? month : day }));
}

/// Month, day, hours and minutes (24-hour) in the language's order.
export function monthDayTime(ms: number, language: string): string {
  return format(language, { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(new Date(ms));
}
