// Where the vendor's answers of round gift records are read: in the records
// worker, so that the text of a long round (megabytes, every 3 s while it
// runs) is decoded, parsed and compared off the main thread; here, with the
// same code, where no worker can run (or the worker stopped).
import { GiftRecordLists, type RecordsRead } from "./gift_record_lists";
import type { WorkerAnswer, WorkerAsk } from "./gift_records.worker";

export interface RecordsReader {
  read(r: RecordsRead): Promise<unknown>;
  forget(prefix: string): void;
}

// Versions of this thread's lists never meet the worker's: a list held from
// the worker builds on nothing here.
const LOCAL_FIRST_VERSION = 1_000_000_000;

export function localReader(): RecordsReader {
  const lists = new GiftRecordLists(16, LOCAL_FIRST_VERSION);
  return { read: async (r) => lists.read(r), forget: (prefix) => lists.forget(prefix) };
}

/// A reader through `worker`, falling back to this thread for good once the
/// worker failed (the reads then in its hands fail, their bytes went with
/// them; the panels load again at their next change).
export function workerReader(worker: Worker): RecordsReader {
  const local = localReader();
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  let failed = false;
  let next = 1;
  worker.onmessage = (e: MessageEvent<WorkerAnswer>) => {
    const call = pending.get(e.data.id);
    if (!call) return;
    pending.delete(e.data.id);
    if (e.data.error !== undefined) call.reject(new Error(e.data.error));
    else call.resolve(e.data.body);
  };
  worker.onerror = (e) => {
    e.preventDefault?.();
    failed = true;
    worker.terminate();
    for (const call of pending.values()) call.reject(new Error("the gift records worker stopped"));
    pending.clear();
  };
  const post = (ask: WorkerAsk, transfer: Transferable[] = []) => worker.postMessage(ask, transfer);
  return {
    read(r) {
      if (failed) return local.read(r);
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        post({ id, read: r }, [r.bytes]);
      });
    },
    forget(prefix) {
      local.forget(prefix);
      if (!failed) post({ forget: prefix });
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
