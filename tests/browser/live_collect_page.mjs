// Signs in with the demo account and collects from a scripted live room
// through the embedded interface; prints what it saw as one JSON line:
//   node live_collect_page.mjs <origin> <key> <vendor API base> <screenshot folder> [connect]
// With "connect" it stops once live messages arrived.
// The page's vendor requests are relayed to the loopback fake vendor, which
// also takes POST /__test/drop to drop the push connection. Live-message
// diagnostics are on, so the live events reach the container.
import { withChromium } from "./chromium.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";

const [origin, key, apiBase, shots, mode] = process.argv.slice(2);
if (!origin || !key || !apiBase || !shots) {
  console.error("usage: node live_collect_page.mjs <origin> <key> <vendor API base> <screenshot folder>");
  process.exit(2);
}
const vendorOrigin = new URL(apiBase).origin;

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
  const context = await vendorContext(browser, {
    origin,
    key,
    vendorBase: vendorOrigin,
    init: () => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      const settings = { theme: "dark", collectLine: "direct", useLiveWsProxy: false, liveWsDebugEnabled: true };
      localStorage.setItem("app", JSON.stringify({ settings }));
    },
  });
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
