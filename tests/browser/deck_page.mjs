// Signs in with the demo account, plays free and solo games on the operation
// deck in its room and prints what it saw as one JSON line:
//   node deck_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// The page's vendor requests go to the fake vendor; its /__test/ routes push
// live gifts and likes and read the vendor's state.
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, followLive, loadMeter, openDeck, recordToasts, toastAfter, until, vendorControl, watchProblems } from "./deck_support.mjs";
import { DEMO_ACCOUNT, signIn } from "./ui_session.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node deck_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
// A run that hangs still reports where it stopped.
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("deck_page: gave up after 200 s");
  process.exit(1);
}, 200_000).unref();
const control = vendorControl(vendor);

const vendorRounds = async (mode) => {
  const state = await control("/__test/state");
  const session = state.sessions.find((s) => s.gameMode === mode);
  return session ? state.rounds[session.id] : [];
};

const text = async (page, selector) => ((await page.textContent(selector)) ?? "").trim();
const panelStatus = (page, panel) => page.getAttribute(`[data-testid=${panel}]`, "data-status");
async function waitStatus(page, panel, status) {
  try {
    await page.waitForSelector(`[data-testid=${panel}][data-status=${status}]`, { timeout: 20000 });
  } catch (error) {
    // Says what the page showed instead.
    const toasts = await page.evaluate(() => window.__toasts);
    const snapshot = await page.evaluate(() => {
      const app = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
      const s = app.runtimeSnapshot;
      return s && { mode: s.mode, configId: s.configId, sessionId: s.sessionId, currentRound: s.currentRound, roundStatus: s.roundStatus, session: app.currentSession };
    });
    throw new Error(`${panel} never ${status}: toasts ${JSON.stringify(toasts)}, snapshot ${JSON.stringify(snapshot)}\n${error}`);
  }
}

await withChromium(async (browser) => {
  const seen = { free: {}, reload: {}, solo: {}, assign: {}, figures: {} };
  const context = await deckContext(browser, { origin, key, pageVendor, vendor }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room });

  step("free round 1");
  // Free, round 1: Ann plays; the vendor's first end-current will fail.
  await control("/__test/fail-end", { count: 1 });
  await page.click("[data-testid=free-panel] [data-testid=main-action]");
  await waitStatus(page, "free-panel", "running");
  step("push round 1 gifts");
  await control("/__test/push", { gifts: [[1, 30], [2, 30], [3, 30]] });
  step("pushed");
  await page.waitForFunction(() => document.querySelector("[data-testid=judged-score]")?.textContent.trim() === "90", null, { timeout: 10000 });
  seen.free.round1Score = await text(page, "[data-testid=judged-score]");
  const clockTexts = new Set();
  for (let i = 0; i < 12 && (await panelStatus(page, "free-panel")) === "running"; i++) {
    const remaining = await page.$("[data-testid=round-remaining]");
    if (remaining) clockTexts.add((await remaining.textContent()).trim());
    await page.waitForTimeout(250);
  }
  seen.free.clockTexts = [...clockTexts];
  // The runtime ends the round on time-out; the page ends the vendor's.
  await waitStatus(page, "free-panel", "ended");
  await until("round 1 ended on the vendor", async () => (await vendorRounds("FREE"))[0]?.status === "ENDED");

  step("free round 2");
  // Round 2 outlasts what follows: a reload and a new sign-in take longer
  // than round 1's few seconds on a busy machine, and the host ends it. The
  // page reads the longer round from the vendor after a reload.
  const freeSession = (await control("/__test/state")).sessions.find((s) => s.gameMode === "FREE");
  const put = await fetch(`${vendor}/api/presets/${freeSession.presetId}/game-config`, {
    method: "PUT",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ free: { roundDuration: 600, autoPauseOnTimeout: false } }),
  });
  if (!(await put.json()).success) throw new Error("the longer round was not saved");
  await page.reload({ waitUntil: "load" });
  if (await page.$("[data-testid=auth-form]")) await signIn(page, DEMO_ACCOUNT);
  await waitStatus(page, "free-panel", "ended");
  await followLive(page);
  // Round 2: Bo plays; the page reloads mid-round.
  await page.click("[data-testid=free-panel] .anchor-list button:has-text('Bo')");
  await page.click("[data-testid=free-panel] [data-testid=main-action]");
  await waitStatus(page, "free-panel", "running");
  await control("/__test/push", { gifts: [[4, 30], [5, 30]] });
  await page.waitForFunction(() => document.querySelector("[data-testid=judged-score]")?.textContent.trim() === "60", null, { timeout: 10000 });
  await page.reload({ waitUntil: "load" });
  if (await page.$("[data-testid=auth-form]")) await signIn(page, DEMO_ACCOUNT);
  await waitStatus(page, "free-panel", "running");
  await page.waitForFunction(() => document.querySelector("[data-testid=judged-score]")?.textContent.trim() === "60", null, { timeout: 10000 }).catch(() => {});
  seen.reload = {
    status: await panelStatus(page, "free-panel"),
    round: await text(page, "[data-testid=free-panel] [data-testid=round-pill] span:first-child"),
    score: await text(page, "[data-testid=judged-score]"),
  };
  await followLive(page);
  await page.click("[data-testid=free-panel] [data-testid=end-round]");
  await waitStatus(page, "free-panel", "ended");
  await until("round 2 ended on the vendor", async () => (await vendorRounds("FREE"))[1]?.status === "ENDED");
  seen.free.afterEnd = await panelStatus(page, "free-panel");
  seen.free.leaderboard = await page.$$eval("[data-testid=leaderboard] li", (rows) =>
    rows.map((r) => [r.querySelector(".ranking-name").textContent.trim(), r.querySelector(".ranking-score").textContent.trim()]),
  );

  step("solo");
  // Solo: choosing its preset ends the free session and carries its scores.
  await page.click(".preset-tab:has-text('Solo climb')");
  await page.click("[data-testid=keep-scores]");
  await page.click("[data-testid=confirm-switch]");
  await page.waitForSelector("[data-testid=solo-panel]", { timeout: 10000 });
  await page.click("[data-testid=solo-panel] [data-testid=main-action]");
  await waitStatus(page, "solo-panel", "running");
  const phase = () => page.getAttribute("[data-testid=solo-phase]", "data-phase");
  seen.solo.phases = [];
  await control("/__test/push", { gifts: [[6, 30]] });
  await page.waitForSelector("[data-testid=solo-phase][data-phase=lv2]", { timeout: 10000 });
  seen.solo.phases.push(await phase());
  await deckShots(page, "solo-running");
  await control("/__test/push", { gifts: [[7, 30], [8, 30]] });
  await page.waitForSelector("[data-testid=solo-phase][data-phase=breakthrough]", { timeout: 10000 });
  seen.solo.phases.push(await phase());
  seen.solo.stageText = await text(page, "[data-testid=solo-panel] [data-testid=stage-text]");
  await page.click("[data-testid=enter-fever]");
  await page.waitForSelector("[data-testid=solo-phase][data-phase=fever]", { timeout: 10000 });
  seen.solo.afterFever = await phase();
  await deckShots(page, "solo-fever");

  step("load");
  // The deck under a live room of 50 gifts and 200 likes a second.
  // The same live load with the deck shown and with another page shown:
  // the difference is the deck's own share.
  const { measure } = await loadMeter(context, page);
  let pushes = 0;
  const push = () => {
    const i = pushes++;
    return control("/__test/push", {
      gifts: Array.from({ length: 5 }, (_, j) => [100 + ((i * 5 + j) % 40), 1]),
      likes: Array.from({ length: 20 }, (_, j) => [200 + j, 1]),
    });
  };
  seen.figures.deck = await measure(3, push);
  await page.click("[data-tab=reports]");
  seen.figures.otherPage = await measure(3, push);
  await page.click("[data-tab=home]");
  await page.waitForSelector("[data-testid=solo-panel]", { state: "visible", timeout: 10000 });

  // Reassignment: the first gift goes to Bo; the second is refused by a
  // runtime that plays another round by then, and goes back on the vendor.
  const gift = (i) => page.$$eval("[data-testid=gift-details] li", (rows, i) => rows[i]?.dataset.message ?? null, i);
  // The host aims with the pointer over the list, which holds its rows
  // still while the load's last gifts still arrive (on a busy machine they
  // do for a while).
  const aim = () => page.hover("[data-testid=gift-details] .virtual-rows", { position: { x: 8, y: 8 } });
  await aim();
  seen.assign.moved = await gift(0);
  await page.click(`[data-testid=gift-details] li[data-message="${seen.assign.moved}"] [data-testid=reassign]`);
  await page.click("[data-testid=assign-choices] button:has-text('Bo')");
  await page.waitForFunction((m) => {
    const row = document.querySelector(`[data-testid=gift-details] li[data-message="${m}"]`);
    return row && row.querySelector("[data-testid=gift-moved-to]");
  }, seen.assign.moved, { timeout: 10000 }).catch(async (e) => {
    throw new Error(`not moved: ${JSON.stringify(await page.evaluate(() => window.__toasts))}\n${e}`);
  });
  seen.assign.ownerAfterMove = await page.getAttribute(`[data-testid=gift-details] li[data-message="${seen.assign.moved}"]`, "data-owner");
  // Another of Ann's gifts: the list may be redrawn (and reordered) after the
  // move, so it is picked by its owner, not by its place.
  await aim();
  seen.assign.refused = await page.$$eval(
    "[data-testid=gift-details] li",
    (rows, [moved, bo]) => rows.find((r) => r.dataset.message !== moved && r.dataset.owner !== bo)?.dataset.message ?? null,
    [seen.assign.moved, seen.assign.ownerAfterMove],
  );
  await page.click(`[data-testid=gift-details] li[data-message="${seen.assign.refused}"] [data-testid=reassign]`);
  // The runtime moves on to another round behind the page's back, after the
  // host chose the anchor and before the page asks the runtime: the vendor's
  // move is held until then. (Moving it before the click would race the
  // page, which closes the choices once it shows the new round.)
  let movedOn = false;
  const moveOn = async (route) => {
    if (!movedOn) {
      movedOn = true;
      await page.evaluate(async () => {
        await window.electronAPI.runtime.end();
        await window.electronAPI.runtime.nextRound();
      });
    }
    await route.fallback();
  };
  await page.route("**/gifts/batch-assign", moveOn);
  const toastsBefore = await page.evaluate(() => window.__toasts.length);
  await page.click("[data-testid=assign-choices] button:has-text('Bo')");
  // The refusal's own toast: the demo room has no cloud uplink, whose
  // failure toast may come in between.
  seen.assign.toast = await toastAfter(page, "the refusal", toastsBefore, /^Error.*assign/i);
  await page.unroute("**/gifts/batch-assign", moveOn);

  // The archive: the ended free session, loaded into the solo preset; its
  // scores go into the next solo session.
  step("archive");
  seen.archive = { dot: Boolean(await page.waitForSelector("[data-testid=archive-dot]", { state: "attached", timeout: 10000 }).catch(() => null)) };
  await page.click("[data-testid=archive-entry]");
  await page.click("[data-testid=archive-dialog] .archive-list li:has-text('Free play')");
  seen.archive.footer = await text(page, "[data-testid=archive-dialog] footer");
  await page.click("[data-testid=archive-dialog] .primary-button");
  await page.waitForSelector("[data-testid=archive-dialog]", { state: "detached", timeout: 10000 });
  await page.click("[data-testid=solo-panel] [data-testid=main-action]");
  await waitStatus(page, "solo-panel", "running");
  await toastAfter(page, "the archive's scores", 0, /Carried over scores for 2/);

  seen.problems = problems;
  await context.close();
  return seen;
});
