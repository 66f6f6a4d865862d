// Signing a page in through the real sign-in form against the fake vendor
// service (ui_vendor_fixture.hpp), for every page script of the interface.
//
//   const context = await vendorContext(browser, { origin, key, vendorBase });
//   const page = await context.newPage();
//   await page.goto(`${origin}/`);
//   await signIn(page, { email: "demo@zelto.test", password: "demo-pass-1" });
//
// The page's vendor requests are relayed from the browser to the fake (which
// sends no cross-origin headers and has a test certificate); every other
// request that is not the origin's own is refused.

export const DEMO_ACCOUNT = { email: "demo@zelto.test", password: "demo-pass-1" };

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "*",
  "access-control-allow-methods": "*",
  "access-control-expose-headers": "*",
};

async function bridgeFor(origin, key, label) {
  const response = await fetch(`${origin}/__zelto/bridge.js?${new URLSearchParams({ key, label })}`);
  if (response.status !== 200) throw new Error(`bridge for ${label}: HTTP ${response.status}`);
  return response.text();
}

/// Relays the vendor's routes of `context` to the fake at `vendorBase`.
export async function relayVendor(context, origin, vendorBase) {
  await context.route((url) => !url.href.startsWith(origin) && !url.href.startsWith(vendorBase), (route) => route.abort());
  await context.route(`${vendorBase}/**`, async (route) => {
    if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    try {
      const response = await route.fetch({ maxRedirects: 0 });
      await route.fulfill({ response, headers: { ...response.headers(), ...CORS } });
    } catch {
      await route.abort();
    }
  });
}

/// A browser context with the native bridge of window `label` ("main") and
/// the vendor relay; `init` (a function) runs in every page before its
/// scripts, as an init script.
export async function vendorContext(browser, { origin, key, vendorBase, label = "main", locale = "en-US", init } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, locale, ignoreHTTPSErrors: true });
  await context.addInitScript({ content: await bridgeFor(origin, key, label) });
  await context.addInitScript(() => localStorage.setItem("zelto.brandDarkThemeInit", "1"));
  if (init) await context.addInitScript(init);
  await relayVendor(context, origin, vendorBase);
  return context;
}

/// Fills the sign-in form and waits for the signed-in layout.
export async function signIn(page, { email, password }) {
  await page.waitForSelector("[data-testid=auth-form]", { timeout: 20000 });
  await page.fill("[data-testid=auth-email]", email);
  await page.fill("[data-testid=auth-password]", password);
  await page.click("[data-testid=auth-submit]");
  await page.waitForSelector("[data-testid=main-layout]", { timeout: 20000 });
}
