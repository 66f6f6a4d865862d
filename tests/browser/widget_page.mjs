// Loads a widget page in headless Chromium the way a streaming program's
// browser source does and prints what the page did as one JSON line:
//   node widget_page.mjs <page url> [screenshot.png]
// Exits 1 with the reason on stderr when the page never got a frame.
import { withChromium } from "./chromium.mjs";

const [url, screenshot] = process.argv.slice(2);
if (!url) {
  console.error("usage: node widget_page.mjs <page url> [screenshot.png]");
  process.exit(2);
}

await withChromium(async (browser) => {
  const page = await browser.newPage({ viewport: { width: 480, height: 240 } });
  const failed = [];
  const loaded = [];
  page.on("requestfailed", (r) => failed.push(r.url()));
  page.on("response", (r) => loaded.push({ url: r.url(), status: r.status() }));
  const response = await page.goto(url, { waitUntil: "load", timeout: 15000 });
  await page.waitForFunction(() => window.__widget && (window.__widget.frames.length > 0 || window.__widget.error), null, {
    timeout: 15000,
  });
  const result = await page.evaluate(() => {
    const status = document.getElementById("status");
    return {
      title: document.title,
      opened: window.__widget.opened,
      frames: window.__widget.frames,
      error: window.__widget.error,
      text: status ? status.textContent : null,
      color: status ? getComputedStyle(status).color : null,
    };
  });
  if (screenshot) await page.screenshot({ path: screenshot });
  return { status: response ? response.status() : 0, loaded, failed, ...result };
});
