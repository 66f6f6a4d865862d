// The records worker: reads the vendor's answers of round gift records off
// the page's main thread (the text's decoding, its parse, the records'
// compare with the list last answered) and hands back only the difference.
import { GiftRecordLists, type RecordsRead } from "./gift_record_lists";

export type WorkerAsk = { id: number; read: RecordsRead } | { forget: string };
export type WorkerAnswer = { id: number; body?: unknown; error?: string };

const lists = new GiftRecordLists();
const scope = self as unknown as { onmessage: ((e: MessageEvent<WorkerAsk>) => void) | null; postMessage: (m: WorkerAnswer, t?: Transferable[]) => void };

scope.onmessage = (e) => {
  const ask = e.data;
  if ("forget" in ask) return lists.forget(ask.forget);
  try {
    const body = lists.read(ask.read);
    const data = (body as { data?: { kept?: Int32Array } } | null)?.data;
    scope.postMessage({ id: ask.id, body }, data?.kept instanceof Int32Array ? [data.kept.buffer] : []);
  } catch (error) {
    scope.postMessage({ id: ask.id, error: String(error) });
  }
};
