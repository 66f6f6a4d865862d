// The PK and multi-PK configuration pages in headless Chromium through the
// test origin against the fake vendor service: each page empty, a preset of
// each mode created from the rail with the library's anchors and gifts in
// its slots, a PK save refused for a bad scene threshold and saved once
// mended, the multi-PK exclusive-gift switch refused, and each saved preset
// handed to the native runtime as the deck hands it. Screenshots of every
// state in both themes and languages when a folder is given.
// Prints what it saw as one JSON line:
//   node pk_config_page.mjs <origin> <key> <vendor base URL> <gift cache key> [screenshot folder]
import { withChromium } from "./chromium.mjs";
import { deckShots } from "./deck_support.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";
import { addPreset, giftCacheInit, pickGift, saveState, savedWithIn, watchSaves } from "./team_setup_support.mjs";

const [origin, key, vendorBase, giftKey, shots] = process.argv.slice(2);
if (!origin || !key || !vendorBase || !giftKey) {
  console.error("usage: node pk_config_page.mjs <origin> <key> <vendor base URL> <gift cache key> [screenshot folder]");
  process.exit(2);
}
if (shots) process.env.ZELTO_DECK_SHOTS = shots;

const GIFTS = [
  { giftId: "5655", giftName: "Rose", giftIcon: "", diamondCost: 1 },
  { giftId: "6064", giftName: "Galaxy", giftIcon: "", diamondCost: 1000 },
];

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const store = (page, fn, arg) =>
  page.evaluate(([body, a]) => new Function("store", "arg", body)(document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app"), a), [fn, arg]);

// Every preset write the page sent, in order.
const saves = [];
const savedWith = (page, test, action) => savedWithIn(saves, page, test, action);

// What the deck hands the runtime for a preset (the container's record with
// its anchors), and what the runtime answers and then holds.
async function configureRuntime(page, presetId, modeSettings) {
  return page.evaluate(async ([id, settings]) => {
    const app = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
    const p = app.presets.find((x) => x.id === id);
    const preset = {
      id: p.id, name: p.name, mode: p.mode, widgetToken: p.widgetToken,
      anchors: p.anchors.map((a) => ({ id: a.id, tiktokId: a.tiktokId, name: a.name, avatar: a.avatar, exclusiveGiftId: a.exclusiveGiftId,
        exclusiveGiftIconUrl: a.exclusiveGiftIconUrl, exclusiveGiftName: a.exclusiveGiftName, order: a.order })),
      config: p.config, targetGifts: p.targetGifts.targetGifts,
    };
    const reply = await window.electronAPI.runtime.configure({
      roomId: String(app.currentRoom.id), roomTiktokId: app.currentRoom.tiktokId, sessionId: null, sessionStatus: null,
      currentRound: null, preset, modeSettings: settings,
    });
    const held = await window.electronAPI.runtime.getSnapshot();
    return { success: reply.success, error: reply.error ?? null, mode: held?.snapshot?.mode ?? null, configId: held?.snapshot?.configId ?? null,
      pk: held?.snapshot?.pk ? { defenderIds: held.snapshot.pk.defenderIds, attackerIds: held.snapshot.pk.attackerIds,
        defenderGiftIds: held.snapshot.pk.defenderGiftIds, attackerGiftIds: held.snapshot.pk.attackerGiftIds } : null,
      positions: held?.snapshot?.multiPk?.positions?.map((x) => x.anchorId ?? null) ?? null };
  }, [presetId, modeSettings]);
}

const scrollTo = (page, selector) => page.evaluate((s) => document.querySelector(s)?.scrollIntoView({ block: "center" }), selector);

await withChromium(async (browser) => {
  const seen = {};
  const init = giftCacheInit(giftKey, GIFTS);
  const context = await vendorContext(browser, { origin, key, vendorBase, init });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error" || /Content Security Policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  watchSaves(page, saves);
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  await page.click("[data-tab=team_settings]");
  await page.waitForSelector("[data-testid=team-settings]", { timeout: 15000 });
  seen.menu = await (async () => {
    await page.click("[data-testid=rail-add]");
    const modes = await page.$$eval(".rail-menu button", (els) => els.map((e) => e.dataset.mode));
    await page.keyboard.press("Escape");
    return modes;
  })();

  // The PK page: empty, then a preset with both library anchors, a gift per
  // side, a scene threshold out of range (refused), then in range (saved).
  await store(page, "store.setActiveTab('pk')");
  await page.waitForSelector("[data-testid=pk-mode] [data-testid=empty-state]", { timeout: 15000 });
  seen.pkEmpty = (await page.textContent("[data-testid=pk-mode] [data-testid=empty-state] h3"))?.trim();
  await deckShots(page, "pk-config-empty");
  await addPreset(page, "pk", "[data-testid=pk-mode]");
  // Read once the marks are there (on a loaded machine one read found the
  // rows without them); marks that never come still fail the comparison.
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=pk-mode] .anchor-badge").length >= 2, null, { timeout: 10000 }).catch(() => {});
  seen.pkBadges = await texts(page, "[data-testid=pk-mode] .anchor-badge");
  await savedWith(page, (b) => b.pk.attackerGiftIds[0]?.giftId === "6064" && b.pk.effectWidget.enabled === true, async () => {
    await pickGift(page, "[data-testid=defender-slots] [data-testid=gift-slot] >> nth=0", "Rose");
    await pickGift(page, "[data-testid=attacker-slots] [data-testid=gift-slot] >> nth=0", "Galaxy");
    await page.click("[data-testid=pk-mode] .setting-row:has(input[aria-label='Effect widget']) input[role=switch]", { force: true });
  });
  seen.defenderSlots = (await page.$$("[data-testid=defender-slots] [data-testid=gift-slot]")).length;
  await page.click("[data-testid=pk-mode] .setting-row:has(input[aria-label='Effect widget']) button[aria-label=Settings]");
  const savesBeforeBad = saves.length;
  await page.fill("[data-testid=scene-threshold]", "60");
  await page.press("[data-testid=scene-threshold]", "Tab");
  await saveState(page, "failed");
  seen.refusedSaves = saves.length - savesBeforeBad;
  seen.thresholdWarning = (await page.textContent("[data-testid=threshold-warning]"))?.trim();
  await scrollTo(page, "[data-testid=effect-settings]");
  await deckShots(page, "pk-config-invalid");
  await savedWith(page, (b) => b.pk.effectWidget.scene.thresholds[0] === 40, async () => {
    await page.fill("[data-testid=scene-threshold]", "40");
    await page.press("[data-testid=scene-threshold]", "Tab");
  });
  await scrollTo(page, "[data-testid=defender-side]");
  await deckShots(page, "pk-config-filled");
  await page.click("[data-testid=open-skin-picker]");
  await page.waitForSelector("[data-testid=skin-picker]", { timeout: 10000 });
  seen.skins = await page.$$eval("[data-testid=skin-tile]", (els) => els.map((e) => e.dataset.skin));
  await page.click("[data-testid=skin-tile][data-skin=zelto]");
  await deckShots(page, "pk-skin-picker");
  // The demo: a gift opens it (1000 : 800, then 299 to the left), a large
  // gift goes right, an overtake flashes; drawn by the page while the
  // widget is not loaded.
  const art = async () => page.$eval("[data-testid=skin-demo-art]", (el) => ({ split: Number(el.dataset.split),
    gift: Boolean(el.querySelector("[data-testid=skin-demo-gift]")), flash: Boolean(el.querySelector("[data-testid=skin-demo-flash]")) })).catch(() => null);
  seen.skinDemo = { still: await art() };
  await page.click("[data-testid=skin-demo][data-motion=gift]");
  seen.skinDemo.gift = await art();
  await page.click("[data-testid=skin-demo][data-motion=large]");
  await page.click("[data-testid=skin-demo][data-motion=overtake]");
  seen.skinDemo.overtake = await art();
  await deckShots(page, "pk-skin-demo");
  await page.click("[data-testid=skin-demo][data-motion=reset]");
  seen.skinDemo.reset = await art();
  await savedWith(page, (b) => b.pk.widgetStyle === "zelto", () => page.click("[data-testid=skin-apply]"));
  seen.pkPresetId = await store(page, "return store.presets.find((p) => p.mode === 'pk').id");
  seen.pkSave = saves.at(-1);
  const pkAnchors = await store(page, "return store.presets.find((p) => p.mode === 'pk').anchors.map((a) => a.id)");
  seen.pkRuntime = await configureRuntime(page, seen.pkPresetId, { pk: { defenderIds: pkAnchors.slice(0, 1), attackerIds: pkAnchors.slice(1, 2) } });

  // The multi-PK page: empty, then a preset with a gift in two positions,
  // three winners out of four, and the exclusive-gift switch refused while an
  // anchor has no exclusive gift.
  await store(page, "store.setActiveTab('multi_pk')");
  await page.waitForSelector("[data-testid=multi-pk-mode] [data-testid=empty-state]", { timeout: 15000 });
  seen.multiEmpty = (await page.textContent("[data-testid=multi-pk-mode] [data-testid=empty-state] h3"))?.trim();
  await deckShots(page, "multi-pk-config-empty");
  await addPreset(page, "multi_pk", "[data-testid=multi-pk-mode]");
  await savedWith(page, (b) => b.multiPk.playerCount === 4 && b.multiPk.winnerCount === 3 && b.multiPk.positions[1].giftIds[0] === "6064", async () => {
    await page.selectOption("[data-control=playerCount]", "4");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=position-card]").length === 4, null, { timeout: 10000 });
    await page.selectOption("[data-testid=winner-count]", "3");
    await pickGift(page, "[data-testid=position-card] >> nth=0 >> [data-testid=gift-slot] >> nth=0", "Rose");
    await pickGift(page, "[data-testid=position-card] >> nth=1 >> [data-testid=gift-slot] >> nth=0", "Galaxy");
  });
  seen.positionMarks = await texts(page, "[data-testid=multi-pk-mode] .anchor-index");
  await deckShots(page, "multi-pk-config-filled");
  await page.evaluate(() => document.querySelector(".workbench-content")?.scrollTo(0, 0));
  await deckShots(page, "multi-pk-config-appearance");
  await page.click("[data-testid=multi-pk-mode] .setting-row:has(input[aria-label='Follow exclusive gifts']) input[role=switch]", { force: true });
  await page.waitForSelector("[data-testid=toast]:has-text('exclusive gift')", { timeout: 5000 });
  seen.exclusiveRefused = {
    toast: (await texts(page, "[data-testid=toast]")).find((x) => /exclusive gift/.test(x)) ?? null,
    switchOn: await page.isChecked("[data-testid=multi-pk-mode] .setting-row:has(input[aria-label='Follow exclusive gifts']) input[role=switch]"),
  };
  await scrollTo(page, "[data-testid=multi-pk-mode] .setting-row:has(input[aria-label='Follow exclusive gifts'])");
  await deckShots(page, "multi-pk-config-refused");
  // Lowering the players below the winners brings the winners down.
  await savedWith(page, (b) => b.multiPk.playerCount === 3 && b.multiPk.winnerCount === 2, async () => {
    await page.selectOption("[data-control=playerCount]", "3");
    await page.waitForSelector("[data-testid=toast]:has-text('Winners changed')", { timeout: 5000 });
  });
  seen.clampedToast = (await texts(page, "[data-testid=toast]")).find((x) => /Winners changed/.test(x)) ?? null;
  seen.multiPresetId = await store(page, "return store.presets.find((p) => p.mode === 'multi_pk').id");
  seen.multiSave = saves.at(-1);
  seen.multiRuntime = await configureRuntime(page, seen.multiPresetId, { multiPk: { activeAnchorIds: [] } });
  seen.problems = problems;
  return seen;
});
