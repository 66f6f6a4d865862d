// The minutes-and-seconds field pair of DurationInput.

export const MAX_DURATION_SECONDS = 5999;

export function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

/// The value (seconds) as the two fields show it: floored, in 0..5999.
export function durationFields(seconds: unknown): { minutes: string; seconds: string } {
  const n = typeof seconds === "number" && Number.isFinite(seconds) ? Math.floor(seconds) : 0;
  const total = Math.min(MAX_DURATION_SECONDS, Math.max(0, n));
  return { minutes: twoDigits(Math.floor(total / 60)), seconds: twoDigits(total % 60) };
}

/// What a field shows while typing: digits only; more than two digits or a
/// value above the field's maximum shows the maximum.
export function typedField(text: string, max: number): string {
  const digits = text.replace(/\D+/g, "");
  if (digits.length > 2 || (digits !== "" && Number(digits) > max)) return String(max);
  return digits;
}

/// Committing both fields: the new total in seconds, or null when the fields
/// must show the current value again (not digits, or below the minimum).
export function committedDuration(minutes: string, seconds: string, minSeconds = 1): number | null {
  if (!/^\d+$/.test(minutes) || !/^\d+$/.test(seconds)) return null;
  const total = Math.min(MAX_DURATION_SECONDS, Number(minutes) * 60 + Number(seconds));
  return total < minSeconds ? null : total;
}
