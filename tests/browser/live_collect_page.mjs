// Signs in with the demo account and collects from a scripted live room
// through the embedded interface; prints what it saw as one JSON line:
//   node live_collect_page.mjs <origin> <key> <vendor API base> <screenshot folder> [connect]
// With "connect" the page calls the vendor directly (the demo's vendor allows
// it) and the script stops once live messages arrived.
// The page's vendor requests are relayed to the loopback fake vendor, which
// also takes POST /__test/drop to drop the push connection. Live-message
// diagnostics are on, so the live events reach the container.
import { withChromium } from "./chromium.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";
import { recordToasts, toastAfter } from "./deck_support.mjs";

const [origin, key, apiBase, shots, mode] = process.argv.slice(2);
if (!origin || !key || !apiBase || !shots) {
  console.error("usage: node live_collect_page.mjs <origin> <key> <vendor API base> <screenshot folder>");
  process.exit(2);
}
const vendorOrigin = new URL(apiBase).origin;

async function directContext(browser, init) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale: "en-US", ignoreHTTPSErrors: true });
  const bridge = await fetch(`${origin}/__zelto/bridge.js?${new URLSearchParams({ key, label: "main" })}`);
  if (bridge.status !== 200) throw new Error(`bridge: HTTP ${bridge.status}`);
  await context.addInitScript({ content: await bridge.text() });
  await context.addInitScript(() => localStorage.setItem("zelto.brandDarkThemeInit", "1"));
  await context.addInitScript(init);
  await context.route((url) => !url.href.startsWith(origin) && !url.href.startsWith(vendorOrigin), (route) => route.abort());
  return context;
}

const container = (page, expr) =>
  page.evaluate((e) => {
    const state = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
    return new Function("state", `return (${e});`).call(null, state);
  }, expr);
const statusOf = (page) => page.getAttribute("[data-testid=collect-status]", "data-status");
const waitStatus = (page, status, timeout = 30000) =>
  page.waitForFunction((s) => document.querySelector("[data-testid=collect-status]")?.dataset.status === s, status, { timeout });
const toastCount = (page) => page.evaluate(() => window.__toasts.length);
// The button ignores clicks for a moment after each status change.
const clickToggle = async (page) => {
  await page.waitForTimeout(600);
  await page.click("[data-testid=collect-toggle]");
};

await withChromium(async (browser) => {
  const seen = { problems: [] };
  const init = () => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    const settings = { theme: "dark", collectLine: "direct", useLiveWsProxy: false, liveWsDebugEnabled: true };
    localStorage.setItem("app", JSON.stringify({ settings }));
  };
  // The demo's vendor answers cross-origin calls itself: the page then calls
  // it with its own fetch, as the program's window does.
  const context = mode === "connect" ? await directContext(browser, init) : await vendorContext(browser, { origin, key, vendorBase: vendorOrigin, init });
  await context.addInitScript(recordToasts);
  const page = await context.newPage();
  page.on("pageerror", (e) => seen.problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error") seen.problems.push(`console: ${m.text()}`);
  });
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  await page.waitForFunction(() => document.querySelector("[data-testid=room-button]")?.textContent.includes("@zelto_demo_room"), null, { timeout: 10000 });
  // Every status the native side sends, in order.
  await page.evaluate(() => {
    window.__statuses = [];
    window.electronAPI.liveWs.onStatus((s) => window.__statuses.push(s.status));
  });

  let toasts = await toastCount(page);
  await clickToggle(page);
  await waitStatus(page, "connected");
  seen.connected = await container(page, "({ status: state.liveWs.status, roomId: state.liveWs.roomId })");
  seen.connectedText = (await page.textContent("[data-testid=collect-status]")).trim();
  seen.startToast = await toastAfter(page, "the start's toast", toasts, /^Success.*Collection started/);
  await page.waitForFunction(() => {
    const state = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
    return state.liveWsMessages.length > 0;
  }, null, { timeout: 15000 });
  seen.messages = await container(page, "state.liveWsMessages.length");
  await page.screenshot({ path: `${shots}/collect-connected.png` });
  if (mode === "connect") return seen;

  const mark = await page.evaluate(() => window.__statuses.length);
  const drop = await context.request.post(`${vendorOrigin}/__test/drop`, { data: {} });
  if (!drop.ok()) throw new Error(`drop: HTTP ${drop.status()}`);
  await page.waitForFunction(
    (m) => window.__statuses.slice(m).includes("reconnecting") && window.__statuses.at(-1) === "connected",
    mark,
    { timeout: 40000 },
  );
  seen.statuses = await page.evaluate(() => window.__statuses);
  seen.afterDrop = [...new Set(seen.statuses.slice(mark))];

  await clickToggle(page);
  await page.waitForSelector("[data-testid=stop-collect-confirm]", { timeout: 5000 });
  await page.click("[data-testid=stop-collect-confirm]");
  await waitStatus(page, "disconnected");
  await page.waitForTimeout(300);
  seen.stopped = {
    status: await statusOf(page),
    stalePrompt: await container(page, "state.liveWsStaleReconnectPrompt"),
    button: (await page.textContent("[data-testid=collect-toggle]")).trim(),
  };

  // The host who is not live, chosen in the room dialog.
  await page.waitForTimeout(600);
  await page.click("[data-testid=room-button]");
  await page.click("[data-testid=room-dialog] li:has-text('@host_off') button");
  await page.waitForFunction(() => document.querySelector("[data-testid=room-button]")?.textContent.includes("@host_off"), null, { timeout: 15000 });
  toasts = await toastCount(page);
  await clickToggle(page);
  await page.waitForFunction(
    () => (document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.liveWs.detail ?? "").startsWith("waiting-for-live"),
    null,
    { timeout: 30000 },
  );
  await page.waitForTimeout(200);
  seen.waiting = {
    ...(await container(page, "({ status: state.liveWs.status, detail: state.liveWs.detail })")),
    text: (await page.textContent("[data-testid=collect-status]")).trim(),
    button: (await page.textContent("[data-testid=collect-toggle]")).trim(),
  };
  seen.waitingToast = await toastAfter(page, "the waiting toast", toasts, /^Waiting for the anchor to go live.*as soon as/);
  await page.screenshot({ path: `${shots}/collect-waiting.png` });
  await clickToggle(page);
  await waitStatus(page, "disconnected");
  seen.cancelled = await statusOf(page);
  return seen;
});
