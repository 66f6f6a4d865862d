// The operation deck under a busy live room, measured: signs in with the
// demo account, starts a long free round (or a PK round, the gifts shared
// between the sides), fills it with gifts, then plays a
// live room of 50 gifts and 200 likes a second, with the deck shown and with
// another page shown, and prints what the page's main thread did as one JSON
// line:
//   node deck_perf_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room> <gifts before> [free|pk]
// Figures per phase: frames a second, the main thread's busy share, the
// runtime states the page received and the busy time per state, the event
// deliveries of the transport with the page's own handling and size of
// each (parsing, dispatch, listeners), the loads of a round's gift records
// a minute, the CPU time of the page's processes per state, the frames that
// drew a new state, the elements made per state
// (rows rebuilt rather than kept), the container's runtime updates and the
// storage writes a second (and with ZELTO_DECK_KINDS the
// deliveries by kind and the text the main thread parsed per state); then the
// functions where the main thread spent most of its own time while the deck
// was shown (a CPU profile of the protocol's Profiler) and the bytes it
// allocated per state, by function (the sampling heap profiler). With
// ZELTO_DECK_PROBE the page's handling of each event is timed (the bridge's
// delivery with its listeners, per state), with its calls asking for a
// frame or a timer, and its changes to the document counted by where they
// were made. With ZELTO_DECK_PROFILE
// set, the profile is also written beside that name, one file per panel and
// round size ("<name>-free-10000.json"; open it in DevTools), and with
// ZELTO_DECK_TRACE the trace the same way (DevTools' performance panel);
// ZELTO_DECK_PROFILED=other takes them with the other page shown.
import { writeFileSync } from "node:fs";
import { withChromium } from "./chromium.mjs";
import { deckContext, loadMeter, openDeck, until, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room, giftsBefore, mode = "free"] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room || !giftsBefore) {
  console.error("usage: node deck_perf_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room> <gifts before>");
  process.exit(2);
}
setTimeout(() => {
  console.error("deck_perf_page: gave up after 200 s");
  process.exit(1);
}, 200_000).unref();
const control = vendorControl(vendor);
const SECONDS = 6;
const VIEWERS = 800;
// The PK round's gifts go to the defender's and the attacker's target gift in turn.
const PK_GIFTS = [5658, 5655];
const panel = mode === "pk" ? "[data-testid=pk-panel]" : "[data-testid=free-panel]";
// The round's score as the panel shows it: the sum of its score figures.
const scoreIds = mode === "pk" ? ["pk-defender-score", "pk-attacker-score"] : ["judged-score"];
const sumOf = (ids) => ids.reduce((sum, id) => sum + Number(document.querySelector(`[data-testid=${id}]`)?.textContent.trim()), 0);

await withChromium(async (browser) => {
  const args = { origin, key, pageVendor, vendor, room };
  // With ZELTO_DECK_KINDS set, the deliveries are also counted by kind
  // (the bridge function and the event), from the transport's parse.
  const kinds = process.env.ZELTO_DECK_KINDS
    ? [`(() => {
        const parse = JSON.parse;
        const kinds = (window.__deliveryKinds = {});
        window.__parsedChars = 0;
        JSON.parse = function (text, reviver) {
          if (typeof text === "string") window.__parsedChars += text.length;
          const value = parse(text, reviver);
          if (Array.isArray(value) && (value[0] === "dispatch" || value[0] === "dispatchPieces" || value[0] === "settle")) {
            const kind = value[0] === "settle" ? "settle" : value[0] + " " + value[1];
            kinds[kind] = (kinds[kind] ?? 0) + 1;
          }
          return value;
        };
      })()`]
    : [];
  if (process.env.ZELTO_DECK_PROBE)
    kinds.push(`(() => {
      const define = Object.defineProperty;
      const now = performance.now.bind(performance);
      const probe = (window.__probe = {});
      const add = (k, ms) => { const r = (probe[k] ??= { n: 0, ms: 0 }); r.n++; r.ms += ms; };
      // What asking for a frame and for a timer costs the caller.
      for (const name of ["requestAnimationFrame", "setTimeout"]) {
        const own = window[name].bind(window);
        window[name] = function (...args) { const t = now(); const id = own(...args); add(name, now() - t); return id; };
      }
      Object.defineProperty = function (target, name, desc) {
        if (target === window && name === "__ZELTO_IPC__") {
          const v = desc.value;
          desc = { ...desc, value: Object.freeze({ ...v,
            dispatch(event, payload) { const t = now(); v.dispatch(event, payload); add("dispatch " + event, now() - t); },
            dispatchPieces(event, ...rest) { const t = now(); v.dispatchPieces(event, ...rest); add("pieces " + event, now() - t); } }) };
        }
        return define(target, name, desc);
      };
    })()`);
  const context = await deckContext(browser, args, kinds);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { ...args, panel });

  await page.click(`${panel} [data-testid=main-action]`);
  await page.waitForSelector(`${panel}[data-status=running]`, { timeout: 20000 });
  // A round some minutes in: every gift stays in the round's lists.
  let pushed = 0;
  let viewer = 0;
  const gifts = (n) => Array.from({ length: n }, () => [1000 + (viewer % VIEWERS), 1, PK_GIFTS[viewer++ % 2]]);
  for (let left = Number(giftsBefore); left > 0; left -= 250) {
    const n = Math.min(250, left);
    await control("/__test/push", { gifts: gifts(n) });
    pushed += n;
  }
  const scored = (total) => until(`a score of ${total}`, async () => (await page.evaluate(sumOf, scoreIds)) === total, 30000);
  await scored(pushed);

  const { cdp, measure } = await loadMeter(context, page);
  // The frames in which the container held a new state: what the pages
  // worked out and drew, against the states that arrived.
  await page.evaluate((probe) => {
    const store = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
    let last = store.runtimeSnapshot;
    window.__drawnStates = 0;
    // The container's updates by action, and the page's storage writes:
    // what the page did with the deliveries, whatever the machine's load.
    window.__actions = {};
    store.$onAction(({ name }) => void (window.__actions[name] = (window.__actions[name] ?? 0) + 1));
    window.__storageWrites = 0;
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      window.__storageWrites++;
      return setItem.call(this, key, value);
    };
    // The elements the page made: rows a list rebuilt rather than kept.
    window.__madeElements = 0;
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes) if (n.nodeType === 1) window.__madeElements += 1 + n.getElementsByTagName("*").length;
    }).observe(document.body, { childList: true, subtree: true });
    window.__mutations = {};
    if (probe)
      new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          const at = el?.closest("[data-testid]")?.dataset.testid ?? "?";
          const k = r.type + " " + at + " " + (el?.className?.toString().split(" ")[0] ?? "") + (r.attributeName ? "@" + r.attributeName : "");
          window.__mutations[k] = (window.__mutations[k] ?? 0) + 1;
        }
      }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    // Looked at in the frame after each state that came (a look at every
    // frame would have the page draw every frame).
    let asked = false;
    const look = () => {
      asked = false;
      if (store.runtimeSnapshot !== last) (last = store.runtimeSnapshot), window.__drawnStates++;
    };
    window.electronAPI.runtime.onState(() => {
      if (!asked) (asked = true), requestAnimationFrame(look);
    });
  }, Boolean(process.env.ZELTO_DECK_PROBE));
  const livePush = () => {
    pushed += 5;
    return control("/__test/push", { gifts: gifts(5), likes: Array.from({ length: 20 }, (_, j) => [200 + j, 1]) });
  };
  const seen = { mode, giftsBefore: Number(giftsBefore), figures: {} };
  // Counted in every phase: the loads of a round's gift records (per
  // minute) and, with ZELTO_DECK_KINDS, the deliveries by kind and the
  // text the main thread parsed (kB per state).
  let recordLoads = 0;
  page.on("request", (r) => {
    if (/\/sessions\/[^/]+\/rounds\/[^/]+\/gifts$/.test(new URL(r.url()).pathname)) recordLoads++;
  });
  // The CPU time of the page's processes (renderer, GPU, network), from
  // the browser: less moved by a loaded machine than the busy time, which
  // counts the waits of a preempted thread too.
  const browserCdp = await browser.newBrowserCDPSession();
  const cpuSeconds = async () => {
    const { processInfo } = await browserCdp.send("SystemInfo.getProcessInfo");
    const by = {};
    for (const p of processInfo) by[p.type] = (by[p.type] ?? 0) + p.cpuTime;
    return by;
  };
  const counted = async (push) => {
    const cpuBefore = await cpuSeconds();
    const counts = () =>
      page.evaluate(() => ({ probe: JSON.parse(JSON.stringify(window.__probe ?? {})), kinds: { ...(window.__deliveryKinds ?? {}) }, chars: window.__parsedChars ?? 0, drawn: window.__drawnStates, made: window.__madeElements,
        actions: { ...window.__actions }, writes: window.__storageWrites }));
    const before = await counts();
    const loadsBefore = recordLoads;
    const started = Date.now();
    const figures = await measure(SECONDS, push);
    figures.recordLoadsPerMinute = Math.round(((recordLoads - loadsBefore) * 60000) / (Date.now() - started));
    const after = await counts();
    const cpuAfter = await cpuSeconds();
    figures.cpuMsPerState = figures.states
      ? Object.fromEntries(Object.entries(cpuAfter).map(([type, s]) => [type, Math.round(((s - (cpuBefore[type] ?? 0)) * 1000 * 100) / figures.states) / 100]))
      : null;
    figures.drawnStates = after.drawn - before.drawn;
    figures.madeElementsPerState = figures.states ? Math.round((after.made - before.made) / figures.states) : null;
    const perSecond = (n) => Math.round((n * 1000) / (Date.now() - started));
    figures.storageWritesPerSecond = perSecond(after.writes - before.writes);
    figures.containerUpdatesPerSecond = Object.fromEntries(
      Object.entries(after.actions)
        .filter(([name]) => /Runtime|LiveMessage/.test(name))
        .map(([name, n]) => [name, perSecond(n - (before.actions[name] ?? 0))]),
    );
    if (process.env.ZELTO_DECK_PROBE)
      figures.probe = Object.fromEntries(Object.entries(after.probe).map(([k, r]) => [k, { n: r.n - (before.probe[k]?.n ?? 0), msPerState: Math.round(((r.ms - (before.probe[k]?.ms ?? 0)) / figures.states) * 100) / 100 }]));
    if (process.env.ZELTO_DECK_KINDS) {
      figures.kinds = Object.fromEntries(Object.entries(after.kinds).map(([k, n]) => [k, n - (before.kinds[k] ?? 0)]));
      figures.parsedKBytesPerState = figures.states ? Math.round((after.chars - before.chars) / figures.states / 1024) : null;
    }
    return figures;
  };
  seen.figures.deck = await counted(livePush);
  await page.click("[data-tab=reports]");
  seen.figures.otherPage = await counted(livePush);
  // The trace, the profile and the allocations are taken with the deck
  // shown, or with ZELTO_DECK_PROFILED=other with the other page shown.
  const showDeck = async () => {
    await page.click("[data-tab=home]");
    await page.waitForSelector(panel, { state: "visible", timeout: 10000 });
  };
  const profiledOther = process.env.ZELTO_DECK_PROFILED === "other";
  if (!profiledOther) await showDeck();

  // Where the main thread goes with the deck shown: a trace of the
  // renderer's tasks (by the self time of each kind of work) and a sampled
  // profile of its scripts (by the self time of each function).
  const liveLoad = async () => {
    for (let i = 0; i < 30; i++) {
      await livePush();
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  // ZELTO_DECK_TRACE_CATEGORIES adds categories to the trace (say
  // "disabled-by-default-devtools.timeline.invalidationTracking", for what
  // each frame laid out and repainted again, and why).
  const categories = ["devtools.timeline,v8,blink", process.env.ZELTO_DECK_TRACE_CATEGORIES].filter(Boolean).join(",");
  await cdp.send("Tracing.start", { categories, transferMode: "ReportEvents" });
  await liveLoad();
  await cdp.send("Tracing.end");
  await complete;
  seen.work = mainThreadWork(events, 14);
  if (process.env.ZELTO_DECK_TRACE)
    writeFileSync(process.env.ZELTO_DECK_TRACE.replace(/(\.json)?$/, `-${mode}-${giftsBefore}.json`), JSON.stringify({ traceEvents: events }));

  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  await liveLoad();
  const { profile } = await cdp.send("Profiler.stop");
  if (process.env.ZELTO_DECK_PROFILE)
    writeFileSync(process.env.ZELTO_DECK_PROFILE.replace(/(\.json)?$/, `-${mode}-${giftsBefore}.json`), JSON.stringify(profile));
  seen.hot = hottest(profile, 12);

  // What the page allocates per state with the deck shown, by the sampling
  // heap profiler counting the objects collected since too: bytes, and the
  // functions that allocated most.
  await cdp.send("HeapProfiler.enable");
  await cdp.send("HeapProfiler.startSampling", { samplingInterval: 1024, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
  const statesBefore = await page.evaluate(() => window.__states);
  await liveLoad();
  const { profile: heap } = await cdp.send("HeapProfiler.stopSampling");
  const heapStates = (await page.evaluate(() => window.__states)) - statesBefore;
  seen.allocated = allocations(heap, heapStates, 12);

  // What parsing one state of this round costs this page, alone.
  seen.state = await page.evaluate(() => {
    const store = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
    const text = JSON.stringify(store.runtimeSnapshot);
    const start = performance.now();
    for (let i = 0; i < 10; i++) JSON.parse(text);
    return {
      kBytes: Math.round(text.length / 1024),
      parseMs: Math.round(((performance.now() - start) / 10) * 100) / 100,
      elements: document.getElementsByTagName("*").length,
      heapMBytes: Math.round((performance.memory?.usedJSHeapSize ?? 0) / 1048576),
    };
  });

  if (process.env.ZELTO_DECK_PROBE)
    seen.mutations = await page.evaluate(() => Object.entries(window.__mutations).sort((a, b) => b[1] - a[1]).slice(0, 40));
  // Every gift reached the deck.
  if (profiledOther) await showDeck();
  await scored(pushed);
  seen.pushed = pushed;
  seen.score = String(await page.evaluate(sumOf, scoreIds));
  seen.problems = problems;
  await context.close();
  return seen;
});

// The functions with the most self time, as "ms name (file:line)".
function hottest(profile, count) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i]);
    const f = node.callFrame;
    const name = `${f.functionName || "(anonymous)"} (${f.url.split("/").pop()}:${f.lineNumber + 1})`;
    self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  return [...self.entries()]
    .filter(([name]) => !name.startsWith("(idle)"))
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, ms]) => `${ms.toFixed(1)} ms ${name}`);
}

// The bytes allocated per state, and the functions that allocated most, as
// "kB name (file:line)" per state.
function allocations(profile, states, count) {
  const by = new Map();
  let total = 0;
  const walk = (node) => {
    const f = node.callFrame;
    const bytes = node.selfSize;
    total += bytes;
    if (bytes) {
      const name = `${f.functionName || "(anonymous)"} (${f.url.split("/").pop()}:${f.lineNumber + 1})`;
      by.set(name, (by.get(name) ?? 0) + bytes);
    }
    for (const child of node.children) walk(child);
  };
  walk(profile.head);
  const per = (bytes) => (states ? Math.round(bytes / states / 1024) : null);
  return {
    states,
    kBytesPerState: per(total),
    top: [...by.entries()].sort((a, b) => b[1] - a[1]).slice(0, count).map(([name, bytes]) => `${per(bytes)} kB ${name}`),
  };
}

// The renderer main thread's traced work by kind, as "ms name": each
// complete event's own time, less the events nested in it.
function mainThreadWork(events, count) {
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain" &&
    events.some((x) => x.pid === e.pid && x.tid === e.tid && x.name === "FunctionCall"));
  if (!main) return [];
  const own = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && typeof e.dur === "number")
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const self = new Map();
  const stack = [];
  for (const e of own) {
    while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
    const parent = stack[stack.length - 1];
    if (parent) self.set(parent.name, (self.get(parent.name) ?? 0) - e.dur / 1000);
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur / 1000);
    stack.push(e);
  }
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, ms]) => `${ms.toFixed(1)} ms ${name}`);
}
