// What the operation deck's page scripts share: a signed-in deck page in the
// demo account's room (deck_room.hpp on the native side), the fake vendor's
// /__test/ controls, and the live connection.
import { mkdirSync } from "node:fs";
import { DEMO_ACCOUNT, signIn } from "./ui_session.mjs";

const CORS = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };

/// Calls one of the fake vendor's /__test/ routes; answers its data.
export function vendorControl(vendor) {
  return async (path, body) => {
    const response = await fetch(vendor + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    const answer = await response.json();
    if (!answer.success) throw new Error(`${path}: ${JSON.stringify(answer)}`);
    return answer.data;
  };
}

export async function until(what, check, limitMs = 15000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/// An init script that keeps every notification shown in `window.__toasts`
/// (its title and text as one), also after it went away.
export function recordToasts() {
  window.__toasts = [];
  new MutationObserver(() => {
    for (const t of document.querySelectorAll("[data-testid=toast]")) {
      if (t.dataset.seen) continue;
      t.dataset.seen = "1";
      window.__toasts.push(t.textContent.trim());
    }
  }).observe(document, { childList: true, subtree: true });
}

// The titles every toast of a kind may carry, in English and Chinese.
const KIND_TITLES = ["Success", "Error", "Tip", "Warning", "成功", "错误", "提示", "警告"];

/// The toast a step waits for: the first after the n-th (see recordToasts)
/// that `pattern` matches, title and text as one. Other toasts may come
/// between at any time (the cloud sync, which has no peer in these tests,
/// says it cannot reach it; another step's late answer), so the pattern
/// names the toast's own words: one that a kind's title alone matches
/// ("Error", "Success") would take whichever came first, and is refused.
export const toastAfter = async (page, what, n, pattern) => {
  const bare = KIND_TITLES.find((title) => pattern.test(title));
  if (bare !== undefined) throw new Error(`${what}: ${pattern} matches any toast titled "${bare}"; name the toast's own words`);
  const since = () => page.evaluate((from) => window.__toasts.slice(from), n);
  return until(what, async () => (await since()).find((x) => pattern.test(x))).catch(async (e) => {
    throw new Error(`${e.message}; toasts since: ${JSON.stringify(await since())}`);
  });
};

export async function deckContext(browser, { origin, key, pageVendor, vendor, viewport = { width: 1280, height: 860 }, label = "main" }, initScripts = []) {
  const context = await browser.newContext({ viewport, locale: "en-US" });
  for (const script of initScripts) await context.addInitScript(script);
  const bridge = await (await fetch(`${origin}/__zelto/bridge.js?${new URLSearchParams({ key, label })}`)).text();
  await context.addInitScript({ content: bridge });
  await context.route((url) => !url.href.startsWith(origin) && !url.href.startsWith(pageVendor), (route) => route.abort());
  await context.route(`${pageVendor}/**`, async (route) => {
    if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(route.request().url());
    try {
      const response = await route.fetch({ url: vendor + url.pathname + url.search });
      await route.fulfill({ response, headers: { ...response.headers(), ...CORS } });
    } catch {
      // The context is closing with the request still out (a panel's
      // periodic load, say): nothing waits for its answer any more.
      await route.abort().catch(() => {});
    }
  });
  return context;
}

/// Page errors and console errors, apart from the requests the context refuses.
export function watchProblems(page) {
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  return problems;
}

/// The container's live status follows the native side's (the collection
/// control does this in the product).
export async function followLive(page) {
  await page.evaluate(async () => {
    const store = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
    window.electronAPI.liveWs.onStatus((s) => store.setLiveWs(s));
    store.setLiveWs(await window.electronAPI.liveWs.getStatus());
  });
}

export const liveStatus = (page) =>
  page.evaluate(() => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.liveWs.status);

/// Signs in on the home page, waits for the first preset's panel (`panel`)
/// and connects the live room of the fake vendor's push server.
export async function openDeck(page, { origin, vendor, room, panel = "[data-testid=free-panel]" }) {
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  await page.waitForSelector(panel, { timeout: 20000 });
  await connectLive(page, { vendor, room });
}

/// The native tool services call the vendor themselves: the server address
/// the page hands them is the page's stand-in, so it is swapped for the fake
/// vendor's (`vendor`) as the context does for the page's own requests.
export function nativeToolsOnVendor(page, vendor) {
  return page.evaluate((base) => {
    for (const group of ["votingRuntime", "timerRuntime", "giftRankRuntime", "checkInRuntime", "interactionGoalRuntime"]) {
      const api = window.electronAPI[group];
      for (const name of Object.keys(api)) {
        const call = api[name];
        if (name.startsWith("on") || typeof call !== "function") continue;
        api[name] = (payload) => call(payload && typeof payload === "object" && "serverBaseUrl" in payload ? { ...payload, serverBaseUrl: base } : payload);
      }
    }
  }, vendor);
}

/// Puts one gift (the test room's default gift, "Test gift", target 100) on
/// the room's gift counter through the page's vendor, as the gift selector
/// would, with no timer.
export function seedGiftCounter(page, pageVendor, room) {
  return page.evaluate(
    async ([base, room]) => {
      const token = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.user.accessToken;
      const headers = { Authorization: `Bearer ${token}`, "Content-Type": "application/json" };
      const record = (await (await fetch(`${base}/additional-features/gift-rank?roomTiktokId=${room}`, { headers })).json()).data;
      const items = [{ id: 1, gift_id: "5658", gift_name: "Test gift", gift_icon: "", gift_price: 10, current_count: 0, target_count: 100, initial_target: 100, is_visible: 1 }];
      await fetch(`${base}/additional-features/gift-rank/${record.id}`, { method: "PUT", headers, body: JSON.stringify({ items, time: { time_status: 0 } }) });
    },
    [pageVendor, room],
  );
}

/// Connects the signed-in page's live room to the fake vendor's push server
/// and waits for the connection.
export async function connectLive(page, { vendor, room }) {
  await followLive(page);
  // The live connection carries the signed-in account's token, as the
  // collection control sends it: the native tool services call the vendor
  // with it once the room is up.
  const connect = await page.evaluate(([base, room]) => {
    const token = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.user?.accessToken;
    if (typeof token !== "string" || !token.trim()) throw new Error("signed in without an access token");
    const authorization = `Bearer ${token.trim()}`;
    return window.electronAPI.liveWs.connect({ hostName: room, platform: "tiktok", authorization, serverBaseUrl: base, roomTiktokId: room, useProxy: false, collectLine: "direct" });
  }, [vendor, room]);
  if (!connect?.success) throw new Error(`live connect: ${JSON.stringify(connect)}`);
  await until("the live connection", async () => (await liveStatus(page)) === "connected");
}

/// Figures of the page under a live load: `measure(seconds, push)` calls
/// `push()` every 100 ms for that long and answers the frames the page drew
/// a second, the main thread's busy share (the protocol's task time) and its
/// tasks of 50 ms and more, the runtime states the bridge handed over with
/// the busy time per state, and the test origin's deliveries with the
/// page's own handling and size of each.
///
/// The frames are counted only where the page draws one anyway (after a
/// state came): a counter asking for every frame would have the page draw
/// sixty a second, each with its style, layout and paint, a cost of the
/// counter, not of the page. With ZELTO_DECK_FRAMES set the counter asks for
/// every frame as it once did (the frames a second the main thread could
/// draw, at that cost).
export async function loadMeter(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metricMs = async (name) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name).value * 1000;
  const taskMs = () => metricMs("TaskDuration");
  // The main thread's own CPU time: what a loaded machine's waits do not add to.
  const threadMs = () => metricMs("ThreadTime");
  await page.evaluate((everyFrame) => {
    window.__frames = 0;
    window.__longTasks = 0;
    new PerformanceObserver((list) => void (window.__longTasks += list.getEntries().length)).observe({ type: "longtask" });
    let asked = false;
    const count = () => {
      window.__frames++;
      asked = everyFrame;
      if (everyFrame) requestAnimationFrame(count);
    };
    if (everyFrame) (asked = true), requestAnimationFrame(count);
    window.__states = 0;
    window.electronAPI.runtime.onState(() => {
      window.__states++;
      if (!asked) (asked = true), requestAnimationFrame(count);
    });
  }, Boolean(process.env.ZELTO_DECK_FRAMES));
  const read = () => page.evaluate(() => ({ ...window.__ZELTO_DELIVERIES__, states: window.__states, frames: window.__frames, longTasks: window.__longTasks }));
  const round = (value, places) => Math.round(value * 10 ** places) / 10 ** places;
  const measure = async (seconds, push) => {
    const busyBefore = await taskMs();
    const threadBefore = await threadMs();
    const before = await read();
    const started = Date.now();
    for (let i = 0; i < seconds * 10; i++) {
      const tick = Date.now();
      await push();
      await new Promise((r) => setTimeout(r, Math.max(0, 100 - (Date.now() - tick))));
    }
    const elapsed = (Date.now() - started) / 1000;
    const busy = (await taskMs()) - busyBefore;
    const thread = (await threadMs()) - threadBefore;
    const after = await read();
    const states = after.states - before.states;
    const deliveries = after.count - before.count;
    return {
      fps: Math.round((after.frames - before.frames) / elapsed),
      busyShare: round(busy / (elapsed * 1000), 3),
      longTasks: after.longTasks - before.longTasks,
      states,
      busyMsPerState: states ? round(busy / states, 2) : null,
      threadMsPerState: states ? round(thread / states, 2) : null,
      deliveries,
      chunks: after.chunks - before.chunks,
      handledMsPerDelivery: deliveries ? round((after.ms - before.ms) / deliveries, 2) : null,
      kBytesPerDelivery: deliveries ? Math.round((after.bytes - before.bytes) / deliveries / 1024) : null,
    };
  };
  return { cdp, measure };
}

/// Leaves screenshots of the page as it is now, at the window's minimum
/// width (1000 px), in both themes and in Chinese and English, as
/// <name>-<theme>-<language>.png in $ZELTO_DECK_SHOTS (nothing without it);
/// the settings and the window size are put back afterwards. The language
/// is the settings record's: with `languageAuto` on, the browser's language
/// would win, so it is switched off while the shots are taken.
export async function deckShots(page, name) {
  const folder = process.env.ZELTO_DECK_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  const size = page.viewportSize();
  const settings = (partial) =>
    page.evaluate((p) => {
      const store = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
      const before = { theme: store.settings.theme, language: store.settings.language, languageAuto: store.settings.languageAuto };
      if (p) store.setSettings(p);
      return before;
    }, partial);
  const before = await settings(null);
  await page.setViewportSize({ width: 1000, height: 1100 });
  for (const theme of ["dark", "light"]) {
    for (const language of ["en_US", "zh_CN"]) {
      await settings({ theme, language, languageAuto: false });
      await page.waitForFunction(
        ([th, lang]) =>
          document.documentElement.dataset.theme === th &&
          (document.querySelector("[data-tab=home]")?.textContent ?? "").includes(lang === "zh_CN" ? "首页" : "Home"),
        [theme, language],
        { timeout: 5000 },
      );
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: `${folder}/${name}-${theme}-${language === "zh_CN" ? "zh" : "en"}.png`, fullPage: true });
    }
  }
  await settings(before);
  if (size) await page.setViewportSize(size);
}
