// Signs in with the demo account and plays the edges of a solo session on
// the deck, printing what it saw as one JSON line:
//   node deck_rounds_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// A solo round after an ended one; the score-correction dialog with the
// room's progress setting saved, then refused, and a post that never
// arrives; then a switch to the account's second room while collecting.
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, liveStatus, openDeck, recordToasts, toastAfter, until, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node deck_rounds_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("deck_rounds_page: gave up after 200 s");
  process.exit(1);
}, 200_000).unref();
const control = vendorControl(vendor);
const PANEL = "[data-testid=solo-panel]";

const storeValue = (page, read) =>
  page.evaluate((body) => {
    const app = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
    return new Function("app", `return (${body})`)(app);
  }, read);
const toasts = (page) => page.evaluate(() => window.__toasts);
async function waitStatus(page, status) {
  await page.waitForSelector(`${PANEL}[data-status=${status}]`, { timeout: 20000 }).catch(async (e) => {
    throw new Error(`solo never ${status}: toasts ${JSON.stringify(await toasts(page))}\n${e}`);
  });
}
// The host flips the progress switch by its label.
const flipProgress = (page) => page.click("label:has([data-testid=ticket-affects-progress]) > span:first-child");
const soloSession = async () => (await control("/__test/state")).sessions.find((s) => s.gameMode === "SOLO");

await withChromium(async (browser) => {
  const seen = { next: {}, ticket: {}, switch: {} };
  const context = await deckContext(browser, { origin, key, pageVendor, vendor }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room, panel: PANEL });

  step("round 1");
  await page.click(`${PANEL} [data-testid=main-action]`);
  await waitStatus(page, "running");
  await control("/__test/push", { gifts: [[1, 10]] });
  const ending = (await toasts(page)).length;
  await page.click(`${PANEL} [data-testid=end-round]`);
  await waitStatus(page, "ended");
  // The runtime ends first; the vendor's end follows, and its toast.
  await toastAfter(page, "the end toast", ending, /^Success.*round has ended/);

  step("next round");
  // Start after an ended round: the vendor's next round, the runtime moved on.
  let from = (await toasts(page)).length;
  await page.click(`${PANEL} [data-testid=main-action]`);
  await waitStatus(page, "running");
  seen.next.toast = await toastAfter(page, "the start toast", from, /^Success.*next round and started/);
  seen.next.runtimeRound = await storeValue(page, "app.runtimeSnapshot?.currentRound");
  const session = await soloSession();
  seen.next.sessionId = session.id;
  seen.next.vendorRounds = (await control("/__test/state")).rounds[session.id].map((r) => [r.roundNumber, r.status]);

  step("ticket dialog");
  await page.click(`${PANEL} [data-testid=home-tab][data-tab=anchors]`);
  await page.click(`${PANEL} [data-testid=solo-leaderboard] li:first-child button:has-text('Adjust')`);
  await page.waitForSelector("[data-testid=ticket-dialog]");
  seen.ticket.rounds = await page.$$eval("[data-testid=ticket-round] option", (o) => o.map((x) => x.textContent.trim()));
  seen.ticket.switchBefore = await page.isChecked("[data-testid=ticket-affects-progress]");
  await flipProgress(page);
  await until("the setting on the room", () => storeValue(page, "app.currentRoom?.ticketAdjustmentAffectsProgress === true"));
  await page.waitForSelector("[data-testid=ticket-affects-progress]:not([disabled])");
  seen.ticket.switchAfterSave = await page.isChecked("[data-testid=ticket-affects-progress]");
  await deckShots(page, "ticket-dialog");
  // The vendor refuses the next change: the switch goes back.
  const refuse = (route) =>
    route.request().method() === "PUT"
      ? route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ success: false, error: "room store down" }) })
      : route.fallback();
  await page.route("**/api/rooms/*", refuse);
  from = (await toasts(page)).length;
  await flipProgress(page);
  seen.ticket.refusedToast = await toastAfter(page, "the refusal", from, /^Error.*ticket adjustment progress/);
  await page.waitForSelector("[data-testid=ticket-affects-progress]:not([disabled])");
  seen.ticket.switchAfterRefusal = await page.isChecked("[data-testid=ticket-affects-progress]");
  await deckShots(page, "ticket-setting-refused");
  await page.unroute("**/api/rooms/*", refuse);
  // A post that never arrives says so and keeps the dialog open.
  const cut = (route) => (route.request().method() === "POST" ? route.abort("connectionfailed") : route.fallback());
  await page.route("**/score-adjustments", cut);
  await page.fill("[data-testid=ticket-amount]", "5");
  from = (await toasts(page)).length;
  await page.click("[data-testid=ticket-confirm]");
  seen.ticket.networkToast = await toastAfter(page, "the network failure", from, /^Ticket Adjustment Failed.*request failed/);
  seen.ticket.openAfterNetwork = Boolean(await page.$("[data-testid=ticket-dialog]"));
  await page.unroute("**/score-adjustments", cut);
  // The same correction once the vendor answers: it goes to the offered round.
  await page.click("[data-testid=ticket-confirm]");
  await page.waitForSelector("[data-testid=ticket-dialog]", { state: "detached", timeout: 10000 });

  step("room switch");
  // Collecting with the session open: the switch asks first, then ends the
  // vendor's round and session before the live connection goes.
  const ends = [];
  const noteEnd = async (route) => {
    ends.push([new URL(route.request().url()).pathname.replace(/.*\/api/, ""), await liveStatus(page)]);
    await route.fallback();
  };
  await page.route("**/end-current", noteEnd);
  await page.route("**/sessions/*/end", noteEnd);
  await page.click("[data-testid=room-button]");
  await page.waitForSelector("[data-testid=room-dialog] .room-row:not(.current) button:has-text('Switch')", { timeout: 10000 });
  await page.click("[data-testid=room-dialog] .room-row:not(.current) button:has-text('Switch')");
  await page.waitForSelector("[data-testid=switch-room-confirm]", { timeout: 10000 });
  await deckShots(page, "switch-room-confirm");
  from = (await toasts(page)).length;
  await page.click("[data-testid=switch-room-confirm-action]");
  seen.switch.toast = await toastAfter(page, "the switch", from, /Now on room/);
  seen.switch.ends = ends;
  seen.switch.liveAfter = await liveStatus(page);
  seen.switch.room = await storeValue(page, "app.currentRoom?.tiktokId");
  seen.switch.session = await storeValue(page, "app.currentSession && app.currentSession.status");
  await deckShots(page, "switched-room");

  seen.problems = problems;
  await context.close();
  return seen;
});
