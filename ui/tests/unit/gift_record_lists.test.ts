import { describe, expect, it } from "vitest";
import { applyKept, GiftRecordLists, isRecordsDelta, type RecordsDelta } from "../../src/pages/operations/shared/gift_record_lists";
import { localReader, workerReader } from "../../src/pages/operations/shared/gift_records_reader";
import type { WorkerAnswer, WorkerAsk } from "../../src/pages/operations/shared/gift_records.worker";
import { giftRecordOf, type GiftRecord } from "../../src/pages/operations/shared/rankings";

const texts = { unknownUser: "?", giftFallback: "gift" };
const bytesOf = (body: unknown) => new TextEncoder().encode(typeof body === "string" ? body : JSON.stringify(body)).buffer as ArrayBuffer;
const a = { id: 1, userName: "Ann", giftName: "Rose", totalCost: 10 };
const b = { id: 2, userName: "Bo", giftName: "Rose", totalCost: 5 };
const c = { id: 3, userName: "Cy", giftName: "Lion", totalCost: 50 };

describe("gift record lists read as differences", () => {
  it("gives, answer after answer, the list the whole answer gives, keeping what did not change", () => {
    const lists = new GiftRecordLists();
    let held: GiftRecord[] | undefined;
    let version: number | null = null;
    // Each row: the vendor's records, and which of them the panel's list
    // keeps from the list before (by index in it, -1 for a new object).
    const rows: [object[], number[]][] = [
      [[a, b], [-1, -1]],
      [[a, b], [0, 1]],
      [[a, b, c], [0, 1, -1]],
      [[b, a, c], [1, 0, 2]],
      [[b, { ...a, bindType: "MANUAL", assignedAnchorId: "x" }, c], [0, -1, 2]],
      [[c], [2]],
      [[], []],
    ];
    for (const [records, kept] of rows) {
      const body = lists.read({ key: "s1|live", base: version, bytes: bytesOf({ success: true, data: records, timestamp: 7 }), texts }) as {
        success: boolean;
        timestamp: number;
        data: RecordsDelta;
      };
      expect([body.success, body.timestamp, isRecordsDelta(body.data)]).toEqual([true, 7, true]);
      expect(body.data.base).toBe(version);
      const whole = records.map((g) => giftRecordOf(g, texts));
      // Only what changed crosses over.
      expect(body.data.added).toEqual(whole.filter((_, i) => kept[i] < 0));
      const next = applyKept(held, body.data.kept, body.data.added);
      expect(next).toEqual(whole);
      expect(next.map((r) => (held ?? []).indexOf(r))).toEqual(kept);
      // The same answer again leaves the list itself.
      expect(next === held).toBe(held !== undefined && kept.every((k, i) => k === i) && kept.length === held.length);
      held = next;
      version = body.data.version;
    }
  });

  it("builds on nothing when the panel holds another version, and on either of the two newest", () => {
    const lists = new GiftRecordLists();
    const read = (base: number | null, records: object[]) =>
      (lists.read({ key: "k", base, bytes: bytesOf({ success: true, data: records }), texts }) as { data: RecordsDelta }).data;
    const first = read(null, [a]);
    // A read that overtook the one the panel will take: both build on the first.
    const second = read(first.version, [a, b]);
    const third = read(first.version, [a, b, c]);
    expect([second.base, third.base, Array.from(third.kept)]).toEqual([first.version, first.version, [0, -1, -1]]);
    const unknown = read(12345, [a, b]);
    expect([unknown.base, unknown.added.length]).toEqual([null, 2]);
    lists.forget("");
    expect(read(unknown.version, [a]).base).toBeNull();
  });

  it("answers other bodies as the request client's own parse does", () => {
    const lists = new GiftRecordLists();
    const read = (text: string) => lists.read({ key: "k", base: null, bytes: bytesOf(text), texts });
    expect(read("")).toBeNull();
    expect(read("<html>busy</html>")).toBe("<html>busy</html>");
    expect(read(JSON.stringify({ success: false, error: "no round" }))).toEqual({ success: false, error: "no round" });
    expect(read(JSON.stringify([a]))).toEqual([a]);
    expect(read(JSON.stringify({ success: true, data: null }))).toEqual({ success: true, data: null });
  });

  it("keeps at most the newest keys", () => {
    const lists = new GiftRecordLists(2);
    const read = (key: string, base: number | null) =>
      (lists.read({ key, base, bytes: bytesOf({ success: true, data: [a] }), texts }) as { data: RecordsDelta }).data;
    const one = read("one", null);
    read("two", null);
    read("three", null);
    expect(read("one", one.version).base).toBeNull();
  });
});

// A worker that reads in this thread, answering after the caller's turn;
// its requests are answered by `serve` (status and body text by address).
function fakeWorker(serve: (url: string) => [number, string] = () => [404, ""]) {
  const lists = new GiftRecordLists();
  const worker = {
    onmessage: null as ((e: MessageEvent<WorkerAnswer>) => void) | null,
    onerror: null as ((e: { preventDefault(): void }) => void) | null,
    asks: [] as WorkerAsk[],
    terminated: false,
    stall: false,
    postMessage(ask: WorkerAsk) {
      worker.asks.push(ask);
      if (worker.stall || "forget" in ask || "abort" in ask) return;
      let answer: WorkerAnswer;
      if ("fetch" in ask) {
        const [status, text] = serve(ask.fetch.url);
        answer = { id: ask.id, status, body: lists.read({ ...ask.read, bytes: bytesOf(text) }) };
      } else answer = { id: ask.id, body: lists.read(ask.read) };
      queueMicrotask(() => worker.onmessage?.({ data: answer } as MessageEvent<WorkerAnswer>));
    },
    terminate() {
      worker.terminated = true;
    },
  };
  return worker;
}

describe("the records reader", () => {
  it("hands the bytes to the worker and answers what it read", async () => {
    const worker = fakeWorker();
    const reader = workerReader(worker as unknown as Worker);
    const bytes = bytesOf({ success: true, data: [a, b] });
    const body = (await reader.read({ key: "k", base: null, bytes, texts })) as { data: RecordsDelta };
    expect([body.data.added.length, worker.asks.length]).toEqual([2, 1]);
    reader.forget("k");
    expect(worker.asks[1]).toEqual({ forget: "k" });
  });

  it("lets the worker make the requests the page's own fetch would make, never the shell's", async () => {
    const worker = fakeWorker(() => [200, JSON.stringify({ success: true, data: [a], timestamp: 5 })]);
    const reader = workerReader(worker as unknown as Worker, (url) => url.startsWith("https://api.vendor"));
    const init = { method: "GET", headers: { Authorization: "Bearer t" }, signal: new AbortController().signal };
    const got = (await reader.load("http://127.0.0.1:9/api/sessions/s1/rounds/r1/gifts", init, { key: "k", base: null, texts }))!;
    expect([got.status, (got.body as { timestamp: number }).timestamp, isRecordsDelta((got.body as { data: unknown }).data)]).toEqual([200, 5, true]);
    expect(worker.asks[0]).toMatchObject({ fetch: { url: "http://127.0.0.1:9/api/sessions/s1/rounds/r1/gifts", headers: { Authorization: "Bearer t" } } });
    expect(reader.load("https://api.vendor/sessions/s1/rounds/r1/gifts", init, { key: "k", base: null, texts })).toBeNull();
  });

  it("aborts the worker's request with the caller's signal", async () => {
    const worker = fakeWorker();
    worker.stall = true;
    const reader = workerReader(worker as unknown as Worker, () => false);
    const controller = new AbortController();
    const got = reader.load("http://127.0.0.1:9/x", { method: "GET", headers: {}, signal: controller.signal }, { key: "k", base: null, texts })!;
    controller.abort();
    await expect(got).rejects.toMatchObject({ name: "AbortError" });
    expect(worker.asks[1]).toEqual({ abort: (worker.asks[0] as { id: number }).id });
  });

  it("fails the calls out when the worker stops and works in this thread from then on", async () => {
    const worker = fakeWorker();
    worker.stall = true;
    const reader = workerReader(worker as unknown as Worker, () => false);
    const out = reader.read({ key: "k", base: null, bytes: bytesOf({ success: true, data: [a] }), texts });
    worker.onerror!({ preventDefault() {} });
    await expect(out).rejects.toThrow(/stopped/);
    expect(worker.terminated).toBe(true);
    const again = (await reader.read({ key: "k", base: null, bytes: bytesOf({ success: true, data: [a] }), texts })) as { data: RecordsDelta };
    expect([again.data.added.length, worker.asks.length]).toEqual([1, 1]);
    expect(reader.load("http://127.0.0.1:9/x", { method: "GET", headers: {}, signal: new AbortController().signal }, { key: "k", base: null, texts })).toBeNull();
  });

  it("reads in this thread with the same answers", async () => {
    const reader = localReader();
    const first = (await reader.read({ key: "k", base: null, bytes: bytesOf({ success: true, data: [a] }), texts })) as { data: RecordsDelta };
    const second = (await reader.read({ key: "k", base: first.data.version, bytes: bytesOf({ success: true, data: [a, c] }), texts })) as {
      data: RecordsDelta;
    };
    expect([Array.from(second.data.kept), second.data.added.map((r) => r.userName)]).toEqual([[0, -1], ["Cy"]]);
  });
});
