// Signs in with the demo account, plays and ends one solo round, leaves the
// solo panel on an earlier round's user list with its anchors reordered,
// reloads mid-session, then drags the free preset's tab before the solo one;
// prints what it saw as one JSON line:
//   node deck_view_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
import { withChromium } from "./chromium.mjs";
import { deckContext, openDeck } from "./deck_support.mjs";
import { DEMO_ACCOUNT, signIn } from "./ui_session.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node deck_view_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
setTimeout(() => {
  console.error("deck_view_page: gave up after 60 s");
  process.exit(1);
}, 60_000).unref();

const sessionId = (page) =>
  page.evaluate(() => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.currentSession?.id);

const status = (selector, value) => `[data-testid=solo-panel][data-status=${value}] ${selector}`.trim();
const tabNames = (page) => page.$$eval(".preset-tab", (tabs) => tabs.map((t) => t.dataset.preset));
const center = async (page, selector) => {
  const box = await (await page.$(selector)).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
};

const anchorNames = (page) => page.$$eval("[data-testid=solo-anchors] li .anchor-pick-name", (rows) => rows.map((r) => r.textContent.trim()));
async function drag(page, fromSelector, toSelector) {
  const from = await center(page, fromSelector);
  const to = await center(page, toSelector);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8, { steps: 2 });
  await page.mouse.up();
}

await withChromium(async (browser) => {
  const seen = {};
  const context = await deckContext(browser, { origin, key, pageVendor, vendor });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));

  await openDeck(page, { origin, vendor, room, panel: "[data-testid=solo-panel]" });

  // One round played and ended: the session stays open with a settled round.
  await page.click("[data-testid=solo-panel] [data-testid=main-action]");
  await page.waitForSelector(status("", "running"), { timeout: 20000 });
  await page.click("[data-testid=solo-panel] [data-testid=end-round]");
  await page.waitForSelector(status("", "ended"), { timeout: 20000 });
  await page.waitForSelector("[data-testid=solo-round-select] option[value=round-1]", { state: "attached", timeout: 10000 });
  await page.selectOption("[data-testid=solo-round-select]", "round-1");
  await page.click("[data-testid=solo-detail-tab][data-tab=users]");
  // Between rounds the host drags Bo before Ann.
  seen.anchorsBefore = await anchorNames(page);
  await drag(page, "[data-testid=solo-anchors] li:has-text('Bo')", "[data-testid=solo-anchors] li:has-text('Ann')");
  const session = await sessionId(page);
  const cacheKey = await page.waitForFunction(
    (sid) => Object.keys(localStorage).find((k) => {
      if (!k.startsWith("ZELTOP:operation-panel-cache:v1:solo:") || !k.endsWith(":" + sid)) return false;
      const ui = JSON.parse(localStorage.getItem(k)).payload.ui;
      return ui.selectedRoundKey === "round-1" && ui.roundDetailTab === "users" && ui.anchorOrderIds.length === 2;
    }),
    session,
    { timeout: 5000 },
  );
  seen.cacheKey = await cacheKey.jsonValue();

  // After a reload the panel shows the round and tab the host left.
  await page.reload({ waitUntil: "load" });
  if (await page.$("[data-testid=auth-form]")) await signIn(page, DEMO_ACCOUNT);
  await page.waitForSelector("[data-testid=solo-round-summary][data-round='1']", { timeout: 20000 });
  seen.afterReload = {
    round: await page.inputValue("[data-testid=solo-round-select]"),
    detailTab: await page.getAttribute("[data-testid=solo-detail-tab].on", "data-tab"),
    anchors: await anchorNames(page),
  };
  // An earlier round's gifts cannot be reassigned.
  await page.click("[data-testid=solo-detail-tab][data-tab=gifts]");
  seen.afterReload.hint = ((await page.textContent("[data-testid=historical-hint]")) ?? "").trim();

  // Dragging the free preset's tab onto the solo one puts it first.
  seen.tabsBefore = await tabNames(page);
  await drag(page, ".preset-tab:has-text('Free play')", ".preset-tab:has-text('Solo climb')");
  await page.waitForFunction((before) => {
    const now = [...document.querySelectorAll(".preset-tab")].map((t) => t.dataset.preset);
    return now.join() !== before.join();
  }, seen.tabsBefore, { timeout: 5000 });
  // The click that ended the drag chose nothing: the solo panel stays.
  await page.waitForTimeout(300);
  seen.tabsAfter = await tabNames(page);
  seen.panelAfterDrag = (await page.$("[data-testid=solo-panel]")) !== null && (await page.$("[data-testid=switch-preset-dialog]")) === null;
  seen.problems = problems;
  await context.close();
  return seen;
});
