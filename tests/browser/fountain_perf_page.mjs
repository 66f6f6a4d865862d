// The fountain preview's frame rate in headless Chromium through the test
// origin against the fake vendor service: three seconds with the preview
// empty, then six at its 3,000-particle cap, topped up with likes every
// 200 ms. Prints the figures as one JSON line: frames a second, the mean
// particle count, the 95th percentile frame time and the CPU time of the
// browser's processes per frame (by process kind and in all). With
// ZELTO_FOUNTAIN_TRACE set, a trace of two seconds at the cap is written
// to that file (open it in DevTools' performance panel).
//   node fountain_perf_page.mjs <origin> <key> <vendor base URL>
import { writeFileSync } from "node:fs";
import { withChromium } from "./chromium.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";

const [origin, key, vendorBase] = process.argv.slice(2);
if (!origin || !key || !vendorBase) {
  console.error("usage: node fountain_perf_page.mjs <origin> <key> <vendor base URL>");
  process.exit(2);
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
        frames: frames.length - 1,
        fps: Math.round(((frames.length - 1) / ((frames[frames.length - 1] - frames[0]) / 1000)) * 10) / 10,
        meanParticles: Math.round(particles / frames.length),
        p95FrameMs: Math.round(gaps[Math.floor(gaps.length * 0.95)] * 10) / 10,
        size: `${canvas.width}x${canvas.height}`,
      };
    },
    [seconds, fill],
  );

// The CPU seconds of the browser's processes by kind (renderer, GPU,
// browser, ...): less moved by a loaded machine than the frame rate.
const cpuMeter = async (browser) => {
  const cdp = await browser.newBrowserCDPSession();
  return async () => {
    const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
    const by = {};
    for (const p of processInfo) by[p.type] = (by[p.type] ?? 0) + p.cpuTime;
    return by;
  };
};

// `measureFrames` with the CPU time per frame it took.
const measured = async (page, cpu, seconds, fill) => {
  const before = await cpu();
  const figures = await measureFrames(page, seconds, fill);
  const after = await cpu();
  const frames = Math.max(1, figures.frames);
  const perFrame = (s) => Math.round((s * 1000 * 100) / frames) / 100;
  figures.cpuMsPerFrame = Object.fromEntries(Object.entries(after).map(([kind, s]) => [kind, perFrame(s - (before[kind] ?? 0))]));
  figures.cpuMsPerFrame.all = perFrame(Object.entries(after).reduce((sum, [kind, s]) => sum + s - (before[kind] ?? 0), 0));
  return figures;
};

// Two seconds at the cap traced into `file`.
const traced = async (context, page, file) => {
  const cdp = await context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,v8,blink,cc,gpu,viz,disabled-by-default-devtools.timeline.frame,disabled-by-default-v8.cpu_profiler",
    transferMode: "ReportEvents",
  });
  await measureFrames(page, 2, true);
  await cdp.send("Tracing.end");
  await complete;
  writeFileSync(file, JSON.stringify({ traceEvents: events }));
};

await withChromium(async (browser) => {
  const cpu = await cpuMeter(browser);
  const context = await vendorContext(browser, { origin, key, vendorBase });
  const page = await context.newPage();
  await page.setViewportSize({ width: 1000, height: 900 });
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  await page.click("[data-tab=extras]");
  await page.waitForSelector("[data-testid=additional-features]", { timeout: 15000 });
  await page.click("[data-tool=fountain] >> visible=true");
  await page.waitForSelector("[data-testid=fountain-canvas]", { timeout: 20000 });
  await findExposed(page, "likes");
  const empty = await measured(page, cpu, 3, false);
  await page.evaluate(() => {
    for (let i = 0; i < 3; ++i) window.__exposed.likes(1000);
  });
  // The first second builds the turned sprites; the figure is the steady state.
  await measureFrames(page, 1, true);
  const full = await measured(page, cpu, 6, true);
  if (process.env.ZELTO_FOUNTAIN_TRACE) await traced(context, page, process.env.ZELTO_FOUNTAIN_TRACE);
  return { empty, full };
});
