// Requests to the vendor's hosts travel through the shell's HTTP fetch; all
// others go to the page's own fetch, saved before it is replaced.
import type { ShellInternals } from "./shell_api";

function urlText(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return (input as Request).url;
}

/// True for an http(s) URL whose host is `domain` or one of its subdomains.
export function isVendorUrl(input: RequestInfo | URL, domain: string): boolean {
  const text = urlText(input);
  if (!/^https?:\/\//i.test(text)) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  const host = url.hostname.toLowerCase();
  const d = domain.toLowerCase();
  return host === d || host.endsWith("." + d);
}

async function bodyOf(body: BodyInit | null | undefined): Promise<string | number[] | undefined> {
  if (body === null || body === undefined) return undefined;
  if (typeof body === "string") return body;
  if (body instanceof URLSearchParams) return body.toString();
  if (body instanceof Blob) return Array.from(new Uint8Array(await body.arrayBuffer()));
  if (body instanceof ArrayBuffer) return Array.from(new Uint8Array(body));
  if (ArrayBuffer.isView(body)) return Array.from(new Uint8Array(body.buffer, body.byteOffset, body.byteLength));
  throw new TypeError("this request body cannot be sent through the shell");
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  const pairs: [string, string][] = [];
  new Headers(headers ?? {}).forEach((value, name) => pairs.push([name, value]));
  return pairs;
}

interface SentAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

/// One request through the shell, answered as a standard response whose body
/// is read piece by piece.
export async function shellFetch(shell: ShellInternals, input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  let method = init.method;
  let headers = init.headers;
  let body: BodyInit | null | undefined = init.body;
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined);
  if (input instanceof Request) {
    const copy = input.clone();
    method ??= copy.method;
    headers ??= copy.headers;
    if (body === undefined && copy.method !== "GET" && copy.method !== "HEAD") body = await copy.arrayBuffer();
  }
  if (signal?.aborted) throw signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
  const rid = (await shell.invoke("plugin:http|fetch", {
    method: method ?? "GET",
    url: urlText(input),
    headers: headerPairs(headers),
    body: await bodyOf(body),
  })) as number;
  const abort = () => void shell.invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", abort, { once: true });
  let sent: SentAnswer;
  try {
    sent = (await shell.invoke("plugin:http|fetch_send", { rid })) as SentAnswer;
  } catch (error) {
    if (signal?.aborted) throw signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
    throw error;
  } finally {
    signal?.removeEventListener("abort", abort);
  }
  const nullBody = [101, 204, 205, 304].includes(sent.status) || method === "HEAD";
  const stream = nullBody
    ? null
    : new ReadableStream<Uint8Array>({
        async pull(controller) {
          const piece = (await shell.invoke("plugin:http|fetch_read_body", { rid })) as { data: number[]; done: boolean };
          if (piece.data.length) controller.enqueue(Uint8Array.from(piece.data));
          if (piece.done) controller.close();
        },
        cancel() {
          return shell.invoke("plugin:http|fetch_cancel_body", { rid }).then(
            () => {},
            () => {},
          );
        },
      });
  const response = new Response(stream, { status: sent.status, statusText: sent.statusText, headers: sent.headers });
  Object.defineProperty(response, "url", { value: sent.url });
  return response;
}

export function makeFetchShim(
  shell: ShellInternals,
  pageFetch: typeof fetch,
  vendorDomain: string,
): typeof fetch {
  return async (input: RequestInfo | URL, init?: RequestInit) => {
    if (!isVendorUrl(input, vendorDomain)) return pageFetch(input, init);
    try {
      return await shellFetch(shell, input, init);
    } catch (error) {
      const aborted = init?.signal?.aborted || (error as { name?: string } | null)?.name === "AbortError";
      if (!aborted)
        console.warn(
          "[shim/http] the shell's HTTP fetch failed; the packaged application does not fall back to the page's own fetch",
          error,
        );
      throw error;
    }
  };
}

/// `window.open` for the page: http and https links open in the system browser.
export function makeOpenShim(shell: ShellInternals, pageOpen: typeof window.open): typeof window.open {
  return (url?: string | URL, target?: string, features?: string) => {
    const text = url === undefined || url === null ? "" : String(url);
    if (text.startsWith("https:") || text.startsWith("http:")) {
      shell.invoke("plugin:opener|open_url", { url: text }).catch(() => {});
      return null;
    }
    return pageOpen(url, target, features);
  };
}
