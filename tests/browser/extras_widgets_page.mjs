// Sets the fountain and the label printer up on their panels, opens each
// widget link the panel shows in a browser source of its own, and lets the
// loopback room send gifts, likes, a comment and a follow; then does the
// same for every other tool, whose plain widget page shows the tool's rows;
// prints what the widgets showed as one JSON line:
//   node extras_widgets_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// Screenshots of each widget reacting go to $ZELTO_DECK_SHOTS.
import { withChromium } from "./chromium.mjs";
import { deckContext, nativeToolsOnVendor, openDeck, recordToasts, seedGiftCounter, until, vendorControl, watchProblems } from "./deck_support.mjs";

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
/// A widget page as a streaming program's browser source opens it; the
/// pages of the tools the vendor keeps open no realtime link.
async function openWidget(browser, url, viewport, realtime = true) {
  const context = await browser.newContext({ viewport });
  const widget = await context.newPage();
  const problems = watchProblems(widget);
  await widget.goto(url, { waitUntil: "load", timeout: 20000 });
  if (realtime) await until("the widget's realtime link", () => widget.evaluate(() => Boolean(window.__widget && window.__widget.opened)));
  return { context, widget, problems };
}
/// A tool widget's card: its title, status and rows ("label=value").
const widgetCard = (widget) =>
  widget.evaluate(() => ({
    title: document.getElementById("title").textContent,
    status: document.getElementById("status").textContent,
    rows: [...document.querySelectorAll("#rows li")].map((li) => `${li.querySelector(".label").textContent}=${li.querySelector(".value").textContent}`),
  }));
/// A text typed and committed, as Enter does.
const typeIn = async (page, selector, value) => {
  await page.fill(selector, value);
  await page.press(selector, "Enter");
};

// Each tool: its panel, link path and feed, what comes before its panel
// loads, what sets it up before its link is opened, what then makes it
// move, and the rows its widget then shows.
const TOOLS = [
  {
    id: "like_board",
    panel: "like-board-panel",
    path: "/widget_like_board/index.html",
    realtime: true,
    setup: async (page) => {
      await page.click("[data-testid=like-board-start]");
      await page.waitForSelector("[data-testid=like-board-status][data-status=running]", { timeout: 15000 });
    },
    act: () => control("/__test/push", { likes: [[801, 5], [802, 3]] }),
    shows: /801=5\|.*802=3/,
  },
  {
    id: "voting_tool",
    panel: "vote-add",
    path: "/widget_votes_tool/index.html",
    realtime: true,
    setup: async (page) => {
      await page.click("[data-testid=vote-add]");
      await page.waitForSelector(".vote-card");
      await page.fill("[data-testid=vote-option-1]", "Red");
      await page.fill("[data-testid=vote-option-2]", "Blue");
      await saved(page, "vote-settings");
      await page.click(".vote-card [data-testid=vote-start]");
      await page.waitForSelector(".vote-card[data-status=running]", { timeout: 15000 });
    },
    act: () => control("/__test/push", { comments: [[811, "1"], [812, "1"], [813, "2"]] }),
    shows: /^Red=2\|Blue=1$/,
  },
  {
    id: "lucky_draw",
    panel: "lucky-draw-panel",
    path: "/widget_lucky_draw/index.html",
    realtime: true,
    setup: async (page) => {
      await page.click("[data-testid=lucky-draw-add]");
      await page.waitForSelector("[data-testid=lucky-draw-option]", { timeout: 15000 });
      const options = await page.$$("[data-testid=lucky-draw-option]");
      await options[0].fill("Apple");
      await options[1].fill("Pear");
      await page.click("[data-testid=lucky-draw-duration-fast]");
      await saved(page, "lucky-draw-panel");
    },
    act: async (page) => {
      await page.click("[data-testid=lucky-draw-start]");
      await page.waitForSelector("[data-testid=lucky-draw-status][data-status=ended]", { timeout: 20000 });
    },
    shows: /^(Apple=winner\|Pear=|Apple=\|Pear=winner)$/,
  },
  {
    id: "profile_border",
    panel: "profile-border-panel",
    path: "/widget_profile_border/index.html",
    realtime: true,
    setup: async (page) => {
      await page.click("[data-testid=profile-border-add]");
      await page.waitForSelector("[data-testid=profile-border-card]", { timeout: 15000 });
    },
    act: async (page) => {
      await typeIn(page, "[data-testid=profile-border-text1]", "Top fan");
      await typeIn(page, "[data-testid=profile-border-text2]", "Thanks for watching");
    },
    shows: /^Top line=Top fan\|Bottom line=Thanks for watching$/,
  },
  {
    id: "timer",
    panel: "timer-add",
    path: "/widget_timer/index.html",
    setup: async (page) => {
      await page.click("[data-testid=timer-add]");
      await page.waitForSelector(".timer-entry");
    },
    act: async (page) => {
      await page.click(".timer-entry [data-testid=timer-main]");
      await page.waitForSelector(".timer-entry[data-status=running]", { timeout: 15000 });
    },
    shows: /^Time=4:[0-5]\d$/,
  },
  {
    id: "gift_rank",
    panel: "gift-rank-panel",
    path: "/widget_gift_rank/index.html",
    // One gift on the counter (the test room's default gift) before the
    // panel loads.
    before: (page) => seedGiftCounter(page, pageVendor, room),
    setup: async (page) => {
      await page.waitForSelector("[data-testid=gift-rank-panel] [data-testid=gift-rank-progress]");
      await page.click("[data-testid=gift-rank-start]");
      await page.waitForSelector("[data-testid=gift-rank-panel][data-status='1']", { timeout: 15000 });
    },
    act: () => control("/__test/push", { gifts: [[821, 10], [822, 10]] }),
    shows: /^Test gift=2 \/ 100/,
  },
  {
    id: "interaction_goal",
    panel: "goal-panel",
    path: "/widget_interaction_goal/index.html",
    setup: async (page) => {
      await page.waitForSelector("[data-testid=goal-target-like]:not([disabled])", { timeout: 40000 });
      await page.click("[data-testid=goal-start]");
      await page.waitForSelector("[data-testid=goal-panel][data-status='1']", { timeout: 15000 });
    },
    act: () => control("/__test/push", { likes: [[831, 6]], follows: [832] }),
    shows: /=6 \/ \d+\|.*=1 \/ \d+$/,
  },
  {
    id: "check_in",
    panel: "check-in-panel",
    path: "/widget_check_in/index.html",
    setup: async (page) => {
      await page.check("[data-testid=check-in-enabled]");
      await saved(page, "check-in-panel");
    },
    act: () => control("/__test/push", { comments: [[841, "hello"]] }),
    shows: /Checked in=1$/,
  },
  {
    id: "lucky_fans",
    panel: "lucky-fans-panel",
    path: "/widget_lucky_fans/index.html",
    setup: async (page) => {
      await page.click("[data-testid=lucky-fans-manual]");
      await page.fill("[data-testid=lucky-fans-manual-text]", "Amy, Bo");
      await page.click("[data-testid=lucky-fans-manual-confirm]");
      await until("the typed candidates", async () => (await page.$$("[data-testid=lucky-fans-candidate]")).length === 2);
    },
    act: async (page) => {
      await page.click("[data-testid=lucky-fans-start]");
      await page.waitForSelector("[data-testid=lucky-fans-panel][data-status='1']", { timeout: 15000 });
      await page.click("[data-testid=lucky-fans-start]");
      await page.waitForSelector("[data-testid=lucky-fans-panel][data-status='2']", { timeout: 15000 });
    },
    shows: /^(Amy|Bo)=winner$/,
  },
  {
    id: "merge_rank",
    panel: "merge-rank-panel",
    path: "/widget_merge_rank/index.html",
    setup: async () => {},
    act: async () => {
      await control("/api/__fake/merge-rank/gift", { roomTiktokId: room, anchor: "Mia", amount: 500 });
      await control("/api/__fake/merge-rank/gift", { roomTiktokId: room, anchor: "Leo", amount: 200 });
    },
    shows: /^1\. Mia=500\|2\. Leo=200$/,
  },
];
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
  await nativeToolsOnVendor(page, vendor);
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

  // Every other tool: set up on its panel, its link opened, then the room
  // (or the host) makes it move; the widget's card as it then reads.
  seen.tools = {};
  for (const tool of TOOLS) {
    step(tool.id);
    const entry = (seen.tools[tool.id] = {});
    try {
      if (tool.before) await tool.before(page);
      await openTool(page, tool.id, tool.panel);
      await tool.setup(page);
      entry.link = await localLink(page, tool.path);
      const { context: source, widget, problems: widgetProblems } = await openWidget(browser, entry.link, { width: 520, height: 420 }, tool.realtime === true);
      await until("the tool's state on the widget", async () => Number(await widget.getAttribute("[data-testid=tool-widget]", "data-updates")) > 0);
      await tool.act(page);
      Object.assign(entry, await until("the tool's live figures on the widget", async () => {
        const card = await widgetCard(widget);
        return tool.shows.test(card.rows.join("|")) ? card : null;
      }, 30000).catch(async (e) => {
        throw new Error(`${e}; the widget showed ${JSON.stringify(await widgetCard(widget))}`);
      }));
      await shot(widget, `extras-widget-${tool.id}`);
      problems.push(...widgetProblems);
      await source.close();
    } catch (error) {
      entry.error = `${error}`.slice(0, 900);
    }
  }

  seen.problems = problems;
  await context.close();
  return seen;
});
