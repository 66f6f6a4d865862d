// Collects from a scripted live room through the embedded interface and
// prints what it saw as one JSON line:
//   node live_collect_page.mjs <origin> <key> <vendor API base> <screenshot folder>
// The page's own vendor requests (rooms and room data) are answered here; the
// native side's go to the loopback fake vendor, which also takes
// POST /__test/drop to drop the push connection. Live-message diagnostics
// are on, so the live events reach the container.
import { withChromium } from "./chromium.mjs";

const [origin, key, apiBase, shots] = process.argv.slice(2);
if (!origin || !key || !apiBase || !shots) {
  console.error("usage: node live_collect_page.mjs <origin> <key> <vendor API base> <screenshot folder>");
  process.exit(2);
}
const vendorOrigin = new URL(apiBase).origin;
const ROOMS = [
  { id: "r1", tiktokId: "host_one", platform: "tiktok" },
  { id: "r2", tiktokId: "host_off", platform: "tiktok" },
];

const container = (page, expr) =>
  page.evaluate((e) => {
    const state = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
    return new Function("state", `return (${e});`).call(null, state);
  }, expr);
const statusOf = (page) => page.getAttribute("[data-testid=collect-status]", "data-status");
const waitStatus = (page, status, timeout = 30000) =>
  page.waitForFunction((s) => document.querySelector("[data-testid=collect-status]")?.dataset.status === s, status, { timeout });
const lastToast = (page) => page.evaluate(() => {
  const all = document.querySelectorAll(".toast");
  if (!all.length) return null;
  const last = all[all.length - 1];
  return `${last.querySelector("strong").textContent.trim()}|${last.querySelector("span").textContent.trim()}`;
});
// The button ignores clicks for a moment after each status change.
const clickToggle = async (page) => {
  await page.waitForTimeout(600);
  await page.click("[data-testid=collect-toggle]");
};

await withChromium(async (browser) => {
  const seen = { problems: [] };
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale: "en-US", ignoreHTTPSErrors: true });
  const bridge = await fetch(`${origin}/__zelto/bridge.js?${new URLSearchParams({ key, label: "main" })}`);
  if (bridge.status !== 200) throw new Error(`bridge: HTTP ${bridge.status}`);
  await context.addInitScript({ content: await bridge.text() });
  await context.addInitScript(() => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("zelto.brandDarkThemeInit", "1");
    localStorage.setItem(
      "app",
      JSON.stringify({ user: { id: 42, accessToken: "live-token" }, settings: { theme: "dark", collectLine: "direct", useLiveWsProxy: false, liveWsDebugEnabled: true } }),
    );
  });
  await context.route((url) => !url.href.startsWith(origin) && !url.href.startsWith(vendorOrigin), (route) => route.abort());
  await context.route(`${apiBase}/**`, async (route) => {
    const request = route.request();
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const path = new URL(request.url()).pathname.slice(new URL(apiBase).pathname.length);
    const data = path === "/rooms" ? ROOMS : path.includes("/resumable") ? null : [];
    await route.fulfill({ status: 200, headers: { ...cors, "content-type": "application/json" }, body: JSON.stringify({ success: true, data }) });
  });

  const page = await context.newPage();
  page.on("pageerror", (e) => seen.problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error") seen.problems.push(`console: ${m.text()}`);
  });
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await page.waitForSelector("[data-testid=main-layout]", { timeout: 20000 });
  await page.waitForFunction(() => document.querySelector("[data-testid=room-button]")?.textContent.includes("@host_one"), null, { timeout: 10000 });
  // Every status the native side sends, in order.
  await page.evaluate(() => {
    window.__statuses = [];
    window.electronAPI.liveWs.onStatus((s) => window.__statuses.push(s.status));
  });

  await clickToggle(page);
  await waitStatus(page, "connected");
  seen.connected = await container(page, "({ status: state.liveWs.status, roomId: state.liveWs.roomId })");
  seen.connectedText = (await page.textContent("[data-testid=collect-status]")).trim();
  seen.startToast = await lastToast(page);
  await page.waitForFunction(() => {
    const state = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
    return state.liveWsMessages.length > 0;
  }, null, { timeout: 15000 });
  seen.messages = await container(page, "state.liveWsMessages.length");
  await page.screenshot({ path: `${shots}/collect-connected.png` });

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

  // The host who is not live.
  await page.evaluate(() => {
    const app = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
    app.selectRoom(app.userRooms.find((r) => r.tiktokId === "host_off"));
  });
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
  seen.waitingToast = await lastToast(page);
  await page.screenshot({ path: `${shots}/collect-waiting.png` });
  await clickToggle(page);
  await waitStatus(page, "disconnected");
  seen.cancelled = await statusOf(page);
  return seen;
});
