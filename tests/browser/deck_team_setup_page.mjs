// Makes a PK preset on the Team Setup page (the library's two anchors, a
// target gift per side), then plays a round with it on the operation deck
// against the loopback room, and prints what it saw as one JSON line:
//   node deck_team_setup_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// Gift 5658 goes to the defender's slot, 5655 to the attacker's.
import { withChromium } from "./chromium.mjs";
import { connectLive, deckContext, recordToasts, until, vendorControl, watchProblems } from "./deck_support.mjs";
import { addPreset, giftCacheInit, pickGift, savedWithIn, watchSaves } from "./team_setup_support.mjs";
import { DEMO_ACCOUNT, signIn } from "./ui_session.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node deck_team_setup_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("deck_team_setup_page: gave up after 150 s");
  process.exit(1);
}, 150_000).unref();
const control = vendorControl(vendor);
const GIFTS = [
  { giftId: "5658", giftName: "Heart", giftIcon: "", diamondCost: 1 },
  { giftId: "5655", giftName: "Rose", giftIcon: "", diamondCost: 1 },
];
const app = (page, body) =>
  page.evaluate((b) => new Function("app", b)(document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app")), body);
const text = async (page, selector) => ((await page.textContent(selector)) ?? "").trim();

await withChromium(async (browser) => {
  const seen = {};
  const context = await deckContext(browser, { origin, key, pageVendor, vendor }, [recordToasts, giftCacheInit(`tiktok:${room}`, GIFTS)]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  const saves = [];
  watchSaves(page, saves);
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  await page.waitForSelector("[data-testid=operations]", { timeout: 20000 });
  await connectLive(page, { vendor, room });

  step("a PK preset made in Team Setup");
  await page.click("[data-tab=team_settings]");
  await page.waitForSelector("[data-testid=team-settings]", { timeout: 15000 });
  await app(page, "app.setActiveTab('pk')");
  await addPreset(page, "pk", "[data-testid=pk-mode]");
  await savedWithIn(saves, page, (b) => b.pk.defenderGiftIds[0]?.giftId === "5658" && b.pk.attackerGiftIds[0]?.giftId === "5655", async () => {
    await pickGift(page, "[data-testid=defender-slots] [data-testid=gift-slot] >> nth=0", "Heart");
    await pickGift(page, "[data-testid=attacker-slots] [data-testid=gift-slot] >> nth=0", "Rose");
  });
  seen.presetId = await app(page, "return app.presets.find((p) => p.mode === 'pk')?.id ?? null");
  seen.sides = await page.$$eval("[data-testid=pk-mode] [data-testid=anchor-row]", (rows) => rows.map((r) => r.textContent.trim()));

  step("the round on the deck");
  await page.click("[data-tab=home]");
  await page.waitForSelector("[data-testid=pk-panel]", { timeout: 15000 });
  const names = Object.fromEntries(await app(page, "return app.currentPreset.anchors.map((a) => [String(a.id), a.name])"));
  seen.defender = names[await page.getAttribute("[data-testid=pk-defender]", "data-anchor")];
  seen.attacker = names[await page.getAttribute("[data-testid=pk-attacker]", "data-anchor")];
  await page.click("[data-testid=pk-panel] [data-testid=main-action]");
  await page.waitForSelector("[data-testid=pk-panel][data-status=running]", { timeout: 20000 }).catch(async (e) => {
    throw new Error(`not running: ${JSON.stringify(await page.evaluate(() => window.__toasts))}\n${e}`);
  });
  await control("/__test/push", { gifts: [[1, 40, 5658], [2, 25, 5655], [3, 10, 5655]] });
  await until("the sides scored", async () =>
    (await text(page, "[data-testid=pk-defender-score]")) === "40" && (await text(page, "[data-testid=pk-attacker-score]")) === "35");
  seen.scores = [await text(page, "[data-testid=pk-defender-score]"), await text(page, "[data-testid=pk-attacker-score]")];
  await page.click("[data-testid=pk-panel] [data-testid=end-round]");
  await page.waitForSelector("[data-testid=pk-panel][data-status=ended]", { timeout: 20000 });
  seen.winner = await page.getAttribute("[data-testid=pk-winner]", "data-winner");
  await until("the vendor's round ended", async () => {
    const state = await control("/__test/state");
    const session = state.sessions.find((s) => s.gameMode === "PK");
    return (state.rounds?.[session?.id] ?? []).some((r) => r.status === "ENDED");
  });
  seen.anchors = Object.fromEntries(Object.entries(names).map(([id, name]) => [name, id]));
  seen.toasts = await page.evaluate(() => window.__toasts);
  seen.problems = problems;
  await context.close();
  return seen;
});
