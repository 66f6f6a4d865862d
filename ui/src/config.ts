// Build settings of the vendor's service and what development may override.

/// The vendor's domain: the shell's HTTP fetch carries requests to it and its
/// subdomains (the same hosts the shell's fetch scope admits).
export const VENDOR_DOMAIN = "zeltoplus.com";

/// The two API lines.
export const API_LINES = {
  primary: "https://api.zeltoplus.com/api",
  backup: "https://api-backup.zeltoplus.com/api",
} as const;
export type ApiLine = keyof typeof API_LINES;

/// The vendor's web site (download page).
export const VENDOR_SITE = "https://www.zeltoplus.com";

export const API_LINE_KEY = "ZELTOP:api-line:v1";

export function storedApiLine(storage: Storage | undefined): ApiLine {
  try {
    return storage?.getItem(API_LINE_KEY) === "backup" ? "backup" : "primary";
  } catch {
    return "primary";
  }
}

/// A base URL the program was started with for development and tests
/// (ZELTO_DEV_API_BASE_URL); only http(s) addresses count.
export function devApiBaseUrl(win: Window): string | null {
  const value = win.__ZELTO__?.devApiBaseUrl;
  if (typeof value !== "string" || !/^https?:\/\/[^/]/i.test(value)) return null;
  return value.replace(/\/+$/, "");
}

/// The line in effect is read once, when the page loads.
const lineAtLoad: ApiLine = storedApiLine(typeof localStorage === "undefined" ? undefined : localStorage);
export function apiLineInEffect(): ApiLine {
  return lineAtLoad;
}

export function apiBaseUrl(win: Window = window): string {
  return devApiBaseUrl(win) ?? API_LINES[lineAtLoad];
}
