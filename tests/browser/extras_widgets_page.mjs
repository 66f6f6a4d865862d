// Sets the fountain and the label printer up on their panels, opens each
// widget link the panel shows in a browser source of its own, and lets the
// loopback room send gifts, likes, a comment and a follow; prints what the
// widgets showed as one JSON line:
//   node extras_widgets_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// Screenshots of each widget reacting go to $ZELTO_DECK_SHOTS.
import { withChromium } from "./chromium.mjs";
import { deckContext, openDeck, recordToasts, until, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node extras_widgets_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("extras_widgets_page: gave up after 200 s");
  process.exit(1);
}, 200_000).unref();
const control = vendorControl(vendor);
const shots = process.env.ZELTO_DECK_SHOTS;

async function openTool(page, tool, panel) {
  await page.click(`.extras-nav [data-tool=${tool}]`);
  await page.waitForSelector(`[data-testid=${panel}]`, { timeout: 20000 });
}
const saved = (page, panel) => page.waitForSelector(`[data-testid=${panel}] [data-testid=save-state][data-state=saved]`, { timeout: 15000 });
/// The link the panel shows once it goes through the local widget server.
const localLink = (page, path) =>
  until(`the ${path} link through the local widget server`, async () => {
    const text = (await page.textContent("[data-testid=widget-link-url]").catch(() => "")).trim();
    return text.startsWith("http://127.0.0.1:") && text.includes(path) ? text : null;
  }, 20000);
/// The settings of the newest snapshot frame the widget got.
const widgetConfig = (widget) =>
  widget.evaluate(() => {
    const frames = (window.__widget && window.__widget.frames) || [];
    for (let i = frames.length - 1; i >= 0; i--) if (frames[i] && frames[i].type === "snapshot") return frames[i].payload.config;
    return null;
  });
/// A widget page as a streaming program's browser source opens it.
async function openWidget(browser, url, viewport) {
  const context = await browser.newContext({ viewport });
  const widget = await context.newPage();
  const problems = watchProblems(widget);
  await widget.goto(url, { waitUntil: "load", timeout: 20000 });
  await until("the widget's realtime link", () => widget.evaluate(() => Boolean(window.__widget && window.__widget.opened)));
  return { context, widget, problems };
}
const shot = async (widget, name) => {
  if (shots) await widget.screenshot({ path: `${shots}/${name}.png` });
};
const counts = (widget) =>
  widget.$eval("[data-testid=fountain-widget]", (c) => ({
    launched: Number(c.dataset.launched),
    likes: Number(c.dataset.likes),
    gifts: Number(c.dataset.gifts),
  }));
// Pixels the fountain's canvas has painted now.
const painted = (widget) =>
  widget.$eval("[data-testid=fountain-widget]", (c) => {
    const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) n++;
    return n;
  });

await withChromium(async (browser) => {
  const seen = {};
  const context = await deckContext(browser, { origin, key, pageVendor, vendor }, [recordToasts]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room, panel: "[data-testid=main-layout]" });
  await page.click("[data-tab=extras]");
  await page.waitForSelector("[data-testid=additional-features]");

  step("fountain");
  try {
    await openTool(page, "fountain", "fountain-panel");
    await page.fill("[data-testid=fountain-multiplier]", "3");
    await page.dispatchEvent("[data-testid=fountain-multiplier]", "input");
    await saved(page, "fountain-panel");
    seen.fountain = { link: await localLink(page, "/widget_fountain/index.html") };
    const { context: source, widget, problems: widgetProblems } = await openWidget(browser, seen.fountain.link, { width: 800, height: 1000 });
    seen.fountain.multiplier = await until("the panel's settings on the widget", async () => (await widgetConfig(widget))?.multiplier === 3 && 3);
    await control("/__test/push", { likes: [[601, 3], [602, 4]], gifts: [[603, 1, 5655], [603, 1, 5655]] });
    Object.assign(seen.fountain, await until("the room's likes and gifts on the widget", async () => {
      const now = await counts(widget);
      return now.likes >= 7 && now.gifts >= 2 ? now : null;
    }).catch(async (e) => {
      throw new Error(`${e}; the widget's frames: ${await widget.evaluate(() => JSON.stringify(window.__widget.frames.map((f) => f.type)))}`);
    }));
    seen.fountain.painted = await until("particles painted", async () => (await painted(widget)) || null);
    await shot(widget, "extras-widget-fountain");
    // Likes off on the panel: the widget takes the new settings.
    await page.click("[data-testid=fountain-like]");
    await saved(page, "fountain-panel");
    await until("likes off on the widget", async () => (await widgetConfig(widget))?.like_enabled === false);
    seen.fountain.likesOffBefore = (await counts(widget)).launched;
    // The like goes first: once the gift is in, the like has been seen.
    await control("/__test/push", { likes: [[606, 5]], gifts: [[607, 1, 5655]] });
    await until("the next gift on the widget", async () => (await counts(widget)).gifts >= 3);
    seen.fountain.likesOffLaunched = (await counts(widget)).launched;
    problems.push(...widgetProblems);
    await source.close();
  } catch (error) {
    seen.fountain = { ...(seen.fountain ?? {}), error: `${error}`.slice(0, 600) };
  }

  step("label printer");
  try {
    await openTool(page, "label_printer", "label-printer-panel");
    await page.click("[data-testid=label-printer-print_chat]");
    await saved(page, "label-printer-panel");
    seen.printer = { link: await localLink(page, "/widget_label_printer/index.html") };
    const { context: source, widget, problems: widgetProblems } = await openWidget(browser, seen.printer.link, { width: 640, height: 720 });
    seen.printer.printChat = await until("the panel's settings on the widget", async () => (await widgetConfig(widget))?.print_chat === true);
    seen.printer.clients = await until("the widget counted on the panel", async () => {
      const text = await page.textContent("[data-testid=label-printer-clients]").catch(() => "");
      return text.match(/\d+/)?.[0] ?? null;
    });
    await control("/__test/push", { gifts: [[703, 10, 5655]], comments: [[704, "hello printer"]], follows: [705] });
    // A gift may wait for its combo to end before it prints.
    const labels = await until("three labels printed", async () => {
      const now = await widget.$$eval("#paper .label", (n) => n.map((x) => [x.dataset.kind, ...[...x.querySelectorAll(".name, .line")].map((l) => l.textContent)].join("|")));
      return now.length >= 3 ? now : null;
    }, 30000);
    const order = ["gift", "chat", "follow"];
    seen.printer.labels = labels.sort((a, b) => order.indexOf(a.split("|")[0]) - order.indexOf(b.split("|")[0]));
    // The picture once the last label has fed out.
    await widget.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
    await shot(widget, "extras-widget-label-printer");
    problems.push(...widgetProblems);
    await source.close();
  } catch (error) {
    seen.printer = { ...(seen.printer ?? {}), error: `${error}`.slice(0, 600) };
  }

  seen.problems = problems;
  await context.close();
  return seen;
});
