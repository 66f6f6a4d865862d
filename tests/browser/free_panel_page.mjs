// Signs in with the demo account and works the free panel of the deck: the
// visibility switches, the fixed target, dragging the anchors, a round with
// gifts from the live room and its round list; prints what it saw as one
// JSON line:
//   node free_panel_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
import { withChromium } from "./chromium.mjs";
import { connectLive, deckContext, deckShots, followLive, liveStatus, openDeck, recordToasts, toastAfter, until, vendorControl } from "./deck_support.mjs";
import { DEMO_ACCOUNT, signIn } from "./ui_session.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node free_panel_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("free_panel_page: gave up after 100 s");
  process.exit(1);
}, 100_000).unref();
const panel = "[data-testid=free-panel]";

const control = vendorControl(vendor);

await withChromium(async (browser) => {
  const seen = {};
  const context = await deckContext(browser, { origin, key, pageVendor, vendor, viewport: { width: 1400, height: 1000 } }, [recordToasts]);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  const app = () => page.evaluate(() => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app);
  const visible = (setting) => page.getAttribute(`${panel} [data-testid=toggle-${setting}]`, "data-visible");
  const status = (wanted) => page.waitForSelector(`${panel}[data-status=${wanted}]`, { timeout: 20000 });
  const rows = (selector) =>
    page.$$eval(selector, (items) => items.map((li) => [li.dataset.name, li.dataset.score, li.dataset.gifts]));

  await openDeck(page, { origin, vendor, room, panel });
  await deckShots(page, "free-idle");

  step("score switch without a session");
  await page.click(`${panel} [data-testid=toggle-scoreVisible]`);
  await until("the saved score switch", async () => (await control("/__test/preset-state")).config.free.scoreVisible === false);
  await until("the switch showing the saved value", async () => (await visible("scoreVisible")) === "false" && !(await page.isDisabled(`${panel} [data-testid=toggle-scoreVisible]`)));
  seen.scoreAfterToggle = await visible("scoreVisible");

  step("drag Bo before Ann");
  const box = async (name) => (await page.$(`${panel} [data-testid=free-anchor-list] li:has-text('${name}')`)).boundingBox();
  const from = await box("Bo");
  const to = await box("Ann");
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 6, { steps: 3 });
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 5 });
  await page.mouse.up();
  seen.orderAfterDrag = await page.$$eval(`${panel} [data-testid=free-anchor-list] li .anchor-pick-name`, (items) => items.map((li) => li.textContent.trim()));

  step("fixed target");
  await page.fill(`${panel} [data-testid=fixed-target-score]`, "100");
  await page.press(`${panel} [data-testid=fixed-target-score]`, "Enter");
  await until("the saved target score", async () => (await control("/__test/preset-state")).config.free.targetScore === 100);
  await until("the field editable again", async () => !(await page.isDisabled(`${panel} [data-testid=fixed-target] input[type=checkbox]`)));
  await page.check(`${panel} [data-testid=fixed-target] input[type=checkbox]`);
  await until("the target switched on", async () => (await control("/__test/preset-state")).config.free.targetScoreEnabled === true);
  await page.waitForSelector(`${panel} [data-testid=target-label]`, { timeout: 10000 });
  seen.targetLabel = (await page.textContent(`${panel} [data-testid=target-label]`)).trim();

  step("round");
  await page.click(`${panel} [data-testid=main-action]`);
  await status("running");
  const toastsBefore = await page.evaluate(() => window.__toasts.length);
  // A locked switch still answers a press with why it is locked.
  await page.click(`${panel} [data-testid=target-mode] button:nth-of-type(2)`, { force: true });
  seen.lockedToast = await toastAfter(page, "the locked target mode", toastsBefore, /^Tip.*target mode/);

  step("names switch during the round");
  await page.click(`${panel} [data-testid=toggle-anchorNameVisible]`);
  await until("the runtime without names", async () => (await app()).runtimeSnapshot?.free?.anchorNameVisible === false);
  seen.runtimeNameVisible = (await app()).runtimeSnapshot.free.anchorNameVisible;
  seen.namesDuringRound = await visible("anchorNameVisible");

  step("gifts");
  await control("/__test/gifts", { gifts: [[1, 30], [2, 10]] });
  await control("/__test/gifts", { gifts: [[1, 20]] });
  await page.waitForFunction(() => document.querySelector("[data-testid=judged-score]")?.textContent.trim() === "60", null, { timeout: 10000 });
  const live = `${panel} [data-testid=round-records] li[data-live=true]`;
  await page.waitForSelector(`${live} [data-testid=round-gifts][data-source=vendor] li:nth-child(3)`, { timeout: 15000 });
  seen.liveGifts = await page.$$eval(`${live} [data-testid=round-gifts] li`, (items) => items.map((li) => li.dataset.price));
  seen.liveGap = (await page.textContent(`${live} [data-testid=round-gap]`)).trim();
  await page.click(`${live} [data-testid=round-tab-users]`);
  seen.liveUsers = await rows(`${live} [data-testid=round-users] li[data-name]`);
  await page.click(`${live} [data-testid=round-tab-summary]`);
  await deckShots(page, "free-running");
  // The changing figures hold their boxes, each as wide as its text: no
  // figure is cut off.
  seen.figures = await page.$$eval(".figure-box", (boxes) => ({
    held: boxes.filter((b) => b.classList.contains("held")).length,
    cut: boxes
      .filter((b) => {
        const text = document.createRange();
        text.selectNodeContents(b);
        return text.getBoundingClientRect().width > b.getBoundingClientRect().width + 0.5;
      })
      .map((b) => b.textContent),
  }));
  await page.click(`${live} [data-testid=round-tab-users]`);

  step("end");
  await page.click(`${panel} [data-testid=end-round]`);
  await status("ended");
  await page.waitForSelector(`${panel} [data-testid=round-records] li[data-live=false] [data-testid=round-users] li[data-name]`, { timeout: 10000 });
  seen.endedUsers = await rows(`${panel} [data-testid=round-records] li[data-live=false] [data-testid=round-users] li[data-name]`);
  await page.click(`${panel} [data-testid=data-tab-users]`);
  seen.overallUsers = await page.$$eval(`${panel} [data-testid=user-ranking] li[data-name]`, (items) => items.map((li) => li.dataset.name));
  await deckShots(page, "free-ended");

  step("a second round, then the page again with a fresh runtime");
  await page.click(`${panel} [data-testid=main-action]`);
  await status("running");
  await control("/__test/gifts", { gifts: [[1, 40], [2, 30]] });
  await page.waitForFunction(() => document.querySelector("[data-testid=judged-score]")?.textContent.trim() === "70", null, { timeout: 10000 });
  const running = async () => {
    const state = await control("/__test/state");
    const round = state.rounds[state.sessions[0].id].find((r) => r.status === "RUNNING");
    return round ? state.gifts.filter((g) => g.roundId === round.id) : [];
  };
  await until("the vendor's records of round 2", async () => (await running()).length === 2);
  const clockBefore = (await page.textContent(`${panel} [data-testid=stage-text]`)).trim();
  // The vendor books the round's gifts to its anchor (here the uplink that
  // would do so has no peer, so they are bound as the host binds them).
  const bound = await page.evaluate(async ([base, ids]) => {
    const token = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app.user.accessToken;
    const response = await fetch(`${base}/gifts/batch-assign`, {
      method: "PATCH",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ assignedAnchorId: "anchor-1", assignedAnchorName: "Ann", scope: "single", ids }),
    });
    return (await response.json()).data?.updated;
  }, [pageVendor, (await running()).map((g) => g.id)]);
  // What a restart leaves: the vendor's round running, a runtime that
  // configured the session afresh and never started it.
  const held = (await app()).runtimeSnapshot;
  const configured = await page.evaluate((snap) => window.electronAPI.runtime.configure({
    roomTiktokId: snap.roomTiktokId, sessionId: snap.sessionId, sessionStatus: "running", currentRound: snap.currentRound,
    preset: { id: snap.configId, name: "Free play", mode: "free", anchors: snap.anchors.map((x) => ({ id: x.id, name: x.name })), config: snap.config },
  }), held);
  await page.reload({ waitUntil: "load" });
  await page.waitForSelector("[data-testid=auth-form], [data-testid=main-layout]", { timeout: 20000 });
  if (await page.$("[data-testid=auth-form]")) await signIn(page, DEMO_ACCOUNT);
  await page.waitForSelector(panel, { timeout: 20000 });
  await followLive(page);
  if ((await liveStatus(page)) !== "connected") await connectLive(page, { vendor, room });
  await page.waitForSelector(`${panel}[data-status=idle]`, { timeout: 10000 }).catch(() => {});
  seen.restart = { bound, configured: configured?.success ?? configured, clockBefore, statusBefore: await page.getAttribute(panel, "data-status"), scoreBefore: (await page.textContent(`${panel} [data-testid=judged-score]`)).trim() };
  await page.click(`${panel} [data-testid=main-action]`);
  await status("running");
  await page.waitForSelector(`${panel} [data-testid=stage-text]`);
  seen.restart.score = (await page.textContent(`${panel} [data-testid=judged-score]`)).trim();
  seen.restart.clock = (await page.textContent(`${panel} [data-testid=stage-text]`)).trim();
  await deckShots(page, "free-restarted");
  await control("/__test/gifts", { gifts: [[1, 5]] });
  await page.waitForFunction(() => document.querySelector("[data-testid=judged-score]")?.textContent.trim() !== "70", null, { timeout: 10000 }).catch(() => {});
  seen.restart.after = (await page.textContent(`${panel} [data-testid=judged-score]`)).trim();

  seen.problems = problems;
  await context.close();
  return seen;
});
