// Drives the embedded interface from the test origin in headless Chromium
// and prints what it saw as one JSON line:
//   node ui_page.mjs <origin> <key> <vendor base URL> <screenshot folder>
// The vendor's routes are answered here, inside the browser, so no request
// leaves it.
import { withChromium } from "./chromium.mjs";
import { recordToasts, toastAfter } from "./deck_support.mjs";

const [origin, key, vendorBase, shots] = process.argv.slice(2);
if (!origin || !key || !vendorBase || !shots) {
  console.error("usage: node ui_page.mjs <origin> <key> <vendor base URL> <screenshot folder>");
  process.exit(2);
}

const ROOMS = [
  { id: "r1", tiktokId: "host_one", title: "<b>One</b>", coverImage: "javascript:alert(1)" },
  { id: "r2", tiktokId: "host_two" },
];

async function bridgeFor(label) {
  const response = await fetch(`${origin}/__zelto/bridge.js?${new URLSearchParams({ key, label })}`);
  if (response.status !== 200) throw new Error(`bridge for ${label}: HTTP ${response.status}`);
  return response.text();
}

async function signedInContext(browser, withBridge) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale: "en-US" });
  await context.addInitScript(recordToasts);
  if (withBridge) {
    await context.addInitScript({ content: await bridgeFor("main") });
  }
  // A signed-in account, stored once before the first load.
  await context.addInitScript(() => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("zelto.brandDarkThemeInit", "1");
    localStorage.setItem("app", JSON.stringify({ user: { id: 42, accessToken: "test-token" }, settings: { theme: "dark" } }));
  });
  const vendorCalls = [];
  // Nothing leaves the browser but the test origin's own requests.
  await context.route((url) => !url.href.startsWith(origin) && !url.href.startsWith(vendorBase), (route) => route.abort());
  await context.route(`${vendorBase}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: cors });
    const path = url.pathname.slice(new URL(vendorBase).pathname.length);
    vendorCalls.push({ method: request.method(), path: path + url.search, headers: request.headers() });
    const data = path === "/rooms" ? ROOMS : path.includes("/resumable") ? null : [];
    await route.fulfill({ status: 200, headers: { ...cors, "content-type": "application/json" }, body: JSON.stringify({ success: true, data }) });
  });
  return { context, vendorCalls };
}

function watch(page) {
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    // Requests the test aborts are expected to fail.
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error" || /Content Security Policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  return problems;
}

const tabLabels = (page) => page.$$eval("[role=tab] .tab-label", (els) => els.map((e) => e.textContent.trim()));
const container = (page, expr) =>
  page.evaluate((e) => {
    const app = document.querySelector("#app").__vue_app__;
    const state = app.config.globalProperties.$pinia.state.value.app;
    return new Function("state", `return (${e});`).call(null, state);
  }, expr);

await withChromium(async (browser) => {
  const seen = {};
  const { context, vendorCalls } = await signedInContext(browser, true);
  const page = await context.newPage();
  const problems = watch(page);
  const started = Date.now();
  const response = await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  seen.policy = response.headers()["content-security-policy"] ?? null;
  await page.waitForSelector("[data-testid=main-layout]", { timeout: 20000 });
  await page.waitForFunction(() => document.querySelectorAll(".room-name").length > 0 || document.querySelector("[data-testid=room-button]")?.textContent.includes("@"), null, { timeout: 10000 });
  seen.firstLoadMs = Date.now() - started;
  seen.navigationMs = await page.evaluate(() => Math.round(performance.now()));
  seen.title = await page.textContent("[data-testid=titlebar] .brand-name");
  seen.version = (await page.$("[data-testid=app-version]")) ? await page.textContent("[data-testid=app-version]") : null;
  seen.nativeVersion = await page.evaluate(() =>
    window.electronAPI.app.getVersion().then((v) => ({ answer: v }), (e) => ({ refused: String(e) })),
  );
  seen.tabs = await tabLabels(page);
  seen.roomButton = (await page.textContent("[data-testid=room-button]")).trim();
  // The account's own calls (user, launch report, features, presence) run
  // beside the room data, at their own pace.
  const roomCalls = vendorCalls.filter((c) => !/^\/(auth\/|features\/|app-launch-logs)/.test(c.path));
  seen.vendorPaths = [...new Set(roomCalls.map((c) => `${c.method} ${c.path}`))].sort();
  seen.vendorAuth = vendorCalls.every((c) => c.headers.authorization === "Bearer test-token");
  await page.screenshot({ path: `${shots}/shell-dark-en.png` });

  await page.click("[data-tab=reports]");
  seen.afterReports = { activeTab: await container(page, "state.activeTab"), page: await page.getAttribute(".page-area", "data-page") };
  await page.click("[data-tab=home]");
  seen.afterHome = await container(page, "state.activeTab");

  // A runtime state and an error status through the native side.
  await page.evaluate(() =>
    window.__ZELTO__.emit("runtime-state", { type: "state", payload: { mode: "free", roomId: "r1", roundStatus: "running", currentRound: 1 } }),
  );
  await page.waitForFunction(() => {
    const app = document.querySelector("#app").__vue_app__;
    return app.config.globalProperties.$pinia.state.value.app.runtimeSnapshot?.roundStatus === "running";
  }, null, { timeout: 10000 });
  seen.snapshot = await container(page, "state.runtimeSnapshot");
  const toasts = await page.evaluate(() => window.__toasts.length);
  await page.evaluate(() =>
    window.__ZELTO__.emit("runtime-status", { status: "error", detailKey: "runtime.status.producerOccupied" }),
  );
  seen.toast = await toastAfter(page, "the runtime's refusal", toasts, /^Error.*already open/);

  // The room dialog shows names as text and no image from a non-web address.
  await page.click("[data-testid=room-button]");
  await page.waitForSelector("[data-testid=room-dialog]");
  seen.roomNames = await page.$$eval(".room-name", (els) => els.map((e) => e.textContent));
  seen.roomImages = await page.$$eval("[data-testid=room-dialog] img", (els) => els.length);
  seen.boldInjected = await page.$$eval("[data-testid=room-dialog] b", (els) => els.length);
  await page.keyboard.press("Escape");

  // Settings: language and theme.
  await page.click("[data-testid=open-settings]");
  await page.waitForSelector("[data-testid=settings-page]");
  await page.selectOption("[data-testid=language-select]", "zh_CN");
  await page.waitForFunction(() => document.documentElement.lang === "zh-CN");
  seen.zhTabs = await tabLabels(page);
  await page.screenshot({ path: `${shots}/settings-dark-zh.png` });
  await page.click("[data-testid=theme-group] [data-value=light]");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  seen.light = await page.evaluate(() => ({
    dark: document.documentElement.classList.contains("dark"),
    scheme: document.documentElement.style.colorScheme,
    background: getComputedStyle(document.body).backgroundColor,
  }));
  await page.screenshot({ path: `${shots}/settings-light-zh.png` });
  await page.keyboard.press("Escape");
  await page.screenshot({ path: `${shots}/shell-light-zh.png` });
  seen.storedSettings = await page.evaluate(() => new Promise((r) => setTimeout(() => r(JSON.parse(localStorage.getItem("app")).settings), 600)));

  // Intake of a free round with 10,000 gifts at 10 states a second: the page's
  // main-thread time per state, less the cost of sending the same text
  // unheard.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const busy = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "TaskDuration").value * 1000;
  };
  const STATES = 10;
  const run = (event) =>
    page.evaluate(async ([name, STATES]) => {
      const gifts = Array.from({ length: 10000 }, (_, i) => ({
        id: `m${i}`, userId: `u${i % 800}`, nickname: `viewer ${i % 800}`, giftId: 5655, giftName: "Rose", diamonds: 1, count: 1, at: 1700000000000 + i,
      }));
      for (let i = 0; i < STATES; i++) {
        const payload = { mode: "free", roomId: "r1", currentRound: 1, roundStatus: "running", roundClock: { syncedAt: 1700000000000 + i * 100 }, free: { currentRoundGiftDetails: gifts, currentRoundScore: 10000 + i } };
        await window.__ZELTO__.emit(name, { type: "state", payload });
        await new Promise((r) => setTimeout(r, 100));
      }
      await new Promise((r) => setTimeout(r, 500));
    }, [event, STATES]);
  let before = await busy();
  await run("runtime-state-unheard");
  const sendOnly = (await busy()) - before;
  // The test origin's transport times the page's handling of each delivery
  // (parse, dispatch, container), apart from the browser's own reading.
  const handledBefore = await page.evaluate(() => window.__ZELTO_DELIVERIES__.ms);
  before = await busy();
  await run("runtime-state");
  const withIntake = (await busy()) - before;
  const handled = (await page.evaluate(() => window.__ZELTO_DELIVERIES__.ms)) - handledBefore;
  seen.intakeMsPerState = Math.round(((withIntake - sendOnly) / STATES) * 100) / 100;
  seen.handledMsPerState = Math.round((handled / STATES) * 100) / 100;
  seen.intakeScore = await container(page, "state.runtimeSnapshot.free.currentRoundScore");
  seen.problems = problems;
  await context.close();

  // Without the bridge the page runs as a plain web page.
  const bare = await signedInContext(browser, false);
  const plain = await bare.context.newPage();
  const plainProblems = watch(plain);
  await plain.goto(`${origin}/`, { waitUntil: "load" });
  await plain.waitForSelector("[data-testid=main-layout]", { timeout: 20000 });
  await plain.click("[data-testid=open-settings]");
  await plain.click("[data-section=about]");
  seen.noBridge = {
    api: await plain.evaluate(() => typeof window.electronAPI),
    version: (await plain.textContent("[data-testid=version-row] .mono")).trim(),
    problems: plainProblems,
  };
  await bare.context.close();
  return seen;
});
