// Signs in with the demo account, plays a PK session of three rounds and a
// multi-PK round on the operation deck and prints what it saw as one JSON
// line:
//   node pk_panels_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// Gift 5658 is the defender's (and every multi-PK position's) target gift,
// 5655 the attacker's.
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, openDeck, recordToasts, toastAfter, until, vendorControl, watchProblems } from "./deck_support.mjs";
import { DEMO_ACCOUNT, signIn } from "./ui_session.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node pk_panels_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("pk_panels_page: gave up after 280 s");
  process.exit(1);
}, 280_000).unref();
const control = vendorControl(vendor);
const DEFENDER_GIFT = 5658;
const ATTACKER_GIFT = 5655;

const snapshotOf = (page) =>
  page.evaluate(() => {
    const app = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
    const s = app.runtimeSnapshot;
    return s && { mode: s.mode, currentRound: s.currentRound, roundStatus: s.roundStatus, pk: s.pk && { defenderIds: s.pk.defenderIds, attackerIds: s.pk.attackerIds, scoreVisible: s.pk.scoreVisible,
      defenderScore: s.pk.defenderScore, attackerScore: s.pk.attackerScore, winner: s.pk.winner, streak: s.pk.defenderWinStreak, revive: s.pk.revive && {
        phase: s.pk.revive.phase, result: s.pk.revive.result, score: s.pk.revive.score, target: s.pk.revive.targetScore, remaining: s.pk.revive.remainingSeconds } } };
  });
async function waitFor(page, what, selector) {
  try {
    await page.waitForSelector(selector, { timeout: 20000 });
  } catch (error) {
    const toasts = await page.evaluate(() => window.__toasts);
    throw new Error(`${what}: toasts ${JSON.stringify(toasts)}, snapshot ${JSON.stringify(await snapshotOf(page))}\n${error}`);
  }
}
// The runtime's round number beside the vendor's for the open session.
const runtimeRound = async (page) => ({
  runtime: (await snapshotOf(page))?.currentRound,
  vendor: await page.evaluate(() => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.currentSession?.currentRound),
});
const waitStatus = (page, panel, status) => waitFor(page, `${panel} never ${status}`, `[data-testid=${panel}][data-status=${status}]`);
const text = async (page, selector) => ((await page.textContent(selector)) ?? "").trim();
const seat = (page, side) => page.getAttribute(`[data-testid=pk-${side}]`, "data-anchor");
// The PK gift list's cards: side, anchor, figures, the gifts' prices and names, and the moves offered.
// A part of the panel in view and no notice over it, for a picture.
async function inView(page, selector) {
  for (const toast of await page.$$("[data-testid=toast]")) await toast.click().catch(() => {});
  await page.waitForSelector("[data-testid=toast]", { state: "detached", timeout: 10000 }).catch(() => {});
  await page.locator(selector).scrollIntoViewIfNeeded();
}
const pkCards = (page) =>
  page.$$eval("[data-testid=pk-gifts] [data-testid=pk-gift-card]", (items) => items.map((c) => ({
    side: c.dataset.side, anchor: c.dataset.anchor, giftScore: Number(c.dataset.giftScore), adjustment: Number(c.dataset.adjustment), total: Number(c.dataset.total),
    prices: [...c.querySelectorAll("li[data-message]")].map((li) => Number(li.dataset.price)).sort((a, b) => b - a),
    names: [...new Set([...c.querySelectorAll("li[data-message] .gift-name")].map((n) => n.textContent.trim()))],
    moves: c.querySelectorAll("[data-testid=pk-gift-move]").length, adjust: c.querySelectorAll("[data-testid=pk-side-adjust]").length })));

async function drag(page, fromSelector, toSelector) {
  const from = await (await page.$(fromSelector)).boundingBox();
  const to = await (await page.$(toSelector)).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 6, { steps: 3 });
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 5 });
  await page.mouse.up();
}

await withChromium(async (browser) => {
  const seen = { pk: { rounds: [], runtimeRounds: [] }, multiPk: {} };
  const context = await deckContext(browser, { origin, key, pageVendor, vendor }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room, panel: "[data-testid=pk-panel]" });
  // The current preset's anchors by name.
  const presetAnchors = async () =>
    Object.fromEntries(
      await page.evaluate(() =>
        document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.currentPreset.anchors.map((a) => [a.name, String(a.id)]),
      ),
    );
  const anchors = await presetAnchors();
  const nameOf = (id) => Object.entries(anchors).find(([, v]) => v === id)?.[0] ?? id;
  await deckShots(page, "pk-idle");

  async function playRound(gifts) {
    await page.click("[data-testid=pk-panel] [data-testid=main-action]");
    await waitStatus(page, "pk-panel", "running");
    const sides = { defender: nameOf(await seat(page, "defender")), attacker: nameOf(await seat(page, "attacker")) };
    seen.pk.runtimeRounds.push(await runtimeRound(page));
    if (gifts.length) await control("/__test/push", { gifts });
    return sides;
  }
  const scores = async () => [await text(page, "[data-testid=pk-defender-score]"), await text(page, "[data-testid=pk-attacker-score]")];
  async function endRound() {
    await page.click("[data-testid=pk-panel] [data-testid=end-round]");
    await waitStatus(page, "pk-panel", "ended");
  }

  step("pk round 1");
  const r1 = await playRound([[1, 30, DEFENDER_GIFT], [2, 30, DEFENDER_GIFT], [3, 30, ATTACKER_GIFT]]);
  await page.waitForFunction(() => document.querySelector("[data-testid=pk-defender-score]")?.textContent.trim() === "60" &&
    document.querySelector("[data-testid=pk-attacker-score]")?.textContent.trim() === "30", null, { timeout: 10000 });
  seen.pk.rounds.push({ ...r1, scores: await scores() });
  await deckShots(page, "pk-running");
  await endRound();
  seen.pk.rounds[0].winner = await page.getAttribute("[data-testid=pk-winner]", "data-winner");
  await deckShots(page, "pk-ended");

  step("quick settings: the score hidden from the widgets and shown again");
  for (const visible of [false, true]) {
    await page.click("[data-testid=pk-quick] [data-testid=toggle-scoreVisible]");
    // The runtime's part leaves the switch out while it is on.
    await until(`the score visible ${visible}`, async () => ((await snapshotOf(page))?.pk?.scoreVisible !== false) === visible);
  }
  seen.pk.scoreVisibleAfter = (await snapshotOf(page)).pk.scoreVisible !== false;

  step("win streak");
  await page.fill("[data-testid=pk-streak]", "3");
  await page.press("[data-testid=pk-streak]", "Enter");
  await until("the win streak set", async () => (await snapshotOf(page))?.pk?.streak === 3);
  seen.pk.streakAfterEdit = (await snapshotOf(page)).pk.streak;

  step("pk round 2: a draw the attacker takes, then a revive that succeeds");
  const r2 = await playRound([[4, 30, DEFENDER_GIFT], [5, 30, ATTACKER_GIFT]]);
  await page.waitForFunction(() => document.querySelector("[data-testid=pk-attacker-score]")?.textContent.trim() === "30" &&
    document.querySelector("[data-testid=pk-defender-score]")?.textContent.trim() === "30", null, { timeout: 10000 });
  seen.pk.rounds.push({ ...r2, scores: await scores() });
  await endRound();
  seen.pk.rounds[1].winner = await page.getAttribute("[data-testid=pk-winner]", "data-winner");
  await waitFor(page, "the revive offered", "[data-testid=revive-settings]");
  seen.pk.revivePrompt = await text(page, "[data-testid=revive-settings] .muted");
  await page.click("[data-testid=revive-settings] [data-multiplier='2']");
  seen.pk.reviveTarget = await page.inputValue("[data-testid=revive-target]");
  await page.click("[data-testid=revive-start]");
  await waitFor(page, "the revive set up", "[data-testid=revive-view][data-phase=configured]");
  await page.click("[data-testid=revive-ready]");
  await waitFor(page, "the revive prepared", "[data-testid=revive-view][data-phase=prepared]");
  await page.click("[data-testid=revive-main]");
  await waitFor(page, "the revive running", "[data-testid=revive-view][data-phase=running]");
  await deckShots(page, "pk-revive");
  await control("/__test/push", { gifts: [[6, 30, DEFENDER_GIFT], [7, 30, DEFENDER_GIFT]] });
  await until("the revive ended", async () => (await snapshotOf(page))?.pk?.revive?.phase === "ended");
  seen.pk.firstRevive = (await snapshotOf(page)).pk.revive;
  // The ended revive's view stays open: the next revive pauses at zero.
  await page.click("[data-testid=revive-auto-pause] [role=switch]");
  await page.waitForSelector("[data-testid=revive-auto-pause][data-on=true]", { timeout: 10000 });
  await until("the revive's auto-pause saved", async () => !(await page.$("[data-testid=pk-quick] [data-testid=revive-auto-pause] [aria-disabled=true]")));

  step("pk round 3: Bo dragged onto the attacker's seat, a gift moved across, a revive that fails");
  await page.fill("[data-testid=pk-streak]", "5");
  await page.press("[data-testid=pk-streak]", "Enter");
  await until("the win streak set again", async () => (await snapshotOf(page))?.pk?.streak === 5);
  seen.pk.beforeDrag = { defender: nameOf(await seat(page, "defender")), attacker: nameOf(await seat(page, "attacker")) };
  await drag(page, `[data-testid=pk-waiting] li[data-anchor="${anchors.Bo}"]`, "[data-testid=pk-attacker]");
  seen.pk.afterDrag = { defender: nameOf(await seat(page, "defender")), attacker: nameOf(await seat(page, "attacker")) };
  const r3 = await playRound([[8, 30, ATTACKER_GIFT], [9, 90, ATTACKER_GIFT]]);
  await page.waitForFunction(() => document.querySelector("[data-testid=pk-attacker-score]")?.textContent.trim() === "120", null, { timeout: 10000 });
  await page.click("[data-testid=pk-tab-gifts]");
  const moved = await page.$eval("[data-testid=pk-gifts] li[data-side=attacker][data-price='30']", (li) => li.dataset.message);
  await page.click(`[data-testid=pk-gifts] li[data-message="${moved}"] [data-testid=pk-gift-move]`);
  await page.click("[data-testid=assign-choices] button[data-side=defender]");
  await page.waitForFunction(() => document.querySelector("[data-testid=pk-defender-score]")?.textContent.trim() === "30", null, { timeout: 10000 }).catch(async (e) => {
    throw new Error(`not moved: ${JSON.stringify(await page.evaluate(() => window.__toasts))} ${JSON.stringify(await snapshotOf(page))}\n${e}`);
  });
  seen.pk.moved = moved;
  seen.pk.movedSide = await page.getAttribute(`[data-testid=pk-gifts] li[data-message="${moved}"]`, "data-side");
  // Gifts no side takes: all of viewer 10's go to the defender at once.
  await control("/__test/push", { gifts: [[10, 7, 7777], [11, 4, 7777], [10, 5, 7777]] });
  await until("the unassigned PK gifts", async () => (await page.$$("[data-testid=pk-gifts] li[data-side=none]")).length === 3);
  await page.click("[data-testid=pk-gifts] li[data-side=none][data-price='7'] [data-testid=pk-gift-move]");
  seen.pk.scopes = await page.$$eval("[data-testid=assign-scopes] [data-scope]", (items) => items.map((i) => i.dataset.scope));
  await page.click("[data-testid=assign-scopes] [data-scope=user_all_current_session] input");
  await deckShots(page, "pk-gifts");
  await page.click("[data-testid=assign-choices] button[data-side=defender]");
  await page.waitForFunction(() => document.querySelector("[data-testid=pk-defender-score]")?.textContent.trim() === "42", null, { timeout: 10000 }).catch(async (e) => {
    throw new Error(`not all moved: ${JSON.stringify(await page.evaluate(() => window.__toasts))} ${JSON.stringify(await snapshotOf(page))}\n${e}`);
  });
  seen.pk.leftUnassigned = await page.$$eval("[data-testid=pk-gifts] li[data-side=none]", (items) => items.map((li) => Number(li.dataset.price)));
  seen.pk.rounds.push({ ...r3, scores: await scores() });
  // A correction of the attacker in the current round, from the side's card.
  await page.click("[data-testid=pk-gift-card][data-side=attacker] [data-testid=pk-side-adjust]");
  await page.waitForSelector("[data-testid=ticket-dialog]");
  await page.fill("[data-testid=ticket-amount]", "8");
  await page.click("[data-testid=ticket-confirm]");
  await page.waitForSelector("[data-testid=ticket-dialog]", { state: "detached", timeout: 10000 });
  await until("the attacker's correction on its card", async () => (await pkCards(page)).find((c) => c.side === "attacker")?.adjustment === 8);
  seen.pk.currentCards = (await pkCards(page)).map((c) => ({ ...c, anchor: nameOf(c.anchor) }));
  await endRound();
  seen.pk.rounds[2].winner = await page.getAttribute("[data-testid=pk-winner]", "data-winner");
  await waitFor(page, "the second revive offered", "[data-testid=revive-settings]");
  await page.fill("[data-testid=revive-countdown]", "1");
  await page.click("[data-testid=revive-start]");
  await waitFor(page, "the second revive set up", "[data-testid=revive-view][data-phase=configured]");
  await page.click("[data-testid=revive-ready]");
  await waitFor(page, "the second revive prepared", "[data-testid=revive-view][data-phase=prepared]");
  await page.click("[data-testid=revive-main]");
  await waitFor(page, "the second revive running", "[data-testid=revive-view][data-phase=running]");
  // Its second runs out: paused at zero here and on the vendor's side.
  await waitFor(page, "the revive paused at zero", "[data-testid=revive-paused-at-zero]");
  seen.pk.pausedAtZero = (await snapshotOf(page)).pk.revive;
  await until("the vendor's revive paused", async () => {
    const state = await control("/__test/state");
    const session = state.sessions.find((s) => s.gameMode === "PK");
    return (state.revives?.[session?.id] ?? []).some((r) => r.status === "PAUSED");
  });
  await page.click("[data-testid=revive-finish]");
  await until("the second revive ended", async () => (await snapshotOf(page))?.pk?.revive?.phase === "ended");
  seen.pk.secondRevive = (await snapshotOf(page)).pk.revive;
  await until("both revives kept by the vendor", async () => {
    const state = await control("/__test/state");
    const session = state.sessions.find((s) => s.gameMode === "PK");
    return (state.revives?.[session?.id] ?? []).filter((r) => r.status === "ENDED").length === 2;
  });
  await page.click("[data-testid=pk-tab-rounds]");
  seen.pk.roundRows = await page.$$eval("[data-testid=pk-rounds] li[data-round]", (rows) => rows.map((r) => [Number(r.dataset.round), r.dataset.winner, r.dataset.scores]));
  seen.pk.reviveRows = await page.$$eval("[data-testid=revive-records] li[data-result]", (rows) => rows.map((r) => r.dataset.result));

  // Each host's rounds and points on either side, wins and rounds.
  await page.click("[data-testid=pk-tab-anchors]");
  seen.pk.sideStats = Object.fromEntries((await page.$$eval("[data-testid=pk-leaderboard] [data-anchor]", (rows) => rows.map((r) => [r.dataset.anchor, r.dataset.stats])))
    .map(([id, stats]) => [nameOf(id), stats.split(",").map(Number)]));
  await inView(page, "[data-testid=pk-leaderboard]");
  await deckShots(page, "pk-anchors");

  step("pk settled rounds: their gifts by side, a gift of round 1 moved across");
  const pkCardsNamed = async () => (await pkCards(page)).map((c) => ({ ...c, anchor: nameOf(c.anchor) }));
  await page.click("[data-testid=pk-tab-gifts]");
  seen.pk.roundOptions = await page.$$eval("[data-testid=pk-round-select] option", (o) => o.map((x) => x.value));
  const showRound = async (n, source) => {
    await page.selectOption("[data-testid=pk-round-select]", `round-${n}`);
    await waitFor(page, `round ${n}'s gifts`, `[data-testid=pk-gifts][data-view=settled][data-round="${n}"][data-source=${source}]`);
  };
  await showRound(3, "runtime");
  seen.pk.settled3 = await pkCardsNamed();
  await inView(page, "[data-testid=pk-gifts]");
  await deckShots(page, "pk-settled-round");
  await showRound(1, "runtime");
  seen.pk.settled1 = await pkCardsNamed();
  seen.pk.settledMoved = await page.getAttribute("[data-testid=pk-gifts] li[data-side=attacker][data-price='30']", "data-message");
  await page.click(`[data-testid=pk-gifts] li[data-message="${seen.pk.settledMoved}"] [data-testid=pk-gift-move]`);
  seen.pk.settledScopes = await page.$$eval("[data-testid=assign-scopes] [data-scope]", (items) => items.map((i) => i.dataset.scope));
  seen.pk.settledTargets = await page.$$eval("[data-testid=assign-choices] button[data-anchor]", (b) => b.map((x) => x.dataset.side));
  let before = await page.evaluate(() => window.__toasts.length);
  await page.click("[data-testid=assign-choices] button[data-side=defender]");
  await toastAfter(page, "the settled move", before, /^Success.*Gift assignment updated/);
  await until("round 1's gift on the defender", async () => (await pkCards(page)).find((c) => c.side === "defender")?.giftScore === 90);
  seen.pk.settled1After = await pkCardsNamed();

  step("pk after a restart: the settled rounds from the vendor's records");
  // The runtime plays another game now, as after a restart of the program.
  const elsewhere = await page.evaluate(() => window.electronAPI.runtime.configure({
    sessionId: "elsewhere", preset: { id: "elsewhere", name: "Elsewhere", mode: "free", anchors: [], config: {} } }));
  if (!elsewhere?.success) throw new Error(`the runtime kept the PK rounds: ${JSON.stringify(elsewhere)}`);
  await page.reload({ waitUntil: "load" });
  if (await page.$("[data-testid=auth-form]")) await signIn(page, DEMO_ACCOUNT);
  await waitFor(page, "the PK panel after the restart", "[data-testid=pk-panel]");
  await page.click("[data-testid=pk-tab-gifts]");
  await until("the vendor's settled rounds", async () => (await page.$$("[data-testid=pk-round-select] option")).length === 4);
  seen.pk.vendorRoundOptions = await page.$$eval("[data-testid=pk-round-select] option", (o) => o.map((x) => x.value));
  await showRound(3, "vendor");
  await until("round 3's records", async () => (await pkCards(page)).some((c) => c.prices.length));
  seen.pk.vendor3 = await pkCardsNamed();
  await inView(page, "[data-testid=pk-gifts]");
  await deckShots(page, "pk-settled-vendor");
  await showRound(1, "vendor");
  await until("round 1's records", async () => (await pkCards(page)).some((c) => c.prices.length));
  seen.pk.vendor1 = await pkCardsNamed();
  // The gift moved back to the attacker: the vendor's records only.
  before = await page.evaluate(() => window.__toasts.length);
  await page.click(`[data-testid=pk-gifts] li[data-message="${seen.pk.settledMoved}"] [data-testid=pk-gift-move]`);
  await page.click("[data-testid=assign-choices] button[data-side=attacker]");
  await toastAfter(page, "the move back", before, /^Success.*Gift assignment updated/);
  await until("round 1 reloaded", async () => (await pkCards(page)).find((c) => c.side === "attacker")?.giftScore === 30);
  seen.pk.vendor1After = await pkCardsNamed();

  step("multi-pk");
  await page.click(".preset-tab:has-text('Five way')");
  await page.click("[data-testid=confirm-switch]");
  await waitFor(page, "the multi-PK panel", "[data-testid=multi-pk-panel]");
  Object.assign(anchors, await presetAnchors());
  // The preset asks for one winner; the host makes it two. The panel may
  // still be settling the switch when the choice comes; it then refuses it
  // and shows the stored value again, so choose until the field, free again,
  // shows two (it is disabled while the choice is saved).
  await until("the winner count saved", async () => {
    const field = page.locator("[data-testid=mpk-winner-count]");
    if (await field.isDisabled()) return false;
    if ((await field.inputValue()) === "2") return true;
    await field.selectOption("2");
    return false;
  });
  await deckShots(page, "multi-pk-idle");
  const slotAnchors = () => page.$$eval("[data-testid=mpk-slots] li", (items) => items.map((li) => li.dataset.anchor));
  seen.multiPk.before = (await slotAnchors()).map(nameOf);
  await page.click("[data-testid=multi-pk-panel] [data-testid=main-action]");
  await waitStatus(page, "multi-pk-panel", "running");
  // Positions 1…5 get 50, 0, 30, 20, 0.
  await control("/__test/push", { gifts: [[11, 50, 6001], [13, 30, 6003], [14, 20, 6004]] });
  await until("the positions scored", async () =>
    (await page.$$eval("[data-testid=mpk-round-score]", (s) => s.map((x) => Number(x.textContent.trim())))).reduce((a, b) => a + b, 0) === 100);
  seen.multiPk.scores = await page.$$eval("[data-testid=mpk-round-score]", (s) => s.map((x) => Number(x.textContent.trim())));
  seen.multiPk.stageBar = await page.$$eval("[data-testid=mpk-stage-bar] > span", (s) => s.map((x) => Math.round(parseFloat(x.style.width))));
  await deckShots(page, "multi-pk-running");
  await page.click("[data-testid=multi-pk-panel] [data-testid=end-round]");
  await waitStatus(page, "multi-pk-panel", "ended");
  seen.multiPk.outNext = (await page.$$eval("[data-testid=mpk-slots] li.out", (items) => items.map((li) => li.dataset.anchor))).map(nameOf);
  await deckShots(page, "multi-pk-ended");
  await page.click("[data-testid=multi-pk-panel] [data-testid=main-action]");
  await waitStatus(page, "multi-pk-panel", "running");
  seen.multiPk.after = (await slotAnchors()).map(nameOf);
  seen.multiPk.runtimeRound = await runtimeRound(page);
  seen.multiPk.runtimeAfter = await page.evaluate(() =>
    document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.runtimeSnapshot.multiPk.positions.map((p) => p.anchorId));
  seen.multiPk.runtimeAfter = seen.multiPk.runtimeAfter.map(nameOf);

  step("multi-pk gifts: a move, two refusals, a settled round, the gifts outside the rounds");
  const roundScores = () => page.$$eval("[data-testid=mpk-round-score]", (s) => s.map((x) => Number(x.textContent.trim())));
  const toastCount = () => page.evaluate(() => window.__toasts.length);
  const card = (position) => `[data-testid=mpk-gift-card][data-position="${position}"]`;
  const cards = () => page.$$eval("[data-testid=mpk-gift-card]", (items) => items.map((c) => ({ anchor: c.dataset.anchor, position: c.dataset.position,
    score: Number(c.dataset.score), gifts: c.querySelectorAll("li[data-message]").length, moves: c.querySelectorAll("[data-testid=mpk-gift-move]").length })));
  // Round 2 seats Ann, Gus, Cy, Di and Fay: Ann gets 40, Gus 25.
  await control("/__test/push", { gifts: [[21, 40, 6001], [22, 25, 6002]] });
  await until("round 2 scored", async () => (await roundScores()).join() === "40,25,0,0,0");
  await page.click("[data-testid=mpk-tab-gifts]");
  await waitFor(page, "the current round's gifts", `[data-testid=mpk-gift-cards][data-view=current] ${card(2)} li[data-price='25']`);
  const moveTo = async (position, price, anchor) => {
    await page.click(`${card(position)} li[data-price='${price}'] [data-testid=mpk-gift-move]`);
    await page.click(`[data-testid=assign-choices] button[data-anchor="${anchor}"]`);
  };
  seen.multiPk.moveTargets = await (async () => {
    await page.click(`${card(2)} li[data-price='25'] [data-testid=mpk-gift-move]`);
    const targets = await page.$$eval("[data-testid=assign-choices] button[data-anchor]", (b) => b.map((x) => x.dataset.anchor));
    await page.click("[data-testid=assign-choices] .link-button");
    return targets.map(nameOf);
  })();
  seen.multiPk.moved = await page.getAttribute(`${card(2)} li[data-price='25']`, "data-message");
  let n = await toastCount();
  await moveTo(2, 25, anchors.Cy);
  await toastAfter(page, "the move", n, /^Success.*Gift assignment updated/);
  await until("the gift moved to Cy", async () => (await roundScores()).join() === "40,0,25,0,0");
  seen.multiPk.movedScores = await roundScores();
  await deckShots(page, "multi-pk-gifts");
  // The vendor says no: its text, and nothing moves.
  await control("/__test/refuse-assign", {});
  n = await toastCount();
  await moveTo(3, 25, anchors.Ann);
  seen.multiPk.refused = await toastAfter(page, "the refusal", n, /^Error.*assignment refused/);
  // A gift whose record has not reached the vendor yet.
  await control("/__test/push", { gifts: [[23, 15, 6004]], unrecorded: true });
  await until("Di's unrecorded gift", async () => (await roundScores()).join() === "40,0,25,15,0");
  n = await toastCount();
  await moveTo(4, 15, anchors.Ann);
  seen.multiPk.unrecorded = await toastAfter(page, "the unrecorded refusal", n, /^Error.*(record wasn't found|records aren't uploaded)/);
  await page.click("[data-testid=assign-choices] .link-button");
  seen.multiPk.afterRefusals = await roundScores();
  // A viewer's two gifts that no position takes, and another viewer's: all
  // of the first viewer's go to Fay at once, the other's stays.
  await control("/__test/push", { gifts: [[24, 12, 7777], [25, 9, 7777], [24, 8, 7777]] });
  const loose = "[data-testid=mpk-gift-card][data-position='']";
  await until("the unassigned gifts", async () => (await page.$$(`${loose} li[data-message]`)).length === 3);
  const totals = () => page.$eval("[data-testid=mpk-totals]", (t) => ({ assigned: Number(t.dataset.assigned), unassigned: Number(t.dataset.unassigned), users: Number(t.dataset.users) }));
  seen.multiPk.totalsBefore = await totals();
  await page.click(`${loose} li[data-price='12'] [data-testid=mpk-gift-move]`);
  seen.multiPk.scopes = await page.$$eval("[data-testid=assign-scopes] [data-scope]", (items) => items.map((i) => i.dataset.scope));
  await page.click("[data-testid=assign-scopes] [data-scope=user_all_current_session] input");
  await deckShots(page, "multi-pk-move-scopes");
  n = await toastCount();
  await page.click(`[data-testid=assign-choices] button[data-anchor="${anchors.Fay}"]`);
  await toastAfter(page, "the viewer's gifts moved", n, /^Success.*Gift assignment updated/);
  await until("the viewer's gifts on Fay", async () => (await roundScores()).join() === "40,0,25,15,20");
  seen.multiPk.bulkScores = await roundScores();
  seen.multiPk.looseAfterBulk = await page.$$eval(`${loose} li[data-message]`, (items) => items.map((li) => Number(li.dataset.price)));
  seen.multiPk.totalsAfter = await totals();
  // The settled first round, by position.
  await page.selectOption("[data-testid=mpk-round-select]", "round-1");
  await waitFor(page, "the settled round", "[data-testid=mpk-gift-cards][data-view=settled]");
  seen.multiPk.settled = (await cards()).map((c) => ({ ...c, anchor: nameOf(c.anchor) }));
  await page.selectOption("[data-testid=mpk-round-select]", "current");
  await page.click("[data-testid=multi-pk-panel] [data-testid=end-round]");
  await waitStatus(page, "multi-pk-panel", "ended");
  seen.multiPk.totalsEnded = await totals();
  // Outside the rounds: a gift that came after the round ended, under a card
  // per seated anchor; the rounds' gifts are not there, nothing moves there.
  await control("/__test/push", { gifts: [[26, 6, 7777]] });
  await page.selectOption("[data-testid=mpk-round-select]", "out-of-round");
  await waitFor(page, "the gifts outside the rounds", "[data-testid=mpk-gift-cards][data-view=out-of-round] [data-testid=mpk-gift-card]");
  await until("the outside record", async () => (await cards()).some((c) => c.gifts > 0));
  seen.multiPk.outside = (await cards()).map((c) => ({ ...c, anchor: nameOf(c.anchor) }));
  await deckShots(page, "multi-pk-outside");
  await page.selectOption("[data-testid=mpk-round-select]", "current");

  step("multi-pk after a restart: the settled rounds rebuilt from the vendor's");
  // The runtime forgets the session's rounds, as after a restart of the
  // program: it plays another game now.
  const reconfigured = await page.evaluate(() => window.electronAPI.runtime.configure({
    sessionId: "elsewhere", preset: { id: "elsewhere", name: "Elsewhere", mode: "free", anchors: [], config: {} } }));
  if (!reconfigured?.success) throw new Error(`the runtime kept its rounds: ${JSON.stringify(reconfigured)}`);
  await page.reload({ waitUntil: "load" });
  if (await page.$("[data-testid=auth-form]")) await signIn(page, DEMO_ACCOUNT);
  await waitFor(page, "the multi-PK panel after the restart", "[data-testid=multi-pk-panel]");
  await page.click("[data-testid=mpk-tab-rounds]");
  await until("the rebuilt rounds", async () => (await page.$$("[data-testid=mpk-rounds] li[data-rebuilt]")).length === 2).catch(async (e) => {
    const rows = await page.$$eval("[data-testid=mpk-rounds] li", (items) => items.map((li) => li.outerHTML.slice(0, 200)));
    const app = await page.evaluate(() => {
      const a = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
      return { session: a.currentSession, snapshot: a.runtimeSnapshot && { mode: a.runtimeSnapshot.mode, records: a.runtimeSnapshot.multiPk?.roundRecords?.length } };
    });
    throw new Error(`${e}: rows ${JSON.stringify(rows)} app ${JSON.stringify(app)} toasts ${JSON.stringify(await page.evaluate(() => window.__toasts))}`);
  });
  seen.multiPk.rebuiltRows = await page.$$eval("[data-testid=mpk-rounds] li[data-round]", (rows) =>
    rows.map((r) => [Number(r.dataset.round), r.dataset.winners.split(",").filter(Boolean).length, r.dataset.rebuilt === "true"]));
  await page.click("[data-testid=mpk-tab-gifts]");
  await page.selectOption("[data-testid=mpk-round-select]", "round-2");
  await until("the rebuilt round's gifts", async () => (await cards()).some((c) => c.gifts > 0));
  seen.multiPk.rebuiltCards = (await cards()).map((c) => ({ ...c, anchor: nameOf(c.anchor) }));
  await deckShots(page, "multi-pk-rebuilt");
  await page.click("[data-testid=mpk-tab-anchors]");
  seen.multiPk.rebuiltBoard = Object.fromEntries(await page.$$eval("[data-testid=mpk-leaderboard] [data-anchor]", (rows) => rows.map((r) => [r.dataset.anchor, Number(r.dataset.total)])));
  seen.multiPk.rebuiltBoard = Object.fromEntries(Object.entries(seen.multiPk.rebuiltBoard).map(([id, v]) => [nameOf(id), v]));
  seen.multiPk.rebuiltTotals = await totals();
  seen.toasts = await page.evaluate(() => window.__toasts);
  seen.anchors = anchors;
  seen.problems = problems;
  await context.close();
  return seen;
});
