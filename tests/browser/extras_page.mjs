// Signs in with the demo account, opens the Extras tab and drives the tool
// panels against the live room, printing what it saw as one JSON line:
//   node extras_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>
// The page's vendor requests go to the fake vendor; its /__test/ routes push
// live comments, gifts, likes and follows and read the tools' snapshots.
import { withChromium } from "./chromium.mjs";
import { deckContext, deckShots, nativeToolsOnVendor, openDeck, recordToasts, seedGiftCounter, until, vendorControl, watchProblems } from "./deck_support.mjs";

const [origin, key, pageVendor, vendor, room] = process.argv.slice(2);
if (!origin || !key || !pageVendor || !vendor || !room) {
  console.error("usage: node extras_page.mjs <origin> <key> <page vendor base> <fake vendor base> <room>");
  process.exit(2);
}
const step = (name) => console.error(`step: ${name}`);
setTimeout(() => {
  console.error("extras_page: gave up after 240 s");
  process.exit(1);
}, 240_000).unref();
const control = vendorControl(vendor);
const toolSnapshots = async () => (await control("/__test/state")).toolSnapshots;

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent.trim()));
async function openTool(page, tool) {
  await page.click(`.extras-nav [data-tool=${tool}]`);
  await page.waitForSelector(`.extras-content[data-active=${tool}] [data-testid=tool-panel]`, { timeout: 15000 });
}
const saved = (page, scope) => page.waitForSelector(`${scope} [data-testid=save-state][data-state=saved]`, { timeout: 15000 });
// The room's gift catalogue, as the gift selector caches it after a lookup.
const GIFTS = [
  { giftId: "5655", giftName: "Rose", giftIcon: "", diamondCost: 1 },
  { giftId: "6064", giftName: "Galaxy", giftIcon: "", diamondCost: 1000 },
];
async function chooseGift(page, opener, name) {
  await page.click(opener);
  await page.waitForSelector("[data-testid=gift-option]", { timeout: 10000 });
  await page.click(`[data-testid=gift-option]:has-text('${name}')`);
  await page.waitForSelector("[data-testid=gift-selector]", { state: "detached", timeout: 10000 });
}
const setLanguage = (page, language) =>
  page.evaluate((l) => document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app").setSettings({ language: l, languageAuto: false }), language);
// Counts the tones the page plays through Web Audio.
function recordTones() {
  window.__tones = [];
  const Context = window.AudioContext;
  if (!Context) return;
  const create = Context.prototype.createOscillator;
  Context.prototype.createOscillator = function () {
    const tone = create.call(this);
    const start = tone.start.bind(tone);
    tone.start = (at) => {
      window.__tones.push({ hz: tone.frequency.value, type: tone.type });
      return start(at);
    };
    return tone;
  };
}
// "MM:SS" or "HH:MM:SS" as seconds.
const seconds = (text) => text.split(":").reduce((sum, part) => sum * 60 + Number(part), 0);

await withChromium(async (browser) => {
  const seen = { frame: {}, voting: {}, timer: {} };
  const context = await deckContext(browser, { origin, key, pageVendor, vendor }, [recordToasts, recordTones]);
  const page = await context.newPage();
  const problems = watchProblems(page);
  await openDeck(page, { origin, vendor, room, panel: "[data-testid=main-layout]" });
  await nativeToolsOnVendor(page, vendor);

  await page.evaluate((gifts) => {
    const room = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia._s.get("app").currentRoom;
    const key = `${room.platform || "tiktok"}:${(room.tiktokUniqueId || room.tiktokId).trim()}`;
    const cache = JSON.parse(localStorage.getItem("gift-selector-cache") || "{}");
    localStorage.setItem("gift-selector-cache", JSON.stringify({ ...cache, [key]: { gifts, expiresAt: Date.now() + 3600000 } }));
  }, GIFTS);
  await page.evaluate(() => {
    window.__goalStates = [];
    window.electronAPI.interactionGoalRuntime.onState((state) => window.__goalStates.push(state));
  });
  step("frame");
  await page.click("[data-tab=extras]");
  await page.waitForSelector("[data-testid=additional-features]");
  await page.fill("[data-testid=extras-search]", "luck");
  seen.frame.search = await page.$$eval(".extras-nav .extras-item", (n) => n.map((x) => x.dataset.tool));
  await page.fill("[data-testid=extras-search]", "nothing like this");
  seen.frame.noMatch = Boolean(await page.$("[data-testid=extras-no-match]"));
  await page.fill("[data-testid=extras-search]", "");
  await deckShots(page, "extras-placeholder");

  step("profile border");
  try {
    await openTool(page, "profile_border");
    await page.waitForSelector("[data-testid=profile-border-panel]");
    await page.click("[data-testid=profile-border-add]");
    await page.waitForSelector("[data-testid=profile-border-card]", { timeout: 15000 });
    // Two gifts of one viewer with an avatar pass the sender's threshold; a
    // viewer without an avatar is not offered. This runs before any tool
    // that counts gifts.
    await control("/__test/push", { gifts: [[401, 3, 7934, "https://p16.example/ava-401.jpg"], [401, 4, 7934, "https://p16.example/ava-401.jpg"], [402, 30, 7934]] });
    await page.click("[data-testid=profile-border-avatar]");
    await page.waitForSelector("[data-testid=profile-border-avatar-dialog]");
    const candidates = await until("the gift sender offered", async () => {
      const ids = await page.$$eval("[data-testid=profile-border-candidate]", (n) => n.map((x) => `${x.dataset.id}:${x.querySelector(".pb-entry-pick span").textContent.trim()}`));
      return ids.length ? ids : null;
    });
    await page.click("[data-testid=profile-border-candidate] .pb-entry-pick");
    await page.waitForSelector("[data-testid=profile-border-avatar-dialog]", { state: "detached" });
    const card = await until("the card with the avatar", async () => {
      const icon = await page.getAttribute("[data-testid=profile-border-card]", "data-icon");
      return icon ? icon : null;
    });
    seen.profileBorder = {
      candidates,
      card,
      plate: await page.inputValue("[data-testid=profile-border-text2]"),
    };
    await deckShots(page, "extras-profile-border");
  } catch (error) {
    seen.profileBorder = { ...(seen.profileBorder ?? {}), error: `${error}`.slice(0, 600), toasts: await page.evaluate(() => window.__toasts) };
    await page.keyboard.press("Escape").catch(() => {});
  }

  step("voting");
  // Team Setup first: its page's styles stay in the document afterwards,
  // as they do for a host who set up a preset before the vote.
  await page.click("[data-tab=team_settings]");
  await page.waitForSelector("[data-testid=team-settings]", { timeout: 15000 });
  await page.click("[data-tab=extras]");
  await page.waitForSelector("[data-testid=additional-features]");
  await openTool(page, "voting_tool");
  await page.click("[data-testid=vote-add]");
  await page.waitForSelector(".vote-card");
  await page.fill("[data-testid=vote-option-1]", "Red");
  await page.fill("[data-testid=vote-option-2]", "Blue");
  await saved(page, "[data-testid=vote-settings]");
  await page.click(".vote-card [data-testid=vote-start]");
  await page.waitForSelector(".vote-card[data-status=running]", { timeout: 15000 });
  seen.voting.duration = await page.$eval("[data-testid=vote-duration]", (i) => ({ width: Math.round(i.getBoundingClientRect().width), value: i.value }));
  seen.voting.startButton = await page.$eval(".vote-card [data-testid=vote-start]", (b) => ({ text: b.textContent.trim(), disabled: b.disabled }));
  await control("/__test/push", { comments: [[101, "1"], [102, "1"], [103, "2"], [104, "hello"]] });
  seen.voting.values = await until("the votes", async () => {
    const values = await texts(page, ".vote-card [data-testid=vote-value]");
    return values[0] === "2 (67%)" ? values : null;
  }).catch(async (e) => {
    throw new Error(`votes never counted: ${JSON.stringify(await texts(page, ".vote-card [data-testid=vote-value]"))} toasts ${JSON.stringify(await page.evaluate(() => window.__toasts))}\n${e}`);
  });
  seen.voting.vendorStatus = await until("the vote's snapshot on the vendor", async () => {
    const snaps = await toolSnapshots();
    return Object.values(snaps).some((s) => s && s.status === "running" && Array.isArray(s.results)) ? "running" : null;
  });
  await deckShots(page, "extras-voting");

  step("timer: countdown");
  await openTool(page, "timer");
  await page.click("[data-testid=timer-add]");
  await page.waitForSelector(".timer-entry");
  await page.click(".timer-entry [data-testid=timer-main]");
  await page.waitForSelector(".timer-entry[data-status=running]", { timeout: 15000 });
  seen.timer.countdownStatus = "running";

  step("timer: marathon");
  await page.click("[data-testid=timer-add]");
  await page.waitForSelector(".timer-entry:nth-of-type(2).selected", { timeout: 15000 });
  await page.click("[data-testid=timer-settings] [data-type=marathon]");
  await page.check("[data-testid=timer-like]");
  await page.check("[data-testid=timer-follow]");
  await page.check("[data-testid=timer-gift]");
  await page.click("[data-testid=timer-settings] [data-mode=coins]");
  await saved(page, "[data-testid=timer-settings]");
  const marathon = ".timer-entry:nth-of-type(2)";
  await page.click(`${marathon} [data-testid=timer-main]`);
  await page.waitForSelector(`${marathon}[data-status=running]`, { timeout: 15000 });
  seen.timer.marathonSecondsBefore = seconds(await page.textContent(`${marathon} [data-testid=timer-time]`));
  // A gift of 30 coins (30 s), 5 likes (5 s) and a follow (10 s).
  await control("/__test/push", { gifts: [[201, 30]], likes: [[202, 5]], follows: [203] });
  seen.timer.marathonSecondsAfter = await until("the marathon's extension", async () => {
    const now = seconds(await page.textContent(`${marathon} [data-testid=timer-time]`));
    return now > seen.timer.marathonSecondsBefore + 30 ? now : null;
  }).catch(async (e) => {
    throw new Error(`never extended: ${await page.textContent(`${marathon} [data-testid=timer-time]`)}\n${e}`);
  });
  await until("the marathon's snapshot on the vendor", async () =>
    Object.values(await toolSnapshots()).some((s) => s && s.status === "running" && s.remainingMs > 600_000),
  );

  step("timer: gift rules");
  const toastsBefore = await page.evaluate(() => window.__toasts.length);
  await page.click("[data-testid=timer-settings] [data-mode=rules]");
  await chooseGift(page, "[data-testid=timer-rule-add-plus]", "Rose");
  await page.waitForSelector("[data-testid=timer-rule-bar] .rule-chip[data-gift='5655']");
  seen.timer.ruleFirst = (await page.textContent("[data-testid=timer-rule-bar] .rule-chip")).trim();
  await page.fill("[data-testid=timer-gift-rules] [data-gift='5655'] [data-testid=timer-rule-seconds]", "120");
  await page.dispatchEvent("[data-testid=timer-gift-rules] [data-gift='5655'] [data-testid=timer-rule-seconds]", "change");
  await saved(page, "[data-testid=timer-settings]");
  seen.timer.ruleBar = await texts(page, "[data-testid=timer-rule-bar] .rule-chip");
  seen.timer.notice = (await page.evaluate((n) => window.__toasts.slice(n), toastsBefore)).some((x) => /taller/.test(x));
  seen.timer.ruleSecondsBefore = seconds(await page.textContent(`${marathon} [data-testid=timer-time]`));
  await control("/__test/push", { gifts: [[204, 1, 5655]] });
  seen.timer.ruleSecondsAfter = await until("the rule's extension", async () => {
    const now = seconds(await page.textContent(`${marathon} [data-testid=timer-time]`));
    return now > seen.timer.ruleSecondsBefore + 100 ? now : null;
  }).catch(async (e) => {
    throw new Error(`the rule never extended: ${await page.textContent(`${marathon} [data-testid=timer-time]`)}\n${e}`);
  });
  await deckShots(page, "extras-timer");

  step("timer: styles and the end sound");
  await page.click(".timer-entry:nth-of-type(1) .timer-name");
  await page.waitForSelector(".timer-entry:nth-of-type(1).selected");
  const face = "[data-testid=timer-preview] [data-testid=timer-face]";
  seen.timer.faces = {};
  for (const [style, probe] of [
    ["neon3", `${face} svg.seg-digit`],
    ["flip", `${face} .flip-card`],
    ["circle", `${face} [data-testid=timer-ring]`],
    ["flame", `${face} .flame-tongues i`],
  ]) {
    await page.click(`[data-testid=timer-settings] [data-style=${style}]`);
    await page.waitForSelector(`${face}[data-style=${style}]`);
    seen.timer.faces[style] = { count: (await page.$$(probe)).length };
    if (style === "circle") seen.timer.faces.circle.fraction = Number(await page.getAttribute(probe, "data-fraction"));
    if (style === "flip") await deckShots(page, "extras-timer-flip");
  }
  await page.click("[data-testid=timer-try-sound]");
  seen.timer.tones = await until("the end sound's tones", async () => {
    const tones = await page.evaluate(() => window.__tones);
    return tones.length >= 16 ? tones : null;
  }).catch(() => page.evaluate(() => window.__tones));
  seen.timer.tones = { count: seen.timer.tones.length, kinds: [...new Set(seen.timer.tones.map((x) => `${x.type} ${x.hz}`))] };
  await page.click("[data-testid=timer-add]");
  await page.waitForSelector(".timer-entry:nth-of-type(3).selected", { timeout: 15000 });
  await page.click("[data-testid=timer-settings] [data-type=clock]");
  await page.click("[data-testid=timer-settings] [data-style=analog]");
  await page.waitForSelector(`${face} [data-testid=timer-dial]`);
  seen.timer.faces.analog = {
    numbers: await texts(page, `${face} .dial-number`),
    hands: await page.$$eval(`${face} [data-hand]`, (n) => n.map((x) => x.dataset.hand)),
  };
  await saved(page, "[data-testid=timer-settings]");
  await deckShots(page, "extras-timer-analog");

  step("gift counter");
  try {
    // The room's counter holds one gift (the test room's default gift).
    await seedGiftCounter(page, pageVendor, room);
    await openTool(page, "gift_rank");
    await page.waitForSelector("[data-testid=gift-rank-panel] [data-testid=gift-rank-progress]");
    await page.click("[data-testid=gift-rank-start]");
    await page.waitForSelector("[data-testid=gift-rank-panel][data-status='1']", { timeout: 15000 });
    await control("/__test/push", { gifts: [[501, 10], [502, 10], [501, 10]] });
    seen.giftRank = {
      progress: await until("the gifts counted", async () => {
        const text = (await page.textContent("[data-testid=gift-rank-progress]")).trim();
        return text.startsWith("3/") ? text : null;
      }).catch(async (e) => {
        throw new Error(`gifts never counted: ${await page.textContent("[data-testid=gift-rank-preview]")}\n${e}`);
      }),
    };
    seen.giftRank.counted = await until("the counter's snapshot on the vendor", async () => {
      const items = Object.values(await toolSnapshots()).flatMap((s) => (s && Array.isArray(s.items) ? s.items : []));
      return items.find((i) => i.gift_id === "5658" && i.current_count >= 3)?.current_count ?? null;
    });
    // A second gift, dragged to the top, then replaced by another.
    await chooseGift(page, "[data-testid=gift-rank-add]", "Rose");
    await page.waitForSelector(".rank-item[data-gift='5655']");
    const handle = async (gift) => (await page.$(`.rank-item[data-gift='${gift}'] [data-testid=gift-rank-drag]`)).boundingBox();
    const from = await handle("5655");
    const to = await handle("5658");
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2 - 2, { steps: 6 });
    await page.mouse.up();
    seen.giftRank.dragged = await until("the dragged order", async () => {
      const order = await page.$$eval(".rank-item", (n) => n.map((x) => x.dataset.gift));
      return order[0] === "5655" ? order : null;
    }).catch(async () => page.$$eval(".rank-item", (n) => n.map((x) => x.dataset.gift)));
    await chooseGift(page, ".rank-item[data-gift='5655'] [data-testid=gift-rank-replace]", "Galaxy");
    await page.waitForSelector(".rank-item[data-gift='6064']");
    seen.giftRank.replaced = await page.$$eval(".rank-item", (n) => n.map((x) => x.dataset.gift));
    // The count dialog sets the counted gift's count.
    await page.click(".rank-item[data-gift='5658'] [data-testid=gift-rank-value]");
    await page.fill("[data-testid=gift-rank-adjust-current]", "50");
    await page.click("[data-testid=confirm-yes]");
    seen.giftRank.adjusted = await until("the adjusted count", async () => {
      const text = (await page.textContent(".rank-row[data-gift='5658'] [data-testid=gift-rank-progress]")).trim();
      return text.startsWith("50/") ? text : null;
    });
    await saved(page, "[data-testid=gift-rank-panel]");
    // At 1000 px every row's controls stay inside the settings card.
    await page.setViewportSize({ width: 1000, height: 1100 });
    seen.giftRank.overflow = await page.$$eval(".rank-item", (rows) => {
      const card = rows[0].closest(".rank-settings").getBoundingClientRect();
      return rows.flatMap((row) => [...row.children].filter((c) => c.getBoundingClientRect().right > card.right + 0.5).map((c) => c.className || c.tagName));
    });
    await page.setViewportSize({ width: 1280, height: 860 });
    await deckShots(page, "extras-gift-rank-items");
    await deckShots(page, "extras-gift-rank");
  } catch (error) {
    seen.giftRank = { ...(seen.giftRank ?? {}), error: `${error}`.slice(0, 600), toasts: await page.evaluate(() => window.__toasts) };
    await page.keyboard.press("Escape").catch(() => {});
  }

  step("check-in");
  try {
    await openTool(page, "check_in");
    await page.waitForSelector("[data-testid=check-in-panel]");
    await page.check("[data-testid=check-in-enabled]");
    await saved(page, "[data-testid=check-in-panel]");
    await control("/__test/push", { comments: [[401, "hello"]] });
    seen.checkIn = {
      row: await until("the viewer on the board", async () => {
        const row = await page.$("[data-testid=check-in-board] tr[data-user='401']");
        return row ? (await row.textContent()).trim() : null;
      }, 25000).catch(async (e) => {
        throw new Error(`no check-in: ${await page.textContent("[data-testid=check-in-board]")} toasts ${JSON.stringify(await page.evaluate(() => window.__toasts))}\n${e}`);
      }),
    };
    await deckShots(page, "extras-check-in");
    // The card's date in the host's order: month first in English, day
    // first in Spanish.
    // (Waited for: the card moves on to the new day within 30 s of midnight.)
    const expected = (language) => {
      const today = new Date();
      return language === "en_US" ? `${today.getMonth() + 1}/${today.getDate()}` : `${today.getDate()}/${today.getMonth() + 1}`;
    };
    seen.checkIn.dates = {};
    seen.checkIn.expected = {};
    for (const language of ["en_US", "es_419"]) {
      await setLanguage(page, language);
      await page.waitForFunction((l) => document.documentElement.lang === l.replace("_", "-"), language);
      seen.checkIn.dates[language] = await until("the card's date", async () => {
        const text = (await page.textContent("[data-testid=check-in-date]")).trim();
        return text === expected(language) ? text : null;
      }, 40000).catch(() => page.textContent("[data-testid=check-in-date]").then((x) => x.trim()));
      seen.checkIn.expected[language] = expected(language);
    }
    await setLanguage(page, "en_US");
    const today = new Date();
    await page.click("[data-testid=check-in-panel] [data-mode=week]");
    await page.waitForSelector("[data-testid=check-in-preview][data-mode=week]");
    seen.checkIn.week = await page.$$eval("[data-testid=check-in-week] .cell", (n) => n.map((x) => x.dataset.state));
    seen.checkIn.todayIndex = (today.getDay() + 6) % 7;
    seen.checkIn.progress = (await page.textContent("[data-testid=check-in-progress]")).trim();
    await saved(page, "[data-testid=check-in-panel]");
    await deckShots(page, "extras-check-in-week");
  } catch (error) {
    seen.checkIn = { ...(seen.checkIn ?? {}), error: `${error}`.slice(0, 600), toasts: await page.evaluate(() => window.__toasts) };
    await page.keyboard.press("Escape").catch(() => {});
  }

  step("interaction goal");
  try {
    await openTool(page, "interaction_goal");
    await page.waitForSelector("[data-testid=goal-panel]");
    // The counts are restored from the vendor before the goal's inputs open.
    await page.waitForSelector("[data-testid=goal-target-like]:not([disabled])", { timeout: 40000 }).catch(async (e) => {
      throw new Error(`goal never restored: ${JSON.stringify(await page.evaluate(() => window.__goalStates.slice(-3)))}\n${e}`);
    });
    await page.fill("[data-testid=goal-target-like]", "5");
    await page.press("[data-testid=goal-target-like]", "Enter");
    await page.dispatchEvent("[data-testid=goal-target-like]", "change");
    await saved(page, "[data-testid=goal-panel]");
    await page.click("[data-testid=goal-start]");
    await page.waitForSelector("[data-testid=goal-panel][data-status='1']", { timeout: 15000 });
    // The gift is one the gift counter (still counting) does not hold.
    await control("/__test/push", { likes: [[301, 6]], gifts: [[302, 10, 5655]], follows: [303] });
    seen.goal = {
      like: await until("the like goal reached", async () => {
        const text = await page.textContent("[data-testid=goal-preview] [data-goal=like] [data-testid=goal-numbers]");
        return /^6 \/ 5$/.test(text.trim()) ? text.trim() : null;
      }).catch(async (e) => {
        throw new Error(`goal never reached: ${await page.textContent("[data-testid=goal-preview]")}\n${e}`);
      }),
      follow: (await page.textContent("[data-testid=goal-preview] [data-goal=follow] [data-testid=goal-numbers]")).trim(),
    };
    await until("the goal's snapshot on the vendor", async () =>
      Object.values(await toolSnapshots()).some((s) => s && s.goals && s.goals.like && s.goals.like.current >= 5),
    );
    await deckShots(page, "extras-goal");
  } catch (error) {
    seen.goal = { ...(seen.goal ?? {}), error: `${error}`.slice(0, 600), toasts: await page.evaluate(() => window.__toasts) };
    await page.keyboard.press("Escape").catch(() => {});
  }

  seen.problems = problems;
  await context.close();
  return seen;
});
