// Signs in with the demo account and works the sticker panel of the deck: a
// round with gifts from the live room, a viewer bound to an anchor, a gift
// outside the round whose first assignment the vendor refuses, a timeline of
// more than one page, the CSV export; then the sticker configuration page.
// Prints what it saw as one JSON line:
//   node sticker_panel_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, openDeck, recordToasts, toastAfter as pageToastAfter, until, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node sticker_panel_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("sticker_panel_page: gave up after 150 s");
  process.exit(1);
}, 150_000).unref();
const panel = "[data-testid=sticker-panel]";
const timeline = `${panel} [data-testid=sticker-timeline]`;
const control = vendorControl(vendor);

await withChromium(async (browser) => {
  const seen = {};
  const context = await deckContext(browser, { origin, key, pageVendor, vendor, viewport: { width: 1400, height: 1000 } }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  const status = (wanted) => page.waitForSelector(`${panel}[data-status=${wanted}]`, { timeout: 20000 });
  const toastAfter = (what, n, pattern) => pageToastAfter(page, what, n, pattern);
  const toastCount = () => page.evaluate(() => window.__toasts.length);
  const row = (selector) => page.$eval(selector, (li) => [li.dataset.bound, li.dataset.anchor]);
  // A full reload of the timeline, as switching its filter does.
  const reload = async () => {
    await page.click(`${panel} [data-testid=gift-filter-unbound]`);
    await page.click(`${panel} [data-testid=gift-filter-all]`);
  };
  const gifts = async () => (await control("/__test/sticker-state")).gifts;

  await openDeck(page, { origin, vendor, room, panel });
  await deckShots(page, "sticker-idle");

  step("round with two gifts");
  await page.click(`${panel} [data-testid=main-action]`);
  await status("running");
  await control("/__test/gifts", { gifts: [[1, 30]] });
  await until("the first record", async () => (await gifts()).length >= 1);
  await control("/__test/gifts", { gifts: [[2, 10]] });
  await until("both records", async () => (await gifts()).filter((g) => g.roundId).length >= 2);
  const current = `${timeline} section[data-group^='round:']`;
  await until("both rows in the round", async () => (await page.$$(`${current} li[data-user]`)).length === 2);
  seen.roundRows = await page.$$eval(`${current} li[data-user]`, (items) => items.map((li) => [li.dataset.user, li.dataset.votes]));
  seen.roundMeta = await page.$eval(current, (s) => [s.dataset.gifts, s.dataset.groupVotes]);

  step("bind viewer1 to Bo");
  let n = await toastCount();
  await page.click(`${current} li[data-user=viewer1]`);
  await page.waitForSelector("[data-testid=binding-dialog]", { timeout: 5000 });
  await page.click("[data-testid=binding-dialog] [data-scope=user_follow] input");
  await page.click("[data-testid=binding-dialog] .anchor-pick:has-text('Bo')");
  await page.click("[data-testid=assign-confirm]");
  await toastAfter("the assignment's toast", n, /^Success.*Gift assignment updated/);
  await until("viewer1 bound", async () => (await row(`${current} li[data-user=viewer1]`))[0] === "true");
  seen.boundRow = await row(`${current} li[data-user=viewer1]`);
  await deckShots(page, "sticker-running");

  step("end the round");
  await page.click(`${panel} [data-testid=end-round]`);
  await status("ended");

  step("a gift outside the round, refused once");
  await control("/__test/gifts", { gifts: [[3, 5]] });
  await until("the outside record", async () => (await gifts()).some((g) => !g.roundId));
  await reload();
  const outside = `${timeline} section[data-group=outside] li[data-user=viewer3]`;
  await page.waitForSelector(outside, { timeout: 15000 });
  await control("/__test/refuse-assign", {});
  n = await toastCount();
  await page.click(outside);
  await page.waitForSelector("[data-testid=binding-dialog]", { timeout: 5000 });
  seen.outsideScopes = await page.$$eval("[data-testid=binding-dialog] [data-scope]", (items) => items.map((i) => i.dataset.scope));
  await page.click("[data-testid=binding-dialog] .anchor-pick:has-text('Ann')");
  await page.click("[data-testid=assign-confirm]");
  seen.refusedToast = await toastAfter("the refusal", n, /^Error.*assignment refused/);
  await until("the assignment settled", async () => !(await page.isDisabled("[data-testid=assign-confirm]")));
  seen.refusedRow = await row(outside);
  n = await toastCount();
  await page.click("[data-testid=assign-confirm]");
  await toastAfter("the second assignment", n, /^Success.*Gift assignment updated/);
  await until("viewer3 bound", async () => (await row(outside))[0] === "true");
  seen.singleRow = await row(outside);

  step("a long timeline");
  const many = Array.from({ length: 120 }, (_, i) => [100 + i, 1]);
  await control("/__test/gifts", { gifts: many });
  await until("the 120 records", async () => (await gifts()).length >= 123, 30000);
  await reload();
  const outsideRows = `${timeline} section[data-group=outside] li[data-user]`;
  await until("the first page", async () => (await page.$$(outsideRows)).length === 100);
  seen.firstPage = (await page.$$(outsideRows)).length;
  await page.$eval(timeline, (el) => {
    el.scrollTop = el.scrollHeight;
    el.dispatchEvent(new Event("scroll"));
  });
  await until("the second page", async () => (await page.$$(outsideRows)).length === 121);
  seen.afterScroll = (await page.$$(outsideRows)).length;
  seen.footerCount = await page.getAttribute(`${panel} [data-testid=timeline-footer]`, "data-count");
  await page.$eval(timeline, (el) => (el.scrollTop = 0));
  await deckShots(page, "sticker-ended");

  step("export");
  n = await toastCount();
  await page.click(`${panel} [data-testid=export-csv]`);
  seen.exportToast = await toastAfter("the export", n, /^(Success|Error).*export/i);

  step("configuration page");
  await page.click("[data-tab=team_settings]");
  await page.waitForSelector("[data-testid=sticker-mode] [data-testid=board]", { timeout: 20000 });
  seen.boardCells = (await page.$$("[data-testid=sticker-mode] [data-cell]")).length;
  await deckShots(page, "sticker-config");
  await page.dragAndDrop("[data-testid=sticker-mode] [data-cell='0']", "[data-testid=sticker-mode] [data-cell='5']");
  await until("the moved slot saved", async () => {
    const slots = (await control("/__test/sticker-state")).config.sticker.pages?.[0]?.slots ?? [];
    return slots.map((s) => s.slotIndex).join() === "1,5";
  });
  await page.click("input[aria-label='Decay (seconds)']", { force: true });
  await until("decay saved", async () => (await control("/__test/sticker-state")).config.sticker.decayEnabled === true);
  await page.click("[data-testid=sticker-mode] [data-cell='2']");
  await page.waitForSelector("[data-testid=slot-picker]", { timeout: 5000 });
  await deckShots(page, "sticker-slot-picker");

  seen.problems = problems;
  await context.close();
  return seen;
});
