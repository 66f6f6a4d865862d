// The deck, Team Setup and the settings in Korean, Japanese, Thai and
// Russian at the window's minimum width (1000 px): on each page, the texts
// that do not fit their box, the English texts left standing, and whether
// the Thai face the page carries was loaded; leaves lang-<page>-<code>.png
// in $ZELTO_DECK_SHOTS. Prints what it saw as one JSON line:
//   node lang_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
import { readdirSync, readFileSync } from "node:fs";
import { withChromium } from "./chromium.mjs";
import { deckContext, openDeck, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node lang_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
setTimeout(() => {
  console.error("lang_page: gave up after 150 s");
  process.exit(1);
}, 150_000).unref();

const LANGUAGES = ["ko_KR", "ja_JP", "th_TH", "ru_RU"];
const locales = new URL("../../ui/src/i18n/locales/", import.meta.url);
const flatten = (tree, prefix = "", out = {}) => {
  for (const [k, v] of Object.entries(tree)) typeof v === "string" ? (out[prefix + k] = v) : flatten(v, `${prefix}${k}.`, out);
  return out;
};
/// One language's texts by key, merged the way the catalogue merges them.
function texts(code) {
  const out = {};
  for (const file of readdirSync(new URL(`${code}/`, locales)).sort()) {
    const namespace = file.split(".")[0];
    const tree = JSON.parse(readFileSync(new URL(`${code}/${file}`, locales), "utf8"));
    Object.assign(out, flatten(tree, namespace === "common" ? "" : `${namespace}.`));
  }
  return out;
}
const english = texts("en_US");

/// The English texts that this language words otherwise: seeing one on its
/// page means a text did not switch.
function englishLeft(code) {
  const own = texts(code);
  const ownValues = new Set(Object.values(own));
  return Object.entries(english)
    .filter(([k, en]) => own[k] !== en && !ownValues.has(en) && /[A-Za-z]{3}/.test(en) && !/[{}]/.test(en))
    .map(([, en]) => en);
}

/// In the page: the catalogue's texts wider than their own box or the
/// window, the rows whose items spill out of them, and the visible text
/// nodes found in `english`. Names the host typed (a preset's, a room's)
/// may give way; the catalogue's texts may not.
const inspect = ([english, own]) => {
  const width = document.documentElement.clientWidth;
  const overflow = [];
  const standing = new Set();
  const englishSet = new Set(english);
  const ownSet = new Set(own);
  for (const el of document.querySelectorAll("#app *")) {
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    if (style.visibility === "hidden" || box.width === 0 || box.height === 0) continue;
    const where = { class: String(el.className), scroll: el.scrollWidth, client: el.clientWidth, right: Math.round(box.right) };
    if (style.display.includes("flex") && style.flexWrap === "nowrap" && style.overflowX === "visible" && el.scrollWidth > el.clientWidth + 1)
      overflow.push({ text: el.textContent.trim().slice(0, 60), ...where });
    const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()).map((n) => n.textContent.trim());
    for (const text of texts) {
      if (englishSet.has(text)) standing.add(text);
      if (!ownSet.has(text)) continue;
      const wider = style.display !== "inline" && el.scrollWidth > el.clientWidth + 1;
      if (wider || box.right > width + 1) overflow.push({ text, ...where });
    }
  }
  return { overflow, standing: [...standing] };
};

await withChromium(async (browser) => {
  const seen = { pages: {} };
  const context = await deckContext(browser, { origin, key, pageVendor, vendor, viewport: { width: 1000, height: 760 } });
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room });
  // The sign-in's notice was worded in English; it goes by itself.
  await page.waitForSelector("[data-testid=toast]", { state: "detached", timeout: 20000 });
  const shots = process.env.ZELTO_DECK_SHOTS;

  for (const code of LANGUAGES) {
    const left = englishLeft(code);
    const own = Object.values(texts(code));
    await page.evaluate((language) => {
      const store = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app");
      store.setSettings({ language, languageAuto: false, theme: "dark" });
    }, code);
    await page.waitForFunction((tag) => document.documentElement.lang === tag, code.replace("_", "-"));
    const look = async (name) => {
      await page.evaluate(() => document.fonts.ready);
      seen.pages[`${name}-${code}`] = await page.evaluate(inspect, [left, own]);
      if (shots) await page.screenshot({ path: `${shots}/lang-${name}-${code}.png` });
    };

    await page.click("[data-tab=home]");
    await page.waitForSelector("[data-testid=free-panel]");
    seen[`tabs-${code}`] = await page.$$eval("[role=tab] .tab-label", (els) => els.map((e) => e.textContent.trim()));
    await look("deck");

    await page.click("[data-tab=team_settings]");
    await page.waitForSelector(".page-area[data-page=team_settings]");
    await look("team");

    await page.click("[data-testid=open-settings]");
    await page.waitForSelector("[data-testid=settings-page]");
    await look("settings");
    if (code === "th_TH") {
      // The selector names every language in its own script; Thai's must
      // come from the page's own face, whatever the system has.
      seen.thaiName = await page.$eval("[data-testid=language-select] option[value=th_TH]", (o) => o.textContent);
      seen.thaiFace = await page.evaluate(async () => (await document.fonts.load("16px 'Noto Sans Thai'", "ภาษาไทย")).length > 0);
    }
    await page.keyboard.press("Escape");
    await page.waitForSelector("[data-testid=settings-page]", { state: "detached" });
  }
  seen.problems = problems;
  await context.close();
  return seen;
});
