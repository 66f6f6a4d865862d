// A round's gift records on the deck while gifts keep coming, as the host
// aims at one: signs in with the demo account, starts a round of the mode
// in ZELTO_DECK_MODE ("free", or "pk" with the gifts on the defender's
// side), fills its gift list, then with the pointer on a row lets three more
// gifts come, and after the pointer left one more. Prints what it saw as one
// JSON line:
//   node deck_gift_rows_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, openDeck, recordToasts, until, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node deck_gift_rows_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const mode = process.env.ZELTO_DECK_MODE === "pk" ? "pk" : "free";
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("deck_gift_rows_page: gave up after 200 s");
  process.exit(1);
}, 200_000).unref();
const control = vendorControl(vendor);
const panel = mode === "pk" ? "[data-testid=pk-panel]" : "[data-testid=free-panel]";
const list =
  mode === "pk"
    ? `${panel} [data-testid=pk-gift-card][data-side=defender] .gift-rows`
    : `${panel} [data-testid=round-records] li[data-live=true] [data-testid=round-gifts]`;
const scoreOf = mode === "pk" ? "[data-testid=pk-defender-score]" : "[data-testid=judged-score]";
// Every gift is worth one point and goes to the defender's gift in PK.
const GIFT = 5658;
let viewer = 0;
const push = (n) => control("/__test/push", { gifts: Array.from({ length: n }, () => [100 + viewer++, 1, GIFT]) });

await withChromium(async (browser) => {
  const seen = { mode };
  // The size the screenshots are taken at, so that the pointer stays on its row for them.
  const context = await deckContext(browser, { origin, key, pageVendor, vendor, viewport: { width: 1000, height: 1100 } }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room, panel });
  const scored = (total) =>
    page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent.trim() === String(t), [scoreOf, total], { timeout: 15000 });
  // What the list shows: its gifts top to bottom and how far it is scrolled.
  const listed = () =>
    page.$eval(list, (el) => ({
      messages: [...el.querySelectorAll("li.gift-row")].map((li) => li.dataset.message),
      scrollTop: el.querySelector(".virtual-rows").scrollTop,
    }));
  // Each row's element marked, then the rows shown whose element is not.
  const mark = () => page.$eval(list, (el) => el.querySelectorAll("li.gift-row").forEach((li) => (li.__kept = true)));
  const unmarked = () => page.$eval(list, (el) => [...el.querySelectorAll("li.gift-row")].filter((li) => !li.__kept).map((li) => li.dataset.message));
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  step("round");
  await page.click(`${panel} [data-testid=main-action]`);
  await page.waitForSelector(`${panel}[data-status=running]`, { timeout: 20000 });
  if (mode === "pk") await page.click("[data-testid=pk-tab-gifts]");
  await push(12);
  await scored(12);
  // In the list: as tall as twelve rows (those out of view are not drawn).
  await until("the twelve gifts listed", async () => (await page.$eval(`${list} .virtual-rows`, (el) => el.scrollHeight)) >= 12 * 34);
  await frames();

  step("the pointer on a row as gifts come");
  const row = await page.$(`${list} li.gift-row:nth-child(3)`);
  const box = await row.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.move(at.x, at.y);
  const under = () =>
    page.evaluate(({ x, y }) => {
      const li = document.elementFromPoint(x, y)?.closest("li.gift-row");
      return li ? { message: li.dataset.message, top: Math.round(li.getBoundingClientRect().top), same: li === window.__aimed } : null;
    }, at);
  await page.evaluate(({ x, y }) => (window.__aimed = document.elementFromPoint(x, y)?.closest("li.gift-row")), at);
  seen.aimed = await under();
  const before = await listed();
  await push(3);
  await scored(15);
  // The three reached the list: it scrolled by their rows to keep the aimed one.
  await until("the list holding its row", async () => (await listed()).scrollTop > before.scrollTop).catch(() => {});
  await frames();
  seen.hovered = { under: await under(), scrolled: (await listed()).scrollTop - before.scrollTop };

  step("the pointer gone");
  await page.mouse.move(at.x, 4);
  await until("the list back at its top", async () => (await listed()).scrollTop === 0);
  const newest = (await listed()).messages[0];
  seen.left = { firstIsNewest: newest !== before.messages[0], rows: (await listed()).messages.length };

  step("one gift more, nobody on the list");
  await mark();
  await push(1);
  await scored(16);
  await until("the new gift on top", async () => (await listed()).messages[0] !== newest);
  await frames();
  seen.remade = await unmarked();
  seen.newTop = (await listed()).messages[0];
  await deckShots(page, `${mode}-gifts-left`);

  // As the host sees it in each theme and language: the pointer on a row
  // while two gifts more come.
  const shots = process.env.ZELTO_DECK_SHOTS;
  if (shots) {
    let total = 16;
    for (const theme of ["dark", "light"])
      for (const language of ["en_US", "zh_CN"]) {
        await page.evaluate((p) => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app").setSettings(p),
          { theme, language, languageAuto: false });
        await frames();
        const third = await (await page.$(`${list} li.gift-row:nth-child(3)`)).boundingBox();
        await page.mouse.move(third.x + third.width / 2, third.y + third.height / 2);
        await push(2);
        await scored((total += 2));
        await until("the list holding its row", async () => (await listed()).scrollTop > 0);
        await frames();
        await page.screenshot({ path: `${shots}/${mode}-gifts-hovered-${theme}-${language === "zh_CN" ? "zh" : "en"}.png`, fullPage: true });
        await page.mouse.move(third.x, 4);
        await until("the list back at its top", async () => (await listed()).scrollTop === 0);
      }
  }

  seen.problems = problems;
  await context.close();
  return seen;
});
