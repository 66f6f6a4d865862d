// The additional-features page's extra tools in headless Chromium through
// the test origin against the fake vendor service: the fountain's settings
// saved and its test bursts played in the preview and sent on, the liker
// ranking's settings, a lucky-draw spin, a multi-team rank counting gifts,
// the label printer's test prints and a lucky-fans draw and export. Screenshots of the panels in both
// themes and languages. Prints what it saw as one JSON line:
//   node extra_tools_page.mjs <origin> <key> <vendor base URL> <screenshot dir>
import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { withChromium } from "./chromium.mjs";
import { deckShots, recordToasts, toastAfter } from "./deck_support.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";

const [origin, key, vendorBase, shots] = process.argv.slice(2);
if (!origin || !key || !vendorBase || !shots) {
  console.error("usage: node extra_tools_page.mjs <origin> <key> <vendor base URL> <screenshot dir>");
  process.exit(2);
}

async function until(what, check, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function openTool(page, tool, panel) {
  await page.click("[data-tab=extras]");
  await page.waitForSelector("[data-testid=additional-features]", { timeout: 15000 });
  await page.click(`[data-tool=${tool}] >> visible=true`);
  await page.waitForSelector(`[data-testid=${panel}]`, { timeout: 20000 });
}

const ExcelJS = createRequire(new URL("../../ui/package.json", import.meta.url))("exceljs");
// The folder where the save dialog puts the files the page saves.
const saves = process.env.ZELTO_EXTRA_TOOL_SAVES;

// The shots of each panel in both themes and languages go to this folder.
process.env.ZELTO_DECK_SHOTS = shots;

await withChromium(async (browser) => {
  const seen = { problems: [] };
  const context = await vendorContext(browser, { origin, key, vendorBase });
  await context.addInitScript(recordToasts);
  const page = await context.newPage();
  await page.setViewportSize({ width: 1000, height: 900 });
  page.on("pageerror", (e) => seen.problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error") seen.problems.push(`console: ${m.text()}`);
  });
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);

  // ---- fountain
  await openTool(page, "fountain", "fountain-panel");
  seen.fountainLine = (await page.textContent("[data-testid=fountain-interactions]")).trim();
  // A change of the settings is written after the debounce.
  await page.fill("[data-testid=fountain-multiplier]", "4");
  await page.dispatchEvent("[data-testid=fountain-multiplier]", "input");
  await page.click("[data-testid=fountain-gift]");
  seen.fountainLineGiftsOff = (await page.textContent("[data-testid=fountain-interactions]")).trim();
  await page.click("[data-testid=fountain-gift]");
  await page.waitForSelector("[data-testid=save-state][data-state=saved]", { timeout: 15000 });
  // A test plays in the preview and goes to the vendor.
  await page.click("[data-testid=fountain-test-once]");
  await until("particles in the preview", async () => Number(await page.getAttribute("[data-testid=fountain-canvas]", "data-particles")) > 0);
  seen.fountainAfterTest = Number(await page.getAttribute("[data-testid=fountain-canvas]", "data-particles"));
  await page.click("[data-testid=fountain-test-combo]");
  await page.waitForTimeout(400);
  await deckShots(page, "extras-fountain");

  await page.click("[data-testid=fountain-reset]");

  // ---- liker ranking: the default title written, the range edited, sample
  // rows while idle, start refused without a live connection.
  await page.click("[data-tool=like_board] >> visible=true");
  await page.waitForSelector("[data-testid=like-board-panel]", { timeout: 20000 });
  seen.likeTitle = await page.inputValue("[data-testid=like-board-title]");
  await page.fill("[data-testid=like-board-from]", "50");
  await page.dispatchEvent("[data-testid=like-board-from]", "change");
  await page.fill("[data-testid=like-board-to]", "20");
  await page.dispatchEvent("[data-testid=like-board-to]", "change");
  seen.likeRange = [await page.inputValue("[data-testid=like-board-from]"), await page.inputValue("[data-testid=like-board-to]")];
  await page.fill("[data-testid=like-board-from]", "2");
  await page.dispatchEvent("[data-testid=like-board-from]", "change");
  await page.fill("[data-testid=like-board-to]", "4");
  await page.dispatchEvent("[data-testid=like-board-to]", "change");
  await page.click("[data-testid=like-board-skin-2]");
  await page.waitForSelector("[data-testid=like-board-panel] [data-testid=save-state][data-state=saved]", { timeout: 15000 });
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=like-board-row]").length === 3, null, { timeout: 5000 });
  seen.likeRows = await page.$$eval("[data-testid=like-board-row]", (rows) => rows.map((r) => r.textContent.replace(/\s+/g, " ").trim()));
  seen.likeStartDisabled = await page.isDisabled("[data-testid=like-board-start]");
  seen.likeStatus = (await page.textContent("[data-testid=like-board-status]")).trim();
  await deckShots(page, "extras-like-board");

  // ---- lucky draw: a first configuration added, a start with an empty
  // option refused here, then a spin the native side starts and ends.
  await page.click("[data-tool=lucky_draw] >> visible=true");
  await page.waitForSelector("[data-testid=lucky-draw-panel]", { timeout: 20000 });
  await page.click("[data-testid=lucky-draw-add]");
  await page.waitForSelector("[data-testid=lucky-draw-title]", { timeout: 15000 });
  seen.luckyTitle = await page.inputValue("[data-testid=lucky-draw-title]");
  const toastsBefore = await page.evaluate(() => window.__toasts.length);
  await page.click("[data-testid=lucky-draw-start]");
  seen.luckyRefused = await toastAfter(page, "the empty-option refusal", toastsBefore, /^Cannot spin.*option/);
  const options = await page.$$("[data-testid=lucky-draw-option]");
  await options[0].fill("Apple");
  await options[1].fill("Pear");
  await page.click("[data-testid=lucky-draw-add-option]");
  await (await page.$$("[data-testid=lucky-draw-option]"))[2].fill("Plum");
  await page.click("[data-testid=lucky-draw-duration-fast]");
  await page.click("[data-testid=lucky-draw-pointer-right]");
  await page.waitForSelector("[data-testid=lucky-draw-panel] [data-testid=save-state][data-state=saved]", { timeout: 15000 });
  seen.luckySectors = Number(await page.getAttribute("[data-testid=lucky-draw-wheel]", "data-sectors"));
  await page.click("[data-testid=lucky-draw-start]");
  await page.waitForSelector("[data-testid=lucky-draw-status][data-status=drawing]", { timeout: 15000 });
  // The wheel turns while the service spins it.
  const angleAt = () => page.getAttribute("[data-testid=lucky-draw-wheel]", "data-angle").then(Number);
  const firstAngle = await angleAt();
  await until("the wheel turning", async () => (await angleAt()) !== firstAngle);
  await page.waitForSelector("[data-testid=lucky-draw-status][data-status=ended]", { timeout: 20000 });
  seen.luckyWinner = await page.getAttribute("[data-testid=lucky-draw-result]", "data-winner");
  seen.luckyWinnerSectors = await page.$$eval("[data-testid=lucky-draw-wheel] [data-winner=yes] text", (t) => t.map((x) => x.textContent.trim()));
  await deckShots(page, "extras-lucky-draw");

  // ---- multi-team rank: a malformed code refused before any request, the
  // guest room joined by its code and given a colour, the gifts of both
  // rooms counted per team, a later gift reordering the team board.
  await page.click("[data-tool=merge_rank] >> visible=true");
  await page.waitForSelector("[data-testid=merge-rank-panel]", { timeout: 20000 });
  await page.fill("[data-testid=merge-rank-code-input]", "12345");
  await page.click("[data-testid=merge-rank-connect]");
  seen.mergeBadCode = (await page.textContent("[data-testid=merge-rank-code-error]")).trim();
  await page.fill("[data-testid=merge-rank-code-input]", "246810");
  await page.click("[data-testid=merge-rank-connect]");
  await page.waitForSelector("[data-testid=merge-rank-member][data-room=guest_room]", { timeout: 15000 });
  await page.click("[data-testid=merge-rank-colour-guest_room]");
  seen.mergeUsedMark = await page.getAttribute("[data-testid=merge-rank-colour-guest_room-colour-1]", "data-used");
  await page.click("[data-testid=merge-rank-colour-guest_room-colour-5]");
  await page.fill("[data-testid=merge-rank-team-title]", "Houses");
  await page.waitForSelector("[data-testid=merge-rank-panel] [data-testid=save-state][data-state=saved]", { timeout: 15000 });
  const teamRows = () =>
    page.$$eval("[data-board=team] [data-testid=merge-rank-item]", (rows) => rows.map((r) => `${r.dataset.name}=${r.dataset.amount}`));
  await until("both teams on the board", async () => (await teamRows()).length === 2);
  seen.mergeTeams = await teamRows();
  seen.mergePeople = await page.$$eval("[data-board=personal] [data-testid=merge-rank-item]", (rows) => rows.map((r) => r.dataset.name));
  seen.mergeStatus = await page.$$eval("[data-testid=merge-rank-member-status]", (s) => s.map((x) => x.textContent.trim()));
  // The fake has a test certificate, which the context's own requests accept.
  const gift = await context.request.post(`${vendorBase}/__fake/merge-rank/gift`, {
    data: { roomTiktokId: "zelto_demo_room", anchor: "Mia", amount: 1000 },
  });
  if (!gift.ok()) seen.problems.push(`gift refused: ${gift.status()}`);
  await until("the later gift on the team board", async () => (await teamRows())[0]?.startsWith("Demo room="), 15000);
  seen.mergeTeamsAfter = await teamRows();
  await deckShots(page, "extras-merge-rank");

  // ---- label printer: a test gift prints in the preview, a big one as a
  // receipt once receipts are on; the panel's widget link is resolved.
  await page.click("[data-tool=label_printer] >> visible=true");
  await page.waitForSelector("[data-testid=label-printer-panel]", { timeout: 20000 });
  await until("the label printer's widget link", async () => /^https?:\/\//.test((await page.textContent("[data-testid=widget-link-url]")).trim()));
  seen.labelPrinterLink = (await page.textContent("[data-testid=widget-link-url]")).trim();
  await page.click("[data-testid=label-printer-test-smallGift]");
  await until("the small gift printed", async () => Number(await page.getAttribute("[data-testid=label-printer-canvas]", "data-printed")) >= 1);
  await page.click("[data-testid=label-printer-receipt]");
  await page.fill("[data-testid=label-printer-stamp]", "THANK YOU FOR THE GIFTS");
  await page.dispatchEvent("[data-testid=label-printer-stamp]", "input");
  await page.click("[data-testid=label-printer-test-bigGift]");
  await until("the big gift printed", async () => Number(await page.getAttribute("[data-testid=label-printer-canvas]", "data-printed")) >= 2);
  seen.labelPrinterLayouts = (await page.getAttribute("[data-testid=label-printer-canvas]", "data-layouts")).split(",");
  seen.labelPrinterSummary = (await page.textContent("[data-testid=label-printer-summary]")).trim();
  await page.waitForSelector("[data-testid=label-printer-panel] [data-testid=save-state][data-state=saved]", { timeout: 15000 });
  await deckShots(page, "extras-label-printer");

  // ---- lucky fans: the typed list (only the ASCII ";" separates), a draw
  // of two on the vendor, the winners in the records.
  await page.click("[data-tool=lucky_fans] >> visible=true");
  await page.waitForSelector("[data-testid=lucky-fans-panel]", { timeout: 20000 });
  seen.luckyFansStartWithoutList = await page.isDisabled("[data-testid=lucky-fans-start]");
  await page.click("[data-testid=lucky-fans-manual]");
  await page.fill("[data-testid=lucky-fans-manual-text]", "Amy, Bo/Cy\uff1bDee");
  await page.click("[data-testid=lucky-fans-manual-confirm]");
  await until("the typed candidates", async () => (await page.$$("[data-testid=lucky-fans-candidate]")).length === 3);
  seen.luckyFansCandidates = await page.$$eval("[data-testid=lucky-fans-candidate]", (n) => n.map((x) => x.dataset.name));
  await page.click("[data-testid=lucky-fans-count-2]");
  await page.fill("[data-testid=lucky-fans-title]", "Friday lottery");
  await page.press("[data-testid=lucky-fans-title]", "Enter");
  await page.click("[data-testid=lucky-fans-start]");
  await page.waitForSelector("[data-testid=lucky-fans-panel][data-status='1']", { timeout: 15000 });
  await page.click("[data-testid=lucky-fans-start]");
  await page.waitForSelector("[data-testid=lucky-fans-panel][data-status='2']", { timeout: 15000 });
  await page.waitForSelector("[data-testid=lucky-fans-round]", { timeout: 15000 });
  seen.luckyFansRound = await page.getAttribute("[data-testid=lucky-fans-round]", "data-winners");
  await until("the winners in the preview", async () => (await page.getAttribute("[data-testid=lucky-fans-preview]", "data-winners")) !== "");
  seen.luckyFansShown = await page.getAttribute("[data-testid=lucky-fans-preview]", "data-winners");
  await page.waitForTimeout(600);
  await deckShots(page, "extras-lucky-fans");
  // The same candidates twice more: one left, then none who has not won today.
  await page.click("[data-testid=lucky-fans-start]");
  await page.waitForSelector("[data-testid=lucky-fans-panel][data-status='1']", { timeout: 15000 });
  await page.click("[data-testid=lucky-fans-start]");
  await page.waitForSelector("[data-testid=lucky-fans-panel][data-status='2']", { timeout: 15000 });
  await page.click("[data-testid=lucky-fans-start]");
  await page.waitForSelector("[data-testid=lucky-fans-panel][data-status='1']", { timeout: 15000 });
  await page.click("[data-testid=lucky-fans-start]");
  await page.waitForSelector("[data-testid=lucky-fans-empty]", { timeout: 15000 });
  seen.luckyFansEmpty = (await page.textContent("[data-testid=lucky-fans-empty] .dialog-title")).trim();
  await page.keyboard.press("Escape");

  // The winners exported: the save dialog's file, read back as a workbook.
  const exportToasts = await page.evaluate(() => window.__toasts.length);
  await page.click("[data-testid=lucky-fans-export]");
  seen.luckyFansExported = await toastAfter(page, "the export's notice", exportToasts, /exported|export the winners/);
  const files = readdirSync(saves).filter((f) => f.endsWith(".xlsx"));
  seen.luckyFansExportFiles = files;
  if (files.length === 1) {
    const book = new ExcelJS.Workbook();
    await book.xlsx.readFile(`${saves}/${files[0]}`);
    seen.luckyFansExportSheets = book.worksheets.map((w) => w.name);
    const rows = [];
    book.worksheets[0].eachRow((row) => rows.push(row.values.slice(1)));
    seen.luckyFansExportRows = rows;
  }
  return seen;
});
