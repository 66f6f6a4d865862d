// The preset page in headless Chromium through the test origin against the
// fake vendor service: create a free preset, add anchors from the library,
// create one with an exclusive gift, edit and save, a failed save, a save
// while the preset's round runs (the rank-chase title switch still
// editable), the preset as saved after a reload, and a
// round of it started on the home page's operation deck; its widget links
// copied and the preview window opened on it.
// Prints what it saw as one JSON line:
//   node ui_presets_page.mjs <origin> <key> <vendor base URL> <gift cache key>
import { withChromium } from "./chromium.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";
import { recordToasts, toastAfter } from "./deck_support.mjs";

const [origin, key, vendorBase, giftKey] = process.argv.slice(2);
if (!origin || !key || !vendorBase || !giftKey) {
  console.error("usage: node ui_presets_page.mjs <origin> <key> <vendor base URL> <gift cache key>");
  process.exit(2);
}

const GIFTS = [
  { giftId: "5655", giftName: "Rose", giftIcon: "", diamondCost: 1 },
  { giftId: "6064", giftName: "Galaxy", giftIcon: "", diamondCost: 1000 },
];

function watch(page) {
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error" || /Content Security Policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  return problems;
}

const setContainer = (page, field, value) =>
  page.evaluate(([f, v]) => {
    document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app[f] = v;
  }, [field, value]);

async function openTeamSettings(page) {
  await page.click("[data-tab=team_settings]");
  await page.waitForSelector("[data-testid=team-settings]", { timeout: 15000 });
}

async function saveState(page, state) {
  await page.waitForSelector(`[data-testid=save-status][data-state=${state}]`, { timeout: 15000 });
}

const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

await withChromium(async (browser) => {
  const seen = {};
  const init = new Function(`localStorage.setItem("gift-selector-cache", JSON.stringify({ ${JSON.stringify(giftKey)}: { gifts: ${JSON.stringify(GIFTS)}, expiresAt: Date.now() + 3600000 } }));`);
  // The clipboard is a stub that keeps what is written (and refuses when told).
  const clipboard = () => {
    window.__copied = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: async (text) => {
          if (window.__refuseCopy) throw new Error("clipboard refused");
          window.__copied.push(text);
        },
      },
    });
  };
  const context = await vendorContext(browser, { origin, key, vendorBase, init });
  await context.addInitScript(clipboard);
  await context.addInitScript(recordToasts);
  const page = await context.newPage();
  const problems = watch(page);
  const saves = [];
  page.on("request", (r) => {
    if (r.method() === "PUT" && r.url().endsWith("/game-config")) saves.push(JSON.parse(r.postData() ?? "null"));
  });
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  await openTeamSettings(page);
  seen.empty = (await page.textContent("[data-testid=empty-state] h3"))?.trim();

  // A new free preset from the rail's menu.
  await page.click("[data-testid=rail-add]");
  await page.click(".rail-menu button[data-mode=free]");
  await page.waitForSelector("[data-testid=anchor-list]", { timeout: 15000 });
  seen.railNames = await texts(page, "[data-testid=rail-item] .rail-name");
  seen.createdName = await page.inputValue("[data-testid=preset-name]");

  // One anchor from the library, one created with an exclusive gift.
  await page.click("[data-testid=add-anchor]");
  await page.click("[data-testid=library-anchor]");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=anchor-row]").length === 1, null, { timeout: 10000 });
  await page.click("[data-testid=add-anchor]");
  await page.click("[data-testid=create-anchor]");
  await page.fill("[data-testid=anchor-nickname]", "Zoe");
  await page.click("[data-testid=pick-gift]");
  await page.waitForSelector("[data-testid=gift-option]", { timeout: 10000 });
  seen.giftOptions = await texts(page, "[data-testid=gift-option] .gift-name");
  await page.click("[data-testid=gift-option]:has-text('Galaxy')");
  seen.pickedGift = (await page.textContent("[data-testid=pick-gift]"))?.trim();
  await page.click("[data-testid=anchor-confirm]");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=anchor-row]").length === 2, null, { timeout: 10000 });
  await page.keyboard.press("Escape");
  seen.anchorNames = await texts(page, "[data-testid=anchor-name]");
  seen.savesBeforeEdit = saves.length;

  // Typing the name and the countdown within the wait: one save with both.
  await page.fill("[data-testid=preset-name]", "Evening");
  await page.press("[data-testid=preset-name]", "Tab");
  await page.fill(".duration-field >> nth=0", "3");
  await page.fill(".duration-field >> nth=1", "00");
  await page.press(".duration-field >> nth=1", "Tab");
  // Usually one save with both; on a loaded machine the name may go out
  // first. Either way, wait for the save that holds the countdown.
  for (let waited = 0; !saves.some((b) => b?.free?.roundDuration === 180) && waited < 15000; waited += 100)
    await page.waitForTimeout(100);
  await saveState(page, "saved");

  // A failed save keeps the edit and says so; the retry saves it.
  await page.route((url) => url.pathname.endsWith("/game-config"), (route) =>
    route.fulfill({ status: 200, contentType: "application/json", headers: { "access-control-allow-origin": "*" },
      body: JSON.stringify({ success: false, error: "Preset store offline" }) }));
  await page.fill("[data-testid=preset-name]", "Evening 2");
  await page.press("[data-testid=preset-name]", "Tab");
  await saveState(page, "failed");
  // The failed save is the last one.
  seen.saves = saves.slice();
  seen.failedToast = await texts(page, "[data-testid=toast]");
  seen.nameAfterFailure = await page.inputValue("[data-testid=preset-name]");
  await page.unroute((url) => url.pathname.endsWith("/game-config"));
  await page.unrouteAll();
  await page.click("[data-testid=save-retry]");
  await saveState(page, "saved");
  seen.savesAfterRetry = saves.length;

  // The widget links: each copy button puts its link on the clipboard and
  // says so; a refused clipboard says that instead.
  const toastCount = () => page.evaluate(() => window.__toasts.length);
  const copy = async (button, said) => {
    await page.waitForSelector(`[data-testid=${button}]:not([disabled])`, { timeout: 10000 });
    const before = await page.evaluate(() => window.__copied.length);
    const toasts = await toastCount();
    await page.click(`[data-testid=${button}]`);
    await page.waitForFunction((n) => window.__copied.length > n, before, { timeout: 5000 });
    return { link: await page.evaluate(() => window.__copied.at(-1)), toast: await toastAfter(page, `the ${button} toast`, toasts, said) };
  };
  // At the window's narrowest, the toasts the copies stack (each copy's
  // toast, under those still shown) stand clear of every control the host
  // may press next.
  await page.setViewportSize({ width: 1000, height: 760 });
  seen.underToasts = [];
  const clearOfToasts = async () => {
    const under = await page.evaluate(() => {
      // Each toast as far as its host shows it.
      const host = document.querySelector(".toast-host").getBoundingClientRect();
      const toasts = [...document.querySelectorAll("[data-testid=toast]")].map((t) => t.getBoundingClientRect())
        .map((t) => ({ left: t.left, right: t.right, top: Math.max(t.top, host.top), bottom: Math.min(t.bottom, host.bottom) }));
      const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return [...document.querySelectorAll("button, input, select, a, [role=tab]")]
        .filter((el) => !el.closest(".toast-host") && el.getClientRects().length > 0)
        .filter((el) => toasts.some((t) => over(t, el.getBoundingClientRect())))
        .map((el) => el.dataset.testid || el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40));
    });
    seen.underToasts.push(...under);
  };
  const copyClear = async (button, said) => {
    const copied = await copy(button, said);
    await clearOfToasts();
    return copied;
  };
  seen.links = {
    main: await copyClear("copy-main-link", /Recommended size/),
    leaderboard: await copyClear("copy-leaderboard-link", /link copied/i),
    userRank: await copyClear("copy-user-rank-link", /link copied/i),
    statusBar: (await page.textContent("[data-testid=widget-link-url]"))?.trim(),
  };
  if (process.env.ZELTO_DECK_SHOTS) await page.screenshot({ path: `${process.env.ZELTO_DECK_SHOTS}/toasts-en_US.png` });
  await page.setViewportSize({ width: 1200, height: 760 });
  await page.evaluate(() => (window.__refuseCopy = true));
  const toasts = await toastCount();
  await page.click("[data-testid=copy-main-link]");
  seen.links.refused = await toastAfter(page, "the refused copy", toasts, /Couldn't copy/);
  await page.evaluate(() => (window.__refuseCopy = false));

  // The preview: an edit still waiting for its save is saved first, then the
  // window is opened on the main widget.
  await page.click(".setting-row:has(input[aria-label='Anchor leaderboard widget']) button[aria-label=Settings]");
  const savesBeforePreview = saves.length;
  await page.fill("[data-testid=leaderboard-title]", "Tonight's top");
  await page.click("[data-testid=workbench-preview]");
  let target = null;
  for (let waited = 0; !target && waited < 10000; waited += 100) {
    target = await page.evaluate(() => window.electronAPI.widget.getPreviewTarget());
    if (!target) await page.waitForTimeout(100);
  }
  seen.preview = { target, savedFirst: saves.slice(savesBeforePreview).map((b) => b?.free?.leaderboardTitle ?? null) };
  await saveState(page, "saved");

  // A target score with the rank chase: its title switch is the one rule a
  // running round leaves editable.
  const beforeChase = saves.length;
  await page.click("input[aria-label='Target score']", { force: true });
  await page.waitForSelector("input[aria-label='Rank chase']:not([disabled])", { timeout: 10000 });
  await page.click("input[aria-label='Rank chase']", { force: true });
  await page.waitForSelector("[data-testid=rank-chase-title]", { timeout: 10000 });
  for (let waited = 0; saves.length === beforeChase && waited < 10000; waited += 100) await page.waitForTimeout(100);
  await saveState(page, "saved");

  // While the preset's round runs only the live settings are saved.
  const presetId = saves[0] && (await page.evaluate(() => {
    const app = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
    return app.presets[0].id;
  }));
  await setContainer(page, "runtimeSnapshot", { mode: "free", configId: presetId, roundStatus: "running" });
  await page.waitForSelector("[data-testid=preset-name]:disabled", { timeout: 10000 });
  seen.lockedRulesDisabled = await page.isDisabled(".duration-field >> nth=0");
  seen.lockedChaseSwitchDisabled = await page.isDisabled("input[aria-label='Rank chase']");
  seen.lockedChaseTitleDisabled = await page.isDisabled("[data-testid=rank-chase-title]");
  const before = saves.length;
  await page.click("input[aria-label='User ranking widget']", { force: true });
  await page.click("[data-testid=rank-chase-title]");
  for (let waited = 0; saves.length === before && waited < 10000; waited += 100) await page.waitForTimeout(100);
  await saveState(page, "saved");
  seen.reducedSave = saves[before] ?? null;
  await setContainer(page, "runtimeSnapshot", null);

  // After a reload the preset is as saved.
  await page.reload({ waitUntil: "load" });
  if (await page.$("[data-testid=auth-form]")) await signIn(page, DEMO_ACCOUNT);
  else await page.waitForSelector("[data-testid=main-layout]", { timeout: 20000 });
  await openTeamSettings(page);
  await page.waitForSelector("[data-testid=anchor-list]", { timeout: 15000 });
  seen.reloaded = {
    name: await page.inputValue("[data-testid=preset-name]"),
    anchors: await texts(page, "[data-testid=anchor-name]"),
    minutes: await page.inputValue(".duration-field >> nth=0"),
    seconds: await page.inputValue(".duration-field >> nth=1"),
  };
  seen.presetId = presetId;

  // The saved preset, picked on the home page's deck, starts a round the
  // native runtime plays. The collector is taken as connected: the live road
  // is the deck test's concern.
  await page.click("[data-tab=home]");
  await page.click(`.preset-tab[data-preset="${presetId}"]`);
  await page.waitForSelector("[data-testid=free-panel]", { timeout: 15000 });
  await setContainer(page, "liveWs", { status: "connected" });
  await page.click("[data-testid=free-panel] [data-testid=main-action]");
  await page.waitForSelector("[data-testid=free-panel][data-status=running]", { timeout: 20000 }).catch(async (e) => {
    throw new Error(`the deck's round never ran: toasts ${JSON.stringify(await texts(page, "[data-testid=toast]"))}\n${e}`);
  });
  const native = await page.evaluate(() => window.electronAPI.runtime.getSnapshot());
  seen.deck = {
    status: await page.getAttribute("[data-testid=free-panel]", "data-status"),
    configId: native?.snapshot?.configId ?? null,
    roundStatus: native?.snapshot?.roundStatus ?? null,
  };
  seen.problems = problems;
  return seen;
});
