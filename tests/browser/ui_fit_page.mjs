// The deck (each preset's panel), Team Setup, Extras with its gift picker
// and Reports with its gift-assignment dialog in each of
// the nine languages at the window's minimum width (1000 px): every label,
// heading, button and tab whose text is wider than its own box (scroll
// width above client width), every button or tab whose text breaks onto a
// second line, a preset rail that takes more than one row or cuts a
// preset at its edge, an input whose placeholder or value is wider than
// the room inside it. Leaves
// fit-<page>-<code>.png in $ZELTO_DECK_SHOTS, and light-theme shots of
// Chinese, English and Russian; texts cut short with an ellipsis count too.
// Last, with a round on: the free panel's rankings and gifts, the solo
// panel with a gift being assigned, the three-way PK's positions and
// round list, and the lucky-fans import listing the sessions played.
// Prints what it saw as one JSON line:
//   node ui_fit_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
import { withChromium } from "./chromium.mjs";
import { deckContext, openDeck, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node ui_fit_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
setTimeout(() => {
  console.error("ui_fit_page: gave up after 280 s");
  process.exit(1);
}, 280_000).unref();

const LANGUAGES = ["zh_CN", "en_US", "ru_RU", "es_419", "id_ID", "vi_VN", "th_TH", "ja_JP", "ko_KR"];
const LIGHT = new Set(["zh_CN", "en_US", "ru_RU"]);
const GIFTS = ["Rose", "Finger Heart", "Ice Cream Cone", "Galaxy", "Universe"].map((giftName, i) => ({
  giftId: String(7000 + i), giftName, giftIcon: "", diamondCost: [1, 5, 1, 1000, 34999][i],
}));

/// In the page: the texts that do not fit their box.
const inspect = () => {
  const BOXES = "label, h1, h2, h3, h4, h5, h6, button, [role=tab], legend, th, summary, select";
  const out = [];
  const width = document.documentElement.clientWidth;
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const name = (el) => `${el.tagName.toLowerCase()}.${String(el.className).trim().split(/\s+/).join(".")}`;
  const text = (el) => (el.tagName === "SELECT" ? el.selectedOptions[0]?.textContent ?? "" : el.textContent).trim().replace(/\s+/g, " ").slice(0, 60);
  for (const el of document.querySelectorAll(BOXES)) {
    if (!shown(el) || !text(el)) continue;
    const style = getComputedStyle(el);
    if (style.display === "inline") continue;
    const box = el.getBoundingClientRect();
    if (el.scrollWidth > el.clientWidth + 1) out.push({ kind: "wider", text: text(el), box: name(el), scroll: el.scrollWidth, client: el.clientWidth });
    else if (box.right > width + 1) out.push({ kind: "outside", text: text(el), box: name(el), right: Math.round(box.right) });
    // (A tile that stacks its parts in a column has its lines by design.)
    const stacked = style.display.endsWith("flex") && style.flexDirection.startsWith("column");
    if (el.matches("button, [role=tab]") && style.whiteSpace !== "nowrap" && !stacked) {
      // A button's words on two lines: the rectangles of its text have
      // more than one top.
      const range = document.createRange();
      range.selectNodeContents(el);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 1).map((r) => Math.round(r.top)));
      const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
      const spread = Math.max(...tops) - Math.min(...tops);
      if (tops.size > 1 && spread >= lineHeight * 0.8) out.push({ kind: "wrapped", text: text(el), box: name(el) });
    }
  }
  // A text cut short with an ellipsis: the seeded names and every text of
  // the catalogue are short enough to stand whole.
  for (const el of document.querySelectorAll("#app *")) {
    if (!shown(el) || !text(el)) continue;
    const style = getComputedStyle(el);
    if (style.textOverflow === "ellipsis" && style.display !== "inline" && el.scrollWidth > el.clientWidth + 1 && !el.closest("input, textarea"))
      out.push({ kind: "cut", text: text(el), box: name(el), scroll: el.scrollWidth, client: el.clientWidth });
  }
  // An input's placeholder or value wider than the room inside its box
  // (an input cuts its text without a scroll width to read it by).
  const ruler = document.createElement("canvas").getContext("2d");
  const TYPED = new Set(["text", "number", "search", "email", "url", "tel"]);
  for (const el of document.querySelectorAll("input")) {
    if (!shown(el) || !TYPED.has(el.type)) continue;
    const written = el.value || el.placeholder;
    if (!written.trim()) continue;
    const style = getComputedStyle(el);
    ruler.font = style.font;
    const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const need = ruler.measureText(written).width;
    if (need > room + 1)
      out.push({ kind: el.value ? "value-cut" : "placeholder-cut", text: written.slice(0, 60), box: name(el), need: Math.ceil(need), room: Math.floor(room) });
  }
  const rail = document.querySelector(".preset-tabs");
  if (rail && shown(rail)) {
    // One row: every item starts above the bottom of every other.
    const boxes = [...rail.children].filter(shown).map((c) => c.getBoundingClientRect());
    const lowestTop = Math.max(...boxes.map((b) => b.top));
    if (boxes.some((b) => b.bottom <= lowestTop + 1)) out.push({ kind: "rail-rows", text: rail.textContent.trim().slice(0, 60), box: "nav.preset-tabs" });
  }
  // Five presets fit the rail whole in every language: none is cut at its
  // edge, under the buttons at its end.
  const strip = document.querySelector(".preset-strip");
  if (strip && shown(strip)) {
    const edge = strip.getBoundingClientRect();
    for (const tab of strip.querySelectorAll(".preset-tab")) {
      const b = tab.getBoundingClientRect();
      if (b.right > edge.right + 1 || b.left < edge.left - 1) out.push({ kind: "rail-cut", text: text(tab), box: "button.preset-tab", right: Math.round(b.right), edge: Math.round(edge.right) });
    }
  }
  if (document.documentElement.scrollWidth > width + 1) out.push({ kind: "page-wider", text: "", box: "html", scroll: document.documentElement.scrollWidth });
  // A dialog that scrolls sideways.
  for (const el of document.querySelectorAll(".dialog"))
    if (shown(el) && el.scrollWidth > el.clientWidth + 1) out.push({ kind: "dialog-wider", text: text(el.querySelector(".dialog-title") ?? el), box: name(el), scroll: el.scrollWidth, client: el.clientWidth });
  return out;
};

await withChromium(async (browser) => {
  const seen = { pages: {}, panels: [] };
  const context = await deckContext(browser, { origin, key, pageVendor, vendor, viewport: { width: 1000, height: 800 } });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room });
  await page.waitForSelector("[data-testid=toast]", { state: "detached", timeout: 20000 });
  const shots = process.env.ZELTO_DECK_SHOTS;
  const settle = () => page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
  const setSettings = (settings) =>
    page.evaluate((s) => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app").setSettings(s), settings);
  const presets = await page.$$eval(".preset-tab", (tabs) => tabs.map((t) => t.dataset.preset));
  // The room's gift catalogue, as the gift picker caches it after a lookup.
  await page.evaluate((gifts) => {
    const room = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app").currentRoom;
    const key = `${room.platform || "tiktok"}:${(room.tiktokUniqueId || room.tiktokId).trim()}`;
    localStorage.setItem("gift-selector-cache", JSON.stringify({ [key]: { gifts, expiresAt: Date.now() + 3600000 } }));
  }, GIFTS);

  for (const code of LANGUAGES) {
    for (const theme of LIGHT.has(code) ? ["dark", "light"] : ["dark"]) {
      await setSettings({ language: code, languageAuto: false, theme });
      await page.waitForFunction(([tag, th]) => document.documentElement.lang === tag && document.documentElement.dataset.theme === th, [code.replace("_", "-"), theme]);
      const look = async (name) => {
        await settle();
        if (theme === "dark") seen.pages[`${name}-${code}`] = await page.evaluate(inspect);
        if (shots) await page.screenshot({ path: `${shots}/fit-${name}-${code}${theme === "light" ? "-light" : ""}.png`, fullPage: true });
      };
      await page.click("[data-tab=home]");
      for (const id of presets) {
        await page.click(`.preset-tab[data-preset="${id}"]`);
        const panel = await page.waitForSelector("[data-testid$=-panel][data-status]", { timeout: 10000 });
        const testid = await panel.getAttribute("data-testid");
        if (code === LANGUAGES[0] && theme === "dark") seen.panels.push(testid);
        await look(`deck-${testid.replace(/-panel$/, "")}`);
      }
      await page.click("[data-tab=team_settings]");
      await page.waitForSelector("[data-testid=team-settings]");
      await look("team");
      await page.click("[data-tab=extras]");
      await page.waitForSelector("[data-testid=additional-features]");
      await look("extras");
      await page.click(".extras-nav [data-tool=gift_rank]");
      await page.click(".extras-content[data-active=gift_rank] [data-testid=gift-rank-add]");
      await page.waitForSelector("[data-testid=gift-option]", { timeout: 10000 });
      await look("gift-picker");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-testid=gift-selector]", { state: "detached" });
      await page.click("[data-tab=reports]");
      await page.waitForSelector("[data-testid=reports-page]");
      await page.waitForFunction(() => !document.querySelector("[data-testid=reports-page] .spin"), null, { timeout: 10000 }).catch(() => {});
      await look("reports");
      await page.click("[data-testid=open-gift-assignment]");
      await page.waitForSelector("[data-testid=gift-assignment-panel] [data-testid=min-diamonds]", { timeout: 10000 });
      await look("gift-assignment");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-testid=gift-assignment-dialog]", { state: "detached" });
    }
  }
  // With a round on: the free panel's rankings and round list with scores
  // and gifts, then the solo panel's gifts with a gift being assigned.
  const control = vendorControl(vendor);
  const eachLanguage = async (name) => {
    for (const code of LANGUAGES) {
      await setSettings({ language: code, languageAuto: false, theme: "dark" });
      await page.waitForFunction((tag) => document.documentElement.lang === tag, code.replace("_", "-"));
      await settle();
      seen.pages[`${name}-${code}`] = await page.evaluate(inspect);
      if (shots) await page.screenshot({ path: `${shots}/fit-${name}-${code}.png`, fullPage: true });
    }
  };
  await page.click("[data-tab=home]");
  await page.click(`.preset-tab[data-preset="${presets[0]}"]`);
  await page.click("[data-testid=free-panel] [data-testid=main-action]");
  await page.waitForSelector("[data-testid=free-panel][data-status=running]", { timeout: 20000 });
  await control("/__test/push", { gifts: [[1, 1230], [2, 30], [3, 30]] });
  await page.waitForFunction(() => document.querySelector("[data-testid=judged-score]")?.textContent.trim() === "1290", null, { timeout: 10000 });
  await eachLanguage("deck-free-live");
  await page.click(`.preset-tab[data-preset="${presets[1]}"]`);
  await page.click("[data-testid=confirm-switch]");
  await page.waitForSelector("[data-testid=solo-panel]", { timeout: 10000 });
  await page.click("[data-testid=solo-panel] [data-testid=main-action]");
  await page.waitForSelector("[data-testid=solo-panel][data-status=running]", { timeout: 20000 });
  await control("/__test/push", { gifts: [[4, 10], [5, 20], [6, 5]] });
  await page.waitForSelector("[data-testid=gift-details] li:nth-child(3) [data-testid=reassign]", { timeout: 10000 });
  await page.click("[data-testid=gift-details] li:nth-child(2) [data-testid=reassign]");
  await page.waitForSelector("[data-testid=gift-held-choices] [data-testid=assign-choices]");
  await eachLanguage("deck-solo-assign");
  // The three-way PK with its first round on: the positions' gift names and
  // the round list, whose running round heads it.
  await page.keyboard.press("Escape");
  await page.click(`.preset-tab[data-preset="${presets[3]}"]`);
  await page.click("[data-testid=confirm-switch]");
  await page.waitForSelector("[data-testid=multi-pk-panel]", { timeout: 10000 });
  await page.click("[data-testid=multi-pk-panel] [data-testid=main-action]");
  await page.waitForSelector("[data-testid=multi-pk-panel][data-status=running]", { timeout: 20000 });
  await control("/__test/push", { gifts: [[7, 5, 6001], [8, 1, 6002]] });
  await page.waitForSelector("[data-testid=mpk-rounds] li[data-live]", { timeout: 10000 });
  seen.multiPkRounds = await page.$$eval("[data-testid=mpk-rounds] li", (rows) => rows.map((r) => (r.dataset.live ? `live R${r.dataset.round}` : `R${r.dataset.round}`)));
  await eachLanguage("deck-multi-pk-live");
  // The lucky-fans import with the sessions just played.
  await page.click("[data-tab=extras]");
  await page.click(".extras-nav [data-tool=lucky_fans]");
  await page.click("[data-testid=lucky-fans-auto-import]");
  await page.waitForSelector("[data-testid=lucky-fans-session]", { timeout: 10000 });
  await eachLanguage("lucky-fans-import");
  seen.problems = problems;
  await context.close();
  return seen;
});
