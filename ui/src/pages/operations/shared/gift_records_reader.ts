// Where the vendor's answers of round gift records are loaded and read: in
// the records worker, so that the body of a long round (megabytes, every
// 3 s while it runs) is received, decoded, parsed and compared off the main
// thread; here, with the same code, where no worker can run (or the worker
// stopped). A request the shell carries (the vendor's own hosts) is made
// here and only its bytes go to the worker.
import type { AsideAnswer, AsideInit } from "../../../api/client";
import { isVendorUrl } from "../../../bridge/fetch_shim";
import { VENDOR_DOMAIN } from "../../../config";
import { GiftRecordLists, type RecordsRead } from "./gift_record_lists";
import type { WorkerAnswer, WorkerAsk } from "./gift_records.worker";

export interface RecordsReader {
  read(r: RecordsRead): Promise<unknown>;
  /// The request made and read by the worker, or null where it cannot be.
  load(url: string, init: AsideInit, r: Omit<RecordsRead, "bytes">): Promise<AsideAnswer> | null;
  forget(prefix: string): void;
}

// Versions of this thread's lists never meet the worker's: a list held from
// the worker builds on nothing here.
const LOCAL_FIRST_VERSION = 1_000_000_000;

export function localReader(): RecordsReader {
  const lists = new GiftRecordLists(16, LOCAL_FIRST_VERSION);
  return { read: async (r) => lists.read(r), load: () => null, forget: (prefix) => lists.forget(prefix) };
}

const aborted = () => new DOMException("The operation was aborted.", "AbortError");

/// A reader through `worker`, falling back to this thread for good once the
/// worker failed (the calls then in its hands fail; the panels load again
/// at their next change). `shellCarries` tells the requests that must go
/// through the page's fetch.
export function workerReader(worker: Worker, shellCarries: (url: string) => boolean = (url) => isVendorUrl(url, VENDOR_DOMAIN)): RecordsReader {
  const local = localReader();
  const pending = new Map<number, { resolve: (v: WorkerAnswer) => void; reject: (e: Error) => void }>();
  let failed = false;
  let next = 1;
  worker.onmessage = (e: MessageEvent<WorkerAnswer>) => {
    const call = pending.get(e.data.id);
    if (!call) return;
    pending.delete(e.data.id);
    // A failed fetch is a TypeError there as here.
    if (e.data.error !== undefined) call.reject(new TypeError(e.data.error));
    else call.resolve(e.data);
  };
  worker.onerror = (e) => {
    e.preventDefault?.();
    failed = true;
    worker.terminate();
    for (const call of pending.values()) call.reject(new Error("the gift records worker stopped"));
    pending.clear();
  };
  const ask = (make: (id: number) => WorkerAsk, transfer: Transferable[] = [], signal?: AbortSignal) =>
    new Promise<WorkerAnswer>((resolve, reject) => {
      const id = next++;
      if (signal?.aborted) return reject(aborted());
      pending.set(id, { resolve, reject });
      signal?.addEventListener(
        "abort",
        () => {
          if (!pending.delete(id)) return;
          worker.postMessage({ abort: id } satisfies WorkerAsk);
          reject(aborted());
        },
        { once: true },
      );
      worker.postMessage(make(id), transfer);
    });
  return {
    read(r) {
      if (failed) return local.read(r);
      return ask((id) => ({ id, read: r }), [r.bytes]).then((a) => a.body);
    },
    load(url, init, r) {
      if (failed || shellCarries(url)) return null;
      return ask((id) => ({ id, fetch: { url, method: init.method, headers: init.headers }, read: r }), [], init.signal).then((a) => ({
        status: a.status ?? 0,
        body: a.body,
      }));
    },
    forget(prefix) {
      local.forget(prefix);
      if (!failed) worker.postMessage({ forget: prefix } satisfies WorkerAsk);
    },
  };
}

let shared: RecordsReader | null = null;

/// The page's one reader: the worker where the page can start one.
export function recordsReader(): RecordsReader {
  if (shared) return shared;
  let worker: Worker | null = null;
  try {
    if (typeof Worker !== "undefined") worker = new Worker(new URL("./gift_records.worker.ts", import.meta.url), { type: "module" });
  } catch {
    worker = null;
  }
  shared = worker ? workerReader(worker) : localReader();
  return shared;
}
