// The account session in headless Chromium through the test origin against
// the fake vendor service: register, verify the e-mail, manage rooms, sign
// out; then the demo account signs in and stays signed in over a reload.
// Prints what it saw as one JSON line:
//   node ui_session_page.mjs <origin> <key> <vendor base URL> [screenshot folder]
import { withChromium } from "./chromium.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";

const [origin, key, vendorBase, shots] = process.argv.slice(2);
if (!origin || !key || !vendorBase) {
  console.error("usage: node ui_session_page.mjs <origin> <key> <vendor base URL>");
  process.exit(2);
}
const vendorRoot = new URL(vendorBase).origin;
const NEW_ACCOUNT = { email: "new.host@example.test", password: "s3cret-pass" };

function watch(page) {
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e}`));
  page.on("console", (m) => {
    if (/Failed to load resource/.test(m.text())) return;
    if (m.type() === "error" || /Content Security Policy/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  return problems;
}

const container = (page, expr) =>
  page.evaluate((e) => {
    const state = document.querySelector("#app").__vue_app__.config.globalProperties.$pinia.state.value.app;
    return new Function("state", `return (${e});`).call(null, state);
  }, expr);
// Polled from here: the page's policy refuses code made from text in its
// own polling.
async function until(page, expr, limit = 15000) {
  const end = Date.now() + limit;
  for (;;) {
    if (await container(page, expr).catch(() => false)) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${expr}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The profile look-up would leave the machine; the page gets a canned one.
// The account commands are recorded as the page sends them.
function pageHooks() {
  window.__sent = [];
  let api;
  Object.defineProperty(window, "electronAPI", {
    configurable: true,
    get: () => api,
    set(value) {
      api = value;
      api.tiktokLive.resolveProfile = async (p) => ({
        success: true,
        data: { uniqueId: p.hostName, nickname: `Host ${p.hostName}`, userId: `uid-${p.hostName}`, avatarUrl: "" },
      });
      for (const method of ["updateAccessToken", "clearUserState"]) {
        const real = api.authSession[method];
        api.authSession[method] = async (...args) => {
          const answer = await real(...args);
          window.__sent.push({ method, answer });
          return answer;
        };
      }
    },
  });
}

await withChromium(async (browser) => {
  const seen = {};
  const context = await vendorContext(browser, { origin, key, vendorBase, init: pageHooks });
  const page = await context.newPage();
  const problems = watch(page);
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await page.waitForSelector("[data-testid=auth-form]", { timeout: 20000 });
  if (shots) await page.screenshot({ path: `${shots}/sign-in-dark-en.png` });

  // Validation runs before any request: a five-digit code is refused.
  await page.click("[data-testid=auth-submit]");
  seen.emptyEmail = await page.textContent("[data-testid=error-email]");

  // Registration, then the code from the fake's mailbox.
  await page.click("[data-testid=auth-to-register]");
  await page.fill("[data-testid=auth-email]", NEW_ACCOUNT.email);
  await page.fill("[data-testid=auth-password]", NEW_ACCOUNT.password);
  await page.fill("[data-testid=auth-confirm]", NEW_ACCOUNT.password + "x");
  await page.click("[data-testid=auth-submit]");
  seen.mismatch = await page.textContent("[data-testid=error-confirmPassword]");
  await page.fill("[data-testid=auth-confirm]", NEW_ACCOUNT.password);
  await page.click("[data-testid=auth-submit]");
  await page.waitForSelector("[data-testid=verify-dialog]", { timeout: 10000 });
  await page.fill("[data-testid=verify-code]", "12345");
  await page.click("[data-testid=verify-confirm]");
  seen.shortCode = await page.textContent("[data-testid=error-verificationCode]");
  const mailbox = await context.request.get(`${vendorRoot}/__fake/auth/code?email=${encodeURIComponent(NEW_ACCOUNT.email)}`);
  const code = (await mailbox.json()).data;
  await page.fill("[data-testid=verify-code]", code);
  await page.click("[data-testid=verify-confirm]");
  await page.waitForSelector("[data-testid=main-layout]", { timeout: 15000 });
  seen.user = await container(page, "({ email: state.user.email, signedIn: Boolean(state.user.accessToken) })");
  await page.waitForFunction(() => window.__sent.some((c) => c.method === "updateAccessToken"), null, { timeout: 10000 });
  seen.handedOver = await page.evaluate(() => window.__sent);
  seen.accessToken = await container(page, "state.user.accessToken");

  // No rooms yet: the dialog opens by itself. Add, edit, delete.
  await page.waitForSelector("[data-testid=room-dialog]", { timeout: 10000 });
  await page.click("[data-testid=room-add]");
  await page.fill("[data-testid=room-id-input]", "not a name");
  await page.click("[data-testid=room-save]");
  seen.badRoomId = await page.textContent("[data-testid=room-id-error]");
  await page.fill("[data-testid=room-id-input]", "https://www.tiktok.com/@New_Host");
  await page.fill("[data-testid=room-title-input]", "First title");
  if (shots) await page.screenshot({ path: `${shots}/room-edit-dark-en.png` });
  await page.click("[data-testid=room-save]");
  await until(page, "state.userRooms.length === 1 && state.currentRoom && state.currentRoom.tiktokId === 'new_host'");
  seen.added = await container(page, "({ ...state.userRooms[0] })");
  await page.waitForSelector("[data-testid=room-edit-dialog]", { state: "detached" });
  await page.click("[data-testid=room-edit]");
  await page.fill("[data-testid=room-title-input]", "Renamed");
  await page.click("[data-testid=room-save]");
  await until(page, "state.userRooms[0].title === 'Renamed' && state.currentRoom.title === 'Renamed'");
  await page.waitForSelector("[data-testid=room-edit-dialog]", { state: "detached" });
  await page.click("[data-testid=room-delete]");
  await page.click("[data-testid=room-delete-confirm]");
  await until(page, "state.userRooms.length === 0 && state.currentRoom === null");
  seen.storedApp = await page.evaluate(() => localStorage.getItem("app"));

  // Sign-out takes the token back from the native side.
  await page.keyboard.press("Escape");
  await page.waitForSelector("[data-testid=room-dialog]", { state: "detached" });
  await page.click("[data-testid=logout]");
  await page.click("[role=dialog] .primary-button");
  await page.waitForSelector("[data-testid=auth-layout]", { timeout: 10000 });
  await page.waitForFunction(() => window.__sent.some((c) => c.method === "clearUserState"), null, { timeout: 10000 });
  seen.afterSignOut = await page.evaluate(() => window.__sent);
  seen.userAfterSignOut = await container(page, "state.user");

  // The demo account signs in and stays signed in over a reload: its
  // refresh token came back from the native secret store.
  await signIn(page, DEMO_ACCOUNT);
  const before = await container(page, "state.user.accessToken");
  const refresh = await container(page, "state.user.refreshToken");
  await page.waitForFunction(
    (token) => window.electronAPI.secretStore.read({ key: "account.refresh-token" }).then((a) => String(a.value).includes(token)),
    refresh,
    { timeout: 10000, polling: 200 },
  );
  await page.reload({ waitUntil: "load" });
  await page.waitForSelector("[data-testid=main-layout]", { timeout: 20000 });
  const after = await container(page, "state.user.accessToken");
  seen.reload = { signedIn: Boolean(after), newToken: after !== before, stored: await page.evaluate(() => localStorage.getItem("app")) };
  seen.problems = problems;
  return seen;
});
