// Signs in with the demo account, opens the Extras tab and drives the tool
// panels against the live room, printing what it saw as one JSON line:
//   node extras_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// The page's vendor requests go to the fake vendor; its /__test/ routes push
// live comments, gifts, likes and follows and read the tools' snapshots.
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, openDeck, recordToasts, until, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node extras_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("extras_page: gave up after 240 s");
  process.exit(1);
}, 240_000).unref();
const control = vendorControl(vendor);
const toolSnapshots = async () => (await control("/__test/state")).toolSnapshots;

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent.trim()));
async function openTool(page, tool) {
  await page.click(`.extras-nav [data-tool=${tool}]`);
  await page.waitForSelector(`.extras-content[data-active=${tool}] [data-testid=tool-panel]`, { timeout: 15000 });
}
const saved = (page, scope) => page.waitForSelector(`${scope} [data-testid=save-state][data-state=saved]`, { timeout: 15000 });
// "MM:SS" or "HH:MM:SS" as seconds.
const seconds = (text) => text.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);

await withChromium(async (browser) => {
  const seen = { frame: {}, voting: {}, timer: {} };
  const context = await deckContext(browser, { origin, key, pageVendor, vendor }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room, panel: "[data-testid=main-layout]" });
  // The native tool services call the vendor themselves: the server address
  // the page hands them is the page's stand-in, so it is swapped for the
  // fake vendor's as the context does for the page's own requests.
  await page.evaluate((base) => {
    for (const group of ["votingRuntime", "timerRuntime", "giftRankRuntime", "checkInRuntime", "interactionGoalRuntime"]) {
      const api = window.electronAPI[group];
      for (const name of Object.keys(api)) {
        const call = api[name];
        if (name.startsWith("on") || typeof call !== "function") continue;
        api[name] = (payload) => call(payload && typeof payload === "object" && "serverBaseUrl" in payload ? { ...payload, serverBaseUrl: base } : payload);
      }
    }
  }, vendor);

  step("frame");
  await page.click("[data-tab=extras]");
  await page.waitForSelector("[data-testid=additional-features]");
  await page.fill("[data-testid=extras-search]", "luck");
  seen.frame.search = await page.$$eval(".extras-nav .extras-item", (n) => n.map((x) => x.dataset.tool));
  await page.fill("[data-testid=extras-search]", "nothing like this");
  seen.frame.noMatch = Boolean(await page.$("[data-testid=extras-no-match]"));
  await page.fill("[data-testid=extras-search]", "");
  await deckShots(page, "extras-placeholder");

  step("voting");
  await openTool(page, "voting_tool");
  await page.click("[data-testid=vote-add]");
  await page.waitForSelector(".vote-card");
  await page.fill("[data-testid=vote-option-1]", "Red");
  await page.fill("[data-testid=vote-option-2]", "Blue");
  await saved(page, "[data-testid=vote-settings]");
  await page.click(".vote-card [data-testid=vote-start]");
  await page.waitForSelector(".vote-card[data-status=running]", { timeout: 15000 });
  await control("/__test/push", { comments: [[101, "1"], [102, "1"], [103, "2"], [104, "hello"]] });
  seen.voting.values = await until("the votes", async () => {
    const values = await texts(page, ".vote-card [data-testid=vote-value]");
    return values[0] === "2 (67%)" ? values : null;
  }).catch(async (e) => {
    throw new Error(`votes never counted: ${JSON.stringify(await texts(page, ".vote-card [data-testid=vote-value]"))} toasts ${JSON.stringify(await page.evaluate(() => window.__toasts))}\n${e}`);
  });
  await until("the vote's snapshot on the vendor", async () => {
    const snaps = await toolSnapshots();
    return Object.values(snaps).some((s) => s && s.status === "running" && Array.isArray(s.results));
  });
  await deckShots(page, "extras-voting");

  step("timer: countdown");
  await openTool(page, "timer");
  await page.click("[data-testid=timer-add]");
  await page.waitForSelector(".timer-entry");
  await page.click(".timer-entry [data-testid=timer-main]");
  await page.waitForSelector(".timer-entry[data-status=running]", { timeout: 15000 });
  seen.timer.countdownStatus = "running";

  step("timer: marathon");
  await page.click("[data-testid=timer-add]");
  await page.waitForSelector(".timer-entry:nth-of-type(2).selected", { timeout: 15000 });
  await page.click("[data-testid=timer-settings] [data-type=marathon]");
  await page.check("[data-testid=timer-like]");
  await page.check("[data-testid=timer-follow]");
  await page.check("[data-testid=timer-gift]");
  await page.click("[data-testid=timer-settings] [data-mode=coins]");
  await saved(page, "[data-testid=timer-settings]");
  const marathon = ".timer-entry:nth-of-type(2)";
  await page.click(`${marathon} [data-testid=timer-main]`);
  await page.waitForSelector(`${marathon}[data-status=running]`, { timeout: 15000 });
  seen.timer.marathonSecondsBefore = seconds(await page.textContent(`${marathon} [data-testid=timer-time]`));
  // A gift of 30 coins (30 s), 5 likes (5 s) and a follow (10 s).
  await control("/__test/push", { gifts: [[201, 30]], likes: [[202, 5]], follows: [203] });
  seen.timer.marathonSecondsAfter = await until("the marathon's extension", async () => {
    const now = seconds(await page.textContent(`${marathon} [data-testid=timer-time]`));
    return now > seen.timer.marathonSecondsBefore + 30 ? now : null;
  }).catch(async (e) => {
    throw new Error(`never extended: ${await page.textContent(`${marathon} [data-testid=timer-time]`)}\n${e}`);
  });
  await until("the marathon's snapshot on the vendor", async () =>
    Object.values(await toolSnapshots()).some((s) => s && s.status === "running" && s.remainingMs > 600_000),
  );
  await deckShots(page, "extras-timer");

  seen.problems = problems;
  await context.close();
  return seen;
});
