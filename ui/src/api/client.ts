// The vendor request: JSON in and out, the envelope always answered. Every
// page calls `vendorRequest`; an authenticated call carries the account's
// bearer token (the session's own unless the caller names one), refreshes it
// once when it has run out, and invalidates the session by the errorCode
// rules. The token goes only to https addresses of the vendor's API hosts
// (and to the development base URL when that is on loopback).
import { shallowRef } from "vue";
import { API_LINES, apiBaseUrl, devApiBaseUrl } from "../config";
import { deviceIdentity, type DeviceIdentity } from "./device_identity";
import { session } from "./session";

/// Why no answer came: the connection failed or was cut ("network"), or the
/// request ran past its time-out ("timeout").
export type TransportFailure = "network" | "timeout";

export interface Envelope<T = unknown> {
  success: boolean;
  data?: T;
  error?: string;
  errorCode?: number;
  message?: string;
  timestamp?: number;
  /// The HTTP status, when an answer came.
  status?: number;
  /// Set when no answer came at all; `error` then holds the browser's text.
  transport?: TransportFailure;
  [key: string]: unknown;
}

export interface RequestOptions {
  method?: string;
  /// A JSON body (objects get the device fields).
  body?: unknown;
  /// A body sent as it is (multipart form data, text).
  rawBody?: BodyInit;
  headers?: Record<string, string>;
  timeoutMs?: number;
  /// undefined: the signed-in account's token; null: no token; a text: that token.
  token?: string | null;
  language?: string | null;
  /// Answer 401/403 to the caller instead of refreshing or invalidating.
  reportAuthFailure?: boolean;
  /// Reads a successful answer's body in place of the text's JSON parse
  /// (what it gives stands for the parsed text: an envelope, or the data).
  readBody?: (response: Response) => Promise<unknown>;
  /// Makes the exchange elsewhere (a worker's own fetch) where it can for
  /// the address: the answer's status and its body as `readBody` reads it;
  /// null leaves the request to the page's fetch.
  fetchAside?: (url: string, init: AsideInit) => Promise<AsideAnswer> | null;
}

export interface AsideInit {
  method: string;
  headers: Record<string, string>;
  signal: AbortSignal;
}

export interface AsideAnswer {
  status: number;
  body: unknown;
}

export const DEFAULT_TIMEOUT_MS = 20_000;
export const TRANSFER_TIMEOUT_MS = 60_000;
export const RETRY_AFTER_429_MS = 2_000;
export const CLOCK_RESYNC_MS = 2_000;
const MIN_SERVER_TIMESTAMP = 1_500_000_000_000;
const KEEP_401_CODES = [40301, 40302, 40303, 40304];
const INVALIDATING_403_CODES = [40305, 40306];
export const DEVICE_SUPERSEDED_CODE = 40101;
/// How long a request goes without an answer before the interface says it
/// is still waiting (a hanging server otherwise leaves a dimmed button and
/// no word until the time-out).
export const STILL_WAITING_MS = 5_000;

/// Requests that have waited past STILL_WAITING_MS and not ended yet.
export const slowRequests = shallowRef(0);

/// The waits of the client; tests replace them.
export const clientTimers = {
  sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  monotonic: () => performance.now(),
};

// ---- addresses

function isLoopbackHost(host: string) {
  return host === "127.0.0.1" || host === "localhost" || host === "[::1]" || host === "::1";
}

/// Whether a request to `url` may carry the account's bearer token.
export function mayCarryToken(url: string, win: Window = window): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  const dev = devApiBaseUrl(win);
  if (dev) {
    try {
      const base = new URL(dev);
      if (isLoopbackHost(base.hostname) && parsed.origin === base.origin) return true;
    } catch {
      // An unreadable development address admits nothing.
    }
  }
  if (parsed.protocol !== "https:" || parsed.username || parsed.password) return false;
  return Object.values(API_LINES).some((line) => new URL(line).host === parsed.host);
}

/// A relative path joined to the base URL with exactly one slash; an
/// absolute http(s) URL as it is.
export function resolveUrl(path: string, base: string = apiBaseUrl()): string {
  if (/^https?:\/\//i.test(path)) return path;
  return base.replace(/\/+$/, "") + "/" + path.replace(/^\/+/, "");
}

/// The server base URL handed to native commands: the base without "/api".
export function serverBaseUrl(): string {
  return apiBaseUrl().replace(/\/api\/?$/, "");
}

// ---- the rules

export function invalidates(status: number, errorCode: unknown): boolean {
  const code = typeof errorCode === "number" ? errorCode : Number(errorCode);
  if (status === 401) return !KEEP_401_CODES.includes(code);
  if (status === 403) return INVALIDATING_403_CODES.includes(code);
  return false;
}

export function invalidationReason(status: number, errorCode: unknown): string {
  if (Number(errorCode) === DEVICE_SUPERSEDED_CODE) return "device_superseded";
  return status === 401 ? "unauthorized" : "forbidden";
}

/// A numeric server time moves the clock base when it is plausible and off
/// the current estimate by 2000 ms or more.
export function syncServerClock(timestamp: unknown) {
  if (typeof timestamp !== "number" || !Number.isFinite(timestamp) || timestamp < MIN_SERVER_TIMESTAMP) return;
  const mono = clientTimers.monotonic();
  const base = session.serverTimeBase();
  const estimate = base ? base.serverMs + (mono - base.monoMs) : Date.now();
  if (Math.abs(timestamp - estimate) >= CLOCK_RESYNC_MS) session.setServerTimeBase({ serverMs: timestamp, monoMs: mono });
}

// ---- one exchange

interface Exchange {
  status: number;
  answer: Envelope;
  response: Response | null;
  bytes?: ArrayBuffer;
  carriedAuth: boolean;
}

function withDeviceFields(body: unknown, device: DeviceIdentity): unknown {
  if (!body || typeof body !== "object" || Array.isArray(body)) return body;
  const out: Record<string, unknown> = { ...(body as Record<string, unknown>) };
  if (!out.deviceId) out.deviceId = device.id;
  if (!out.deviceName) out.deviceName = device.name;
  return out;
}

function hasHeader(headers: Record<string, string>, name: string) {
  const lower = name.toLowerCase();
  return Object.keys(headers).some((k) => k.toLowerCase() === lower);
}

function envelopeOf(parsed: unknown, status: number, url: string, ok: boolean): Envelope {
  if (parsed && typeof parsed === "object" && !Array.isArray(parsed) && typeof (parsed as { success?: unknown }).success === "boolean")
    return { ...(parsed as Envelope), status };
  if (ok) return { success: true, data: parsed, status };
  return { success: false, error: `HTTP ${status} at ${url}`, status, data: parsed };
}

async function exchangeOnce(url: string, options: RequestOptions, token: string | null, download: boolean): Promise<Exchange> {
  const device = await deviceIdentity();
  const headers: Record<string, string> = { Accept: "application/json", ...(options.headers ?? {}) };
  if (!hasHeader(headers, "X-Device-Id")) headers["X-Device-Id"] = device.id;
  if (!hasHeader(headers, "X-Device-Name")) headers["X-Device-Name"] = device.name;
  const language = options.language === undefined ? session.language() : options.language;
  if (language && !hasHeader(headers, "X-Language")) headers["X-Language"] = language;
  let body: BodyInit | undefined = options.rawBody;
  if (body === undefined && options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(withDeviceFields(options.body, device));
  }
  const carriedAuth = Boolean(token) && mayCarryToken(url);
  if (carriedAuth) headers.Authorization = `Bearer ${token}`;

  const timeoutMs = options.timeoutMs ?? (download || options.rawBody !== undefined ? TRANSFER_TIMEOUT_MS : DEFAULT_TIMEOUT_MS);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  let slow = false;
  const slowTimer = setTimeout(() => {
    slow = true;
    slowRequests.value += 1;
  }, STILL_WAITING_MS);
  try {
    const aside = body === undefined ? options.fetchAside?.(url, { method: options.method ?? "GET", headers, signal: controller.signal }) : null;
    if (aside) {
      const got = await aside;
      const answer = envelopeOf(got.body, got.status, url, got.status >= 200 && got.status < 300);
      syncServerClock(answer.timestamp);
      return { status: got.status, answer, response: null, carriedAuth };
    }
    const response = await fetch(url, { method: options.method ?? "GET", headers, body, signal: controller.signal });
    let parsed: unknown = null;
    let bytes: ArrayBuffer | undefined;
    if (download && response.ok) {
      bytes = await response.arrayBuffer();
    } else if (options.readBody && response.ok) {
      parsed = await options.readBody(response);
    } else {
      const text = await response.text();
      try {
        parsed = text === "" ? null : JSON.parse(text);
      } catch {
        parsed = text;
      }
    }
    const answer = download && response.ok ? { success: true, status: response.status } : envelopeOf(parsed, response.status, url, response.ok);
    syncServerClock(answer.timestamp);
    return { status: response.status, answer, response, bytes, carriedAuth };
  } catch (error) {
    const text = timedOut
      ? `Request to ${url} timed out after ${timeoutMs}ms`
      : error instanceof Error
        ? error.message
        : String(error);
    const transport: TransportFailure = timedOut ? "timeout" : "network";
    return { status: 0, answer: { success: false, error: text, transport }, response: null, carriedAuth };
  } finally {
    clearTimeout(timer);
    clearTimeout(slowTimer);
    if (slow) slowRequests.value -= 1;
  }
}

async function exchange(url: string, options: RequestOptions, token: string | null, download = false): Promise<Exchange> {
  const first = await exchangeOnce(url, options, token, download);
  if (first.status !== 429) return first;
  await clientTimers.sleep(RETRY_AFTER_429_MS);
  return exchangeOnce(url, options, token, download);
}

// ---- invalidation and refresh

/// A refresh that got no answer: the request it was made for failed the
/// same way, so the mark travels on to that request's caller.
class TransportError extends Error {
  constructor(message: string, readonly kind: TransportFailure) {
    super(message);
  }
}

function invalidate(userId: string | null, status: number, url: string, reason: string) {
  if (userId === null || session.userId() !== userId) return;
  session.signOut();
  window.dispatchEvent(new CustomEvent("auth-expired", { detail: { status, url, reason } }));
}

const refreshing = new Map<string, Promise<string | null>>();

/// A new access token for the signed-in account (one refresh per refresh
/// token in flight, shared by its callers); null when the session ended.
export function refreshAccessToken(): Promise<string | null> {
  const refreshToken = session.refreshToken();
  const userId = session.userId();
  if (!refreshToken || userId === null) return Promise.resolve(null);
  const pending = refreshing.get(refreshToken);
  if (pending) return pending;
  const run = (async () => {
    const url = resolveUrl("/auth/refresh");
    const result = await exchange(url, { method: "POST", body: { refreshToken }, token: null }, null);
    if (result.status === 401 || (result.status === 403 && invalidates(403, result.answer.errorCode))) {
      invalidate(userId, result.status, url, invalidationReason(result.status, result.answer.errorCode));
      return null;
    }
    if (result.status === 0) throw new TransportError(result.answer.error ?? `HTTP 0 at ${url}`, result.answer.transport ?? "network");
    if (result.status < 200 || result.status >= 300) throw new Error(`HTTP ${result.status} at ${url}`);
    const tokens = (result.answer.success ? result.answer.data : undefined) as { accessToken?: unknown; refreshToken?: unknown } | null | undefined;
    const access = tokens?.accessToken;
    if (typeof access !== "string" || access === "") return null;
    const nextRefresh = typeof tokens?.refreshToken === "string" && tokens.refreshToken ? tokens.refreshToken : refreshToken;
    if (session.userId() === userId) session.storeTokens(userId, access, nextRefresh);
    return access;
  })();
  refreshing.set(refreshToken, run);
  const clear = () => {
    if (refreshing.get(refreshToken) === run) refreshing.delete(refreshToken);
  };
  run.then(clear, clear);
  return run;
}

function errorAnswer(error: unknown): Envelope {
  const answer: Envelope = { success: false, error: error instanceof Error ? error.message : String(error) };
  if (error instanceof TransportError) answer.transport = error.kind;
  return answer;
}

async function authenticated(url: string, options: RequestOptions, download: boolean): Promise<Exchange> {
  const userId = session.userId();
  const token = options.token === undefined ? session.accessToken() : options.token;
  const first = await exchange(url, options, token ?? null, download);
  if (!first.carriedAuth || options.reportAuthFailure || !invalidates(first.status, first.answer.errorCode)) return first;
  const reason = invalidationReason(first.status, first.answer.errorCode);
  if (first.status === 403 || reason === "device_superseded" || !session.refreshToken()) {
    invalidate(userId, first.status, url, reason);
    return first;
  }
  let fresh: string | null;
  try {
    fresh = await refreshAccessToken();
  } catch (error) {
    return { ...first, answer: errorAnswer(error) };
  }
  if (!fresh) return first;
  const second = await exchange(url, options, fresh, download);
  if (second.carriedAuth && invalidates(second.status, second.answer.errorCode))
    invalidate(userId, second.status, url, invalidationReason(second.status, second.answer.errorCode));
  return second;
}

// ---- what pages call

/// A vendor call: `path` below the base URL, or an absolute http(s) URL.
export async function vendorRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<Envelope<T>> {
  const url = resolveUrl(path);
  try {
    const result = options.token === null ? await exchange(url, options, null) : await authenticated(url, options, false);
    return result.answer as Envelope<T>;
  } catch (error) {
    return errorAnswer(error) as Envelope<T>;
  }
}

/// A call without the account's token, but with the device headers.
export function plainRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<Envelope<T>> {
  return vendorRequest<T>(path, { ...options, token: null });
}

export interface Download {
  success: boolean;
  error?: string;
  transport?: TransportFailure;
  file?: Blob;
  fileName?: string;
}

/// The file name of a "Content-Disposition" header: filename* first.
export function dispositionFileName(header: string | null): string | undefined {
  if (!header) return undefined;
  const star = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(header);
  if (star) {
    try {
      return decodeURIComponent(star[1].trim().replace(/^"|"$/g, ""));
    } catch {
      // Falls through to the plain name.
    }
  }
  const plain = /filename\s*=\s*("([^"]*)"|[^;]+)/i.exec(header);
  return plain ? (plain[2] ?? plain[1]).trim() : undefined;
}

/// An authenticated download: the body as a file with its name.
export async function vendorDownload(path: string, options: RequestOptions = {}): Promise<Download> {
  const url = resolveUrl(path);
  try {
    const result = await authenticated(url, options, true);
    if (!result.bytes) {
      const failed: Download = { success: false, error: result.answer.error ?? `HTTP ${result.status} at ${url}` };
      if (result.answer.transport) failed.transport = result.answer.transport;
      return failed;
    }
    const type = result.response?.headers.get("Content-Type") ?? "application/octet-stream";
    return {
      success: true,
      file: new Blob([result.bytes], { type }),
      fileName: dispositionFileName(result.response?.headers.get("Content-Disposition") ?? null),
    };
  } catch (error) {
    return { success: false, error: error instanceof Error ? error.message : String(error) };
  }
}
