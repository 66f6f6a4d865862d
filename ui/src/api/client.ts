// The vendor request: JSON in and out, the envelope always answered.
import { apiBaseUrl } from "../config";

export interface Envelope<T = any> {
  success: boolean;
  data?: T;
  error?: string;
  errorCode?: number;
  message?: string;
  timestamp?: number;
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  timeoutMs?: number;
  token?: string | null;
  language?: string | null;
}

export async function vendorRequest<T = any>(path: string, options: RequestOptions = {}): Promise<Envelope<T>> {
  const url = apiBaseUrl() + path;
  const headers: Record<string, string> = { Accept: "application/json" };
  if (options.body !== undefined) headers["Content-Type"] = "application/json";
  if (options.language) headers["X-Language"] = options.language;
  if (options.token) headers.Authorization = `Bearer ${options.token}`;
  const controller = new AbortController();
  const timer = options.timeoutMs ? setTimeout(() => controller.abort(), options.timeoutMs) : null;
  try {
    const response = await fetch(url, {
      method: options.method ?? "GET",
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      signal: controller.signal,
    });
    let body: any = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (body && typeof body === "object" && typeof body.success === "boolean") return body;
    return { success: false, error: `HTTP ${response.status} at ${url}` };
  } catch (error) {
    if (controller.signal.aborted && options.timeoutMs)
      return { success: false, error: `Request to ${url} timed out after ${options.timeoutMs}ms` };
    return { success: false, error: error instanceof Error ? error.message : String(error) };
  } finally {
    if (timer) clearTimeout(timer);
  }
}
