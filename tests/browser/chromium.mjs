// Runs a page script of this folder against Debian's headless Chromium:
// `work(browser)` answers what the pages did, printed as one JSON line; a
// failure goes to stderr and exits 1.
import { chromium } from "playwright-core";

export async function withChromium(work) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    // Chromium's sandbox cannot start as root (CI runs tests as root); any
    // other user keeps it.
    args: [...(process.getuid?.() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--disable-dev-shm-usage"],
  });
  let code = 0;
  try {
    console.log(JSON.stringify(await work(browser)));
  } catch (error) {
    console.error(String(error && error.stack ? error.stack : error));
    code = 1;
  } finally {
    await browser.close();
  }
  process.exit(code);
}
