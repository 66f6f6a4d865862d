// The records worker: loads or reads the vendor's answers of round gift
// records off the page's main thread (the request's body, the text's
// decoding and parse, the records' compare with the list last answered)
// and hands back only the difference.
import { GiftRecordLists, type RecordsRead } from "./gift_record_lists";

/// A request the worker makes itself: the page's own fetch would make it
/// the same way (it is not one the shell carries).
export interface WorkerFetch {
  url: string;
  method: string;
  headers: Record<string, string>;
}

export type WorkerAsk =
  | { id: number; read: RecordsRead }
  | { id: number; fetch: WorkerFetch; read: Omit<RecordsRead, "bytes"> }
  | { abort: number }
  | { forget: string };
/// `status` for a request the worker made; `error` when it failed (the
/// fetch's own text).
export type WorkerAnswer = { id: number; body?: unknown; status?: number; error?: string };

const lists = new GiftRecordLists();
const aborts = new Map<number, AbortController>();
const scope = self as unknown as {
  onmessage: ((e: MessageEvent<WorkerAsk>) => void) | null;
  postMessage: (m: WorkerAnswer, t?: Transferable[]) => void;
};

function answer(id: number, body: unknown, status?: number) {
  const kept = (body as { data?: { kept?: unknown } } | null)?.data?.kept;
  scope.postMessage({ id, body, status }, kept instanceof Int32Array ? [kept.buffer] : []);
}

async function load(id: number, f: WorkerFetch, read: Omit<RecordsRead, "bytes">) {
  const controller = new AbortController();
  aborts.set(id, controller);
  try {
    const response = await fetch(f.url, { method: f.method, headers: f.headers, signal: controller.signal });
    const bytes = await response.arrayBuffer();
    answer(id, lists.read({ ...read, bytes }), response.status);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  } finally {
    aborts.delete(id);
  }
}

scope.onmessage = (e) => {
  const ask = e.data;
  if ("forget" in ask) return lists.forget(ask.forget);
  if ("abort" in ask) return aborts.get(ask.abort)?.abort();
  if ("fetch" in ask) return void load(ask.id, ask.fetch, ask.read);
  try {
    answer(ask.id, lists.read(ask.read));
  } catch (error) {
    scope.postMessage({ id: ask.id, error: String(error) });
  }
};
