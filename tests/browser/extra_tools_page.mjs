// The additional-features page's extra tools in headless Chromium through
// the test origin against the fake vendor service: the fountain's settings
// saved and its test bursts played in the preview and sent on, then the
// preview's frame rate at its 3,000-particle cap. Screenshots of the panel
// in both themes and languages. Prints what it saw as one JSON line:
//   node extra_tools_page.mjs <origin> <key> <vendor base URL> <screenshot dir>
import { withChromium } from "./chromium.mjs";
import { deckShots } from "./deck_support.mjs";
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

// Finds the first component of the app that exposes `name` (walking the
// component tree from the root vnode) and keeps its exposed methods as
// window.__exposed.
const findExposed = (page, name) =>
  page.evaluate((n) => {
    const seen = new Set();
    const walk = (vnode) => {
      if (!vnode || typeof vnode !== "object" || seen.has(vnode)) return null;
      seen.add(vnode);
      const c = vnode.component;
      if (c) return c.exposed && typeof c.exposed[n] === "function" ? c.exposed : walk(c.subTree);
      if (vnode.suspense) return walk(vnode.suspense.activeBranch);
      if (Array.isArray(vnode.children))
        for (const child of vnode.children) {
          const hit = walk(child);
          if (hit) return hit;
        }
      return null;
    };
    window.__exposed = walk(document.querySelector("#app")._vnode);
    if (!window.__exposed) throw new Error(`no component exposes ${n}`);
  }, name);

// Frames a second over `seconds`, topping the preview up with likes every
// 200 ms when `fill` is set; with the mean particle count and the 95th
// percentile frame time.
const measureFrames = (page, seconds, fill) =>
  page.evaluate(
    async ([span, topUp]) => {
      const canvas = document.querySelector("[data-testid=fountain-canvas]");
      const frames = [];
      let particles = 0;
      let lastFill = -1e9;
      await new Promise((done) => {
        const step = (now) => {
          if (topUp && now - lastFill > 200) {
            window.__exposed.likes(1000);
            lastFill = now;
          }
          frames.push(now);
          particles += Number(canvas.dataset.particles);
          if (now - frames[0] < span * 1000) requestAnimationFrame(step);
          else done();
        };
        requestAnimationFrame(step);
      });
      const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
      return {
        fps: Math.round(((frames.length - 1) / ((frames[frames.length - 1] - frames[0]) / 1000)) * 10) / 10,
        meanParticles: Math.round(particles / frames.length),
        p95FrameMs: Math.round(gaps[Math.floor(gaps.length * 0.95)] * 10) / 10,
        size: `${canvas.width}x${canvas.height}`,
      };
    },
    [seconds, fill],
  );

async function openTool(page, tool, panel) {
  await page.click("[data-tab=extras]");
  await page.waitForSelector("[data-testid=additional-features]", { timeout: 15000 });
  await page.click(`[data-tool=${tool}] >> visible=true`);
  await page.waitForSelector(`[data-testid=${panel}]`, { timeout: 20000 });
}

// The shots of each panel in both themes and languages go to this folder.
process.env.ZELTO_DECK_SHOTS = shots;

await withChromium(async (browser) => {
  const seen = { problems: [] };
  const context = await vendorContext(browser, { origin, key, vendorBase });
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

  // The frame rate with the preview empty, then at its cap of 3,000.
  await page.click("[data-testid=fountain-reset]");
  await page.evaluate(() => window.scrollTo(0, 0));
  await findExposed(page, "likes");
  const empty = await measureFrames(page, 3, false);
  await page.evaluate(() => {
    for (let i = 0; i < 3; ++i) window.__exposed.likes(1000);
  });
  seen.fountainPerf = { empty, full: await measureFrames(page, 6, true) };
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
  return seen;
});
