// Loads the embedded pages from the test origin in headless Chromium, with
// the origin's page bridge run before the page's own scripts as the
// program's window runs it, and prints what the pages did as one JSON line:
//   node origin_page.mjs <origin> <key>
// Exits 1 with the reason on stderr when a page never settled.
import { withChromium } from "./chromium.mjs";

const [origin, key] = process.argv.slice(2);
if (!origin || !key) {
  console.error("usage: node origin_page.mjs <origin> <key>");
  process.exit(2);
}

async function bridgeFor(label, pageOrigin) {
  const query = new URLSearchParams({ key, label });
  if (pageOrigin) query.set("origin", pageOrigin);
  const response = await fetch(`${origin}/__zelto/bridge.js?${query}`);
  if (response.status !== 200) throw new Error(`bridge for ${label}: HTTP ${response.status}`);
  return response.text();
}

// Opens the page as window `label` at `pageOrigin` and waits until its
// script reported success or failure.
async function openAs(browser, label, pageOrigin) {
  const context = await browser.newContext();
  await context.addInitScript({ content: await bridgeFor(label, pageOrigin) });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const response = await page.goto(`${origin}/`, { waitUntil: "load", timeout: 15000 });
  await page.waitForFunction(
    () => /^(bridge ok|failed|no native bridge)/.test(document.getElementById("status")?.textContent ?? ""),
    null,
    { timeout: 15000 },
  );
  const seen = await page.evaluate(async () => {
    const missing = await fetch("/assets/missing-00000000.js");
    const route = await fetch("/reports");
    return {
      status: document.getElementById("status").textContent,
      inlineScript: document.documentElement.dataset.inlineScript ?? null,
      missingScript: missing.status,
      route: { status: route.status, type: route.headers.get("content-type"), page: (await route.text()).includes("id=\"status\"") },
    };
  });
  const result = { label, policy: response.headers()["content-security-policy"] ?? null, errors, ...seen };
  await context.close();
  return result;
}

// Emits events from the page of window "main" to itself and records, as
// each emit is answered, which events the page had received: first one at a
// time, then many at once. Texts past 8 KiB go to the page in pieces.
async function eventsAroundAnswers(browser) {
  const context = await browser.newContext();
  await context.addInitScript({ content: await bridgeFor("main") });
  const page = await context.newPage();
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 15000 });
  const result = await page.evaluate(async () => {
    const sizes = [12, 20000, 3, 9000, 60000, 1];
    const text = (i) => String.fromCharCode(97 + (i % 26)).repeat(sizes[i % sizes.length]);
    const seen = [];
    const broken = [];
    await window.__ZELTO__.listen("origin-order", (p) => {
      if (p.text !== text(p.i)) broken.push(p.i);
      seen.push(p.i);
    });
    const oneByOne = [];
    for (let i = 0; i < 12; i++) {
      await window.__ZELTO__.emit("origin-order", { i, text: text(i) });
      oneByOne.push(seen.slice());
    }
    const atOnce = await Promise.all(
      Array.from({ length: 24 }, (_, k) =>
        window.__ZELTO__.emit("origin-order", { i: 12 + k, text: text(12 + k) }).then(() => seen.includes(12 + k)),
      ),
    );
    const version = await window.__ZELTO__.invoke("get_app_version");
    return { oneByOne, atOnce, seen: seen.slice(), broken, version };
  });
  await context.close();
  return result;
}

await withChromium(async (browser) => {
  const order = await eventsAroundAnswers(browser);
  const main = await openAs(browser, "main");
  const remote = await openAs(browser, "browser-collect-1", "https://www.tiktok.com");
  const wrongKey = (await fetch(`${origin}/__zelto/bridge.js?key=x${key}&label=main`)).status;
  return { main, remote, wrongKey, order };
});
