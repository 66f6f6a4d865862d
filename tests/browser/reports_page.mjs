// Plays two sessions through the vendor's session and round routes (a free
// one of one round, a PK one of two), then signs in with the demo account
// and works the reports page: the list, its trend and filters, a session's
// rounds, the export of both reports (read back with the workbook reader), a
// gift reassigned from the gift-assignment dialog; then opens the widget
// preview window from the deck, retargets it and drives it from the main
// window. Prints what it saw as one JSON line:
//   node reports_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { inflateSync } from "node:zlib";
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, recordToasts, toastAfter as pageToastAfter, until, vendorControl, watchProblems } from "./deck_support.mjs";
import { DEMO_ACCOUNT, signIn } from "./ui_session.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node reports_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("reports_page: gave up after 200 s");
  process.exit(1);
}, 200_000).unref();
const ExcelJS = createRequire(new URL("../../ui/package.json", import.meta.url))("exceljs");
const control = vendorControl(vendor);
const saves = process.env.ZELTO_REPORT_SAVES;

async function api(path, method = "POST", body) {
  const response = await fetch(`${vendor}/api${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const answer = await response.json();
  if (!answer.success) throw new Error(`${path}: ${JSON.stringify(answer)}`);
  return answer.data;
}

// A session as the deck plays it: opened, its rounds started and ended with
// the given gifts arriving meanwhile (booked to the round, as the uplink
// does), then ended; `between` arrive after the first round, in no round,
// and a `revive` of the first round's defender with its gifts after that.
async function playSession(setup, presetId, liveRoom, rounds, between = [], revive = null) {
  const q = new URLSearchParams({ roomId: setup.roomId, presetId, tiktokRoomId: liveRoom, tiktokId: setup.roomTiktokId });
  const session = await api(`/sessions?${q}`);
  await api(`/sessions/${session.id}/start`);
  for (const [i, gifts] of rounds.entries()) {
    if (i > 0) await api(`/rounds/session/${session.id}/create-next`);
    const round = await api(`/rounds/session/${session.id}/start-current`, "POST", {});
    for (const g of gifts) await control("/__test/report-gift", { ...g, roundId: round.roundId });
    await api(`/rounds/session/${session.id}/end-current`, "POST", {});
    if (i === 0) for (const g of between) await control("/__test/report-gift", g);
    if (i === 0 && revive) await playRevive(session.id, revive);
  }
  await api(`/sessions/${session.id}/end`);
}

// A revive as the PK panel books it: created, started, its gifts arriving
// with its round id (credited to the revived anchor, as the runtime does),
// ended with what it scored and its result.
async function playRevive(sessionId, { anchor, targetScore, gifts, result }) {
  const body = { anchorId: anchor.id, anchorName: anchor.name, targetScore, score: 0 };
  const { roundId } = await api(`/rounds/session/${sessionId}/revive/create`, "POST", body);
  await api(`/rounds/session/${sessionId}/revive/${roundId}/start`);
  for (const g of gifts) await control("/__test/report-gift", { ...g, roundId, anchorId: anchor.id, anchorName: anchor.name, bindType: "AUTO" });
  const score = gifts.reduce((sum, g) => sum + g.totalCost, 0);
  await api(`/rounds/session/${sessionId}/revive/${roundId}/end`, "POST", { ...body, score, result });
}

const gift = (msgId, userName, giftName, quantity, totalCost) => ({ msgId, userName, userId: `u-${userName}`, giftName, quantity, totalCost, diamondCost: totalCost / quantity });

// The cells of a written workbook that the tests check.
async function workbookCells(path) {
  const book = new ExcelJS.Workbook();
  await book.xlsx.readFile(path);
  const rows = (name) => {
    const out = [];
    book.getWorksheet(name).eachRow((row) => out.push(row.values.slice(1)));
    return out;
  };
  return {
    sheets: book.worksheets.map((w) => w.name),
    summary: Object.fromEntries(rows("Summary").map(([k, v]) => [k, v])),
    rounds: rows("Rounds").slice(1).map((r) => [r[0], r[1], r[4], r[5]]),
    gifts: rows("Gifts").slice(1).map((r) => [r[2], r[3], r[4], r[5]]),
    times: [...rows("Rounds").slice(1).flatMap((r) => [r[2], r[3]]), ...rows("Gifts").slice(1).map((r) => r[1])],
  };
}

// The colour of one pixel of what a page shows, [r, g, b]: a 1 x 1
// screenshot, whose one row's filter leaves its bytes as they are.
async function pixelAt(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    if (type === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  return [...inflateSync(Buffer.concat(chunks)).subarray(1, 4)];
}

// Resolves once the preview window shows `theme` and `language`: at once
// when it does already, else when it announces that it took a message of
// the main window and shows them then. Armed before the main window
// changes, so no announcement is missed.
function previewFollows(preview, theme, language) {
  const tag = language === "zh_CN" ? "zh-CN" : "en-US";
  const followed = preview.evaluate(([th, lang]) => new Promise((resolve) => {
    const root = document.documentElement;
    const shows = () => root.dataset.theme === th && root.lang === lang;
    if (shows()) return resolve(true);
    const heard = () => {
      if (!shows()) return;
      removeEventListener("zelto:preview-appearance", heard);
      resolve(true);
    };
    addEventListener("zelto:preview-appearance", heard);
  }), [theme, tag]);
  // A guard against a hang only: the script's own limit would say less.
  let guard;
  const stuck = new Promise((_, reject) => {
    guard = setTimeout(() => reject(new Error(`the preview window never showed ${theme} and ${tag}`)), 60_000);
  });
  return Promise.race([followed, stuck]).finally(() => clearTimeout(guard));
}

// The fake widget page the preview window frames: it says it is ready,
// answers debug actions with a readout and remembers what it heard.
const WIDGET_PAGE = `<!doctype html><html><body style="margin:0;color:#fff;font:40px sans-serif"><div id="score">Mia 1000</div><script>
let score = 1000; const heard = [];
const send = (m) => parent.postMessage(Object.assign({ type: "zelto-preview" }, m), "*");
addEventListener("message", (e) => {
  const d = e.data;
  if (!d || d.type !== "zelto-preview") return;
  if (d.cmd === "debug") {
    heard.push(d.action.type);
    if (d.action.type === "add" && Number.isFinite(d.action.amount)) score += d.action.amount;
    document.getElementById("score").textContent = "Mia " + score;
    document.title = heard.join(",");
    send({ event: "debug", state: { active: true, status: "RUNNING", participants: [{ label: "Mia", score, rank: 1 }, { label: "Leo", score: 200, rank: 2 }],
      remainingSeconds: 75.9, roundSeconds: 60, clockRunning: true, events: ["bigGift", "fever"],
      log: heard.map((type, i) => ({ seq: i, type: type === "add" ? "add" : "start", detail: { name: "Mia", amount: 500 } })) } });
  }
});
send({ event: "ready" });
</script></body></html>`;

await withChromium(async (browser) => {
  const seen = { problems: [] };
  const setup = await control("/__test/report-setup");
  step("two sessions");
  await playSession(setup, setup.freePresetId, "7001", [
    [gift("free-1", "Ann", "Rose", 1, 10), gift("free-2", "Bo", '=HYPERLINK("x")', 1, 50), gift("free-3", "Cy", "Lion", 2, 100)],
  ]);
  // Round 1's gift is the defender Mia's; round 2's no side's (unassigned);
  // Mia, beaten, revives with a gift.
  const [mia] = setup.anchors;
  const booked = (g, anchor) => ({ ...g, anchorId: anchor.id, anchorName: anchor.name, bindType: "AUTO" });
  await playSession(
    setup,
    setup.pkPresetId,
    "7002",
    [[booked(gift("pk-1", "Di", "Crown", 1, 300), mia)], [gift("pk-2", "Ed", "Castle", 1, 1000)]],
    [gift("pk-out", "Fay", "Star", 2, 20)],
    { anchor: mia, targetScore: 80, gifts: [gift("pk-revive", "Gus", "Galaxy", 1, 80)], result: "success" },
  );

  const context = await deckContext(browser, { origin, key, pageVendor, vendor, viewport: { width: 1280, height: 900 } }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  const toastAfter = (what, n, pattern) => pageToastAfter(page, what, n, pattern);
  const toastCount = () => page.evaluate(() => window.__toasts.length);
  const setSettings = (partial) =>
    page.evaluate((p) => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app").setSettings(p), partial);
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  await setSettings({ languageAuto: false, language: "en_US", theme: "dark" });

  step("reports list");
  await page.click("[data-tab=reports]");
  const rows = "[data-testid=reports-page] .reports-row[data-session]";
  await until("both reports", async () => (await page.$$(rows)).length === 2);
  seen.rows = await page.$$eval(rows, (list) =>
    list.map((r) => [
      r.querySelector(".reports-mode strong").textContent.trim(),
      r.querySelector(".reports-mode small")?.textContent.trim() ?? "",
      r.querySelector(".reports-room-name").textContent.trim(),
      r.querySelector(".reports-figures span").textContent.trim(),
      r.querySelector("[data-testid=report-diamonds]").textContent.trim(),
    ]),
  );
  seen.trendBars = await page.$$eval("[data-testid=diamond-trend] rect", (bars) => bars.map((b) => [b.dataset.height, String(b.classList.contains("peak"))]));
  await deckShots(page, "reports-list");
  await page.selectOption("[data-testid=filter-mode]", "PK");
  seen.pkOnly = (await page.$$(rows)).length;
  await page.selectOption("[data-testid=filter-mode]", "all");
  await page.fill("[data-testid=filter-search]", "nobody");
  seen.noMatch = Boolean(await page.waitForSelector("[data-testid=reports-no-match]", { timeout: 5000 }));
  await page.fill("[data-testid=filter-search]", "");
  await until("both reports again", async () => (await page.$$(rows)).length === 2);

  step("a session's rounds");
  await page.click(`${rows}:nth-child(2) [data-testid=report-details]`);
  const detail = "[data-testid=report-detail]";
  await page.waitForSelector(`${detail} .detail-round`, { timeout: 10000 });
  const groups = () =>
    page.$$eval(`${detail} .detail-round`, (list) =>
      list.map((r) => ({
        round: r.dataset.round,
        title: r.querySelector(".round-title").textContent.trim(),
        status: r.querySelector(".round-status")?.textContent.trim() ?? "",
        diamonds: r.querySelector("[data-testid=round-diamonds]").textContent.trim(),
        shares: [...r.querySelectorAll("[data-testid=round-share]")].map((c) => c.textContent.replace(/\s+/g, " ").trim()),
        gifts: [...r.querySelectorAll("[data-testid=detail-gift]")].map((g) => [...g.children].slice(1).map((c) => c.textContent.trim())),
      })),
    );
  seen.detail = { session: await page.$eval(detail, (d) => d.dataset.session), opened: await groups() };
  const chips = (testid) => page.$$eval(`${detail} [data-testid=${testid}]`, (list) => list.map((c) => c.textContent.replace(/\s+/g, " ").trim()));
  seen.detail.apart = await chips("round-unassigned");
  seen.detail.reviveProgress = await chips("revive-progress");
  // Opening the first round and the gifts outside the rounds.
  await page.click(`${detail} [data-round="1"] .detail-round-head`);
  await page.click(`${detail} [data-round="outside"] .detail-round-head`);
  await until("the opened rounds", async () => (await page.$$(`${detail} [data-testid=detail-gift]`)).length === 3);
  seen.detail.all = await groups();
  seen.detail.total = await page.$eval(`${detail} [data-testid=detail-diamonds]`, (d) => d.textContent.trim());
  seen.detail.gifts = await page.$eval(`${detail} [data-testid=detail-gifts]`, (d) => d.textContent.trim());
  seen.detail.times = await page.$$eval(`${detail} [data-testid=detail-gift] small`, (list) => list.map((t) => t.textContent.trim()));
  await deckShots(page, "reports-detail");
  await page.keyboard.press("Escape");
  await page.waitForSelector(detail, { state: "detached", timeout: 5000 });

  step("export both");
  for (const [i, mode] of [[1, "FREE"], [0, "PK"]]) {
    const n = await toastCount();
    await page.click(`${rows}:nth-child(${i + 2}) [data-testid=report-export]`);
    seen.exportToast = await toastAfter(`the ${mode} export`, n, /Export|导出/);
  }
  seen.workbooks = {};
  const files = readdirSync(saves).sort();
  for (const file of files) seen.workbooks[file.includes("_PK Mode_") ? "PK" : "FREE"] = await workbookCells(`${saves}/${file}`);

  step("gift assignment");
  await page.click("[data-testid=open-gift-assignment]");
  const panel = "[data-testid=gift-assignment-panel]";
  const tiles = () =>
    page.$$eval(`${panel} .assign-tile`, (list) => list.flatMap((t) => [t.querySelector("strong").textContent.trim(), t.querySelector(".muted").textContent.trim()]));
  await until("the unassigned gifts", async () => (await page.$$(`${panel} [data-testid=list-unassigned] button.assign-row`)).length === 2);
  seen.liveOptions = await page.$$eval(`${panel} [data-testid=live-select] option[value]:not([value=""])`, (o) => o.length);
  seen.before = await tiles();
  await page.fill(`${panel} [data-testid=min-diamonds]`, "500");
  await page.press(`${panel} [data-testid=min-diamonds]`, "Enter");
  await until("the filtered list", async () => (await page.$$(`${panel} [data-testid=list-unassigned] button.assign-row`)).length === 1);
  seen.minFiltered = 1;
  await page.fill(`${panel} [data-testid=min-diamonds]`, "-3");
  await page.press(`${panel} [data-testid=min-diamonds]`, "Enter");
  seen.minInvalid = await page.$eval(`${panel} [data-testid=min-diamonds]`, (i) => i.getAttribute("aria-invalid"));
  await page.fill(`${panel} [data-testid=min-diamonds]`, "");
  await page.press(`${panel} [data-testid=min-diamonds]`, "Enter");
  await until("the whole list", async () => (await page.$$(`${panel} [data-testid=list-unassigned] button.assign-row`)).length === 2);
  // Each gift shows its icon, else the gift glyph, never an empty box.
  seen.giftIcons = await page.$$eval(`${panel} .assign-gift`, (cells) =>
    cells.map((c) => (c.querySelector("img.assign-icon") ? "image" : c.querySelector("svg.assign-icon") ? "glyph" : "none")));
  await deckShots(page, "reports-assign");
  const n = await toastCount();
  await page.click(`${panel} [data-testid=list-unassigned] button.assign-row[data-message="pk-2"]`);
  await page.waitForSelector("[data-testid=anchor-picker]", { timeout: 5000 });
  const leo = setup.anchors.find((a) => a.name === "Leo").id;
  await page.click(`[data-testid=anchor-picker] [data-anchor="${leo}"]`);
  await deckShots(page, "reports-picker");
  await page.click("[data-testid=assign-confirm]");
  seen.assignToast = await toastAfter("the assignment", n, /assigned|分配成功/);
  // Beside the two the runtime credited to Mia.
  await until("the assigned gift", async () => (await page.$$(`${panel} [data-testid=list-assigned] [data-testid=assigned-anchor]`)).length === 3);
  await until("the totals", async () => (await tiles())[0] === "Records: 3" && (await tiles())[2] === "Records: 1");
  seen.after = await tiles();
  seen.assignedAnchor = await page.$eval(`${panel} [data-testid=assigned-anchor]`, (s) => s.textContent.trim());
  await page.keyboard.press("Escape");

  step("preview from the deck");
  await page.click("[data-tab=home]");
  await page.click(`[data-preset="${setup.pkPresetId}"]`);
  await page.waitForSelector("[data-testid=deck-preview]:not([disabled])", { timeout: 10000 });
  await page.click("[data-testid=deck-preview]");
  const previewContext = await deckContext(browser, { origin, key, pageVendor, vendor, viewport: { width: 390, height: 720 }, label: "widget-preview" });
  const seenUrls = [];
  previewContext.on("request", (r) => seenUrls.push(r.url().slice(0, 90)));
  await previewContext.route((url) => url.pathname.includes("/preview-widget/"), (route) =>
    route.fulfill({ status: 200, contentType: "text/html", body: WIDGET_PAGE }),
  );
  const preview = await previewContext.newPage();
  const previewProblems = watchProblems(preview);
  await preview.goto(`${origin}/?window=widget-preview`, { waitUntil: "load", timeout: 20000 });
  const win = "[data-testid=widget-preview-window]";
  await until("the deck's widget", async () => Boolean(await preview.$(`${win} iframe`))).catch(async (e) => {
    const told = await page.evaluate(() => JSON.stringify(window.__toasts));
    const bound = await preview.evaluate(() => window.electronAPI.widget.getPreviewTarget()).catch((x) => String(x));
    throw new Error(`${e.message}: ${told} ${JSON.stringify(bound)} ${await preview.$eval(win, (w) => w.outerHTML.slice(0, 400))}`);
  });
  const bound = await preview.evaluate(() => window.electronAPI.widget.getPreviewTarget());
  const deckFrame = await preview.$eval(`${win} iframe`, (f) => f.src);
  seen.fromDeck = {
    title: bound?.title,
    preset: bound?.presetId === setup.pkPresetId,
    widgets: (bound?.widgets ?? []).map((w) => w.label),
    framed: [String(bound?.widgets?.[0]?.url ?? ""), deckFrame].every((u) => u.includes("code=deck-main")),
    // One widget: the header names what it shows, the stream's own data
    // until the console runs its demo.
    tag: await preview.$eval("[data-testid=preview-tag]", (t) => t.textContent.trim()).catch(() => null),
  };

  step("preview window");
  // Retargeted as a configuration page does, on widgets as the local widget
  // server serves them; the page routed to that address above stands in for it.
  const target = {
    title: "Arena - Preview",
    presetId: setup.pkPresetId,
    widgets: [
      { label: "Main", url: "http://127.0.0.1:38521/w/preview-widget/main.html#/?token=t1" },
      { label: "Rank", url: "http://127.0.0.1:38521/w/preview-widget/rank.html#/?token=t2" },
    ],
    index: 1,
  };
  const opened = await page.evaluate((t) => window.electronAPI.widget.openPreview(t), target);
  if (!opened?.success) throw new Error(`open preview: ${JSON.stringify(opened)}`);
  // The open window takes the new target from the target event.
  await until("the new target", async () => ((await preview.$eval(`${win} iframe`, (f) => f.src).catch(() => "")) ?? "").includes("/rank.html"));
  await preview.waitForSelector(`${win}[data-stage=loaded]`, { timeout: 20000 }).catch(async (e) => {
    const state = await preview.$eval(win, (w) => [w.dataset.stage, w.querySelector("iframe")?.src ?? "", w.textContent.trim()]).catch(() => null);
    const resolved = await preview.evaluate((u) => window.electronAPI.widget.resolveLocalUrl(u), target.widgets[1].url).catch((x) => String(x));
    throw new Error(`the preview did not load: ${JSON.stringify(state)} ${JSON.stringify(resolved)} ${JSON.stringify(seenUrls.filter((u) => !u.includes("/assets/")))} ${previewProblems.join(" | ")}: ${e.message}`);
  });
  seen.preview = { stage: "loaded" };
  const src = await preview.$eval(`${win} iframe`, (f) => f.src);
  const fragment = new URLSearchParams(src.slice(src.indexOf("?", src.indexOf("#"))));
  seen.preview.frameParams = [fragment.get("mute"), fragment.get("preview")];
  seen.preview.frameOf = src.includes("/rank.html") ? "Rank" : src;
  seen.preview.widgets = await preview.$$eval("[data-testid=preview-widget-select] option", (o) => o.map((x) => x.textContent.trim()));
  seen.preview.selected = await preview.$eval("[data-testid=preview-widget-select]", (s) => s.value);

  // The main window's settings changed, once the preview window shows them.
  const followSettings = async ({ theme, language }) => {
    const followed = previewFollows(preview, theme, language);
    await setSettings({ theme, language });
    await followed;
  };
  // The console's shots stay at the window's own width: a new width lays the
  // widget out afresh, and its readout with it.
  const previewShots = async (name, widths = [390]) => {
    const folder = process.env.ZELTO_DECK_SHOTS;
    if (!folder) return;
    for (const theme of ["dark", "light"])
      for (const language of ["en_US", "zh_CN"]) {
        await followSettings({ theme, language });
        for (const width of widths) {
          await preview.setViewportSize({ width, height: 720 });
          await preview.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const tail = width === 1000 ? "-1000" : "";
          await preview.screenshot({ path: `${folder}/${name}${tail}-${theme}-${language === "zh_CN" ? "zh" : "en"}.png` });
        }
        await preview.setViewportSize({ width: 390, height: 720 });
      }
  };
  // The preview window starts from its own settings; from here on it follows the main window's.
  await followSettings({ theme: "light", language: "zh_CN" });
  // The dark backdrop below the widget's text, in either theme.
  seen.preview.backdrop = {};
  for (const theme of ["dark", "light"]) {
    await followSettings({ theme, language: "zh_CN" });
    seen.preview.backdrop[theme] = await pixelAt(preview, 195, 600);
  }
  await previewShots("preview-window", [390, 1000]);

  step("console and the main window's settings");
  await preview.click("[data-testid=preview-console-toggle]");
  await preview.waitForSelector("[data-testid=debug-points]", { timeout: 10000 });
  await preview.click("[data-testid=debug-console] .debug-field:nth-of-type(2) .primary-button");
  await until("the added points", async () => (await preview.$eval("[data-testid=debug-points]", (p) => p.textContent.trim())) === "1,500");
  await previewShots("preview-console");
  await followSettings({ theme: "light", language: "zh_CN" });
  seen.preview.theme = await preview.evaluate(() => document.documentElement.dataset.theme);
  seen.preview.consoleTitle = await preview.$eval("[data-testid=debug-console] .debug-head strong", (s) => s.textContent.trim());
  seen.preview.points = await preview.$eval("[data-testid=debug-points]", (p) => p.textContent.trim());
  const frame = preview.frames().find((f) => f.url().includes("/preview-widget/"));
  seen.preview.widgetHeard = (await frame.title()).split(",");

  step("a foreign message");
  // Posted by the window itself, on its own origin: refused. The widget's
  // next readout comes after it, so once that shows, the foreign one was heard.
  await preview.evaluate(() =>
    window.postMessage({ type: "zelto-preview", event: "debug", state: { active: true, participants: [{ label: "Evil", score: 999 }], log: [] } }, "*"),
  );
  await preview.click("[data-testid=debug-console] .debug-row.wrap .ghost-button");
  await until("the next readout", async () => (await preview.$eval("[data-testid=debug-points]", (p) => p.textContent.trim())) === "2,000");
  seen.preview.foreignShown = (await preview.$eval("[data-testid=debug-console]", (c) => c.textContent)).includes("Evil");
  await setSettings({ theme: "dark", language: "en_US" });

  seen.problems = [...problems, ...previewProblems];
  await previewContext.close();
  await context.close();
  return seen;
});
