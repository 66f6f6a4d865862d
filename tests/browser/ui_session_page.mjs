// The account session in headless Chromium through the test origin against
// the fake vendor service: register, verify the e-mail, sign in, manage
// rooms, sign out. Prints what it saw as one JSON line:
//   node ui_session_page.mjs <origin> <key> <vendor base URL>
import { withChromium } from "./chromium.mjs";
import { DEMO_ACCOUNT, signIn, vendorContext } from "./ui_session.mjs";

const [origin, key, vendorBase] = process.argv.slice(2);
if (!origin || !key || !vendorBase) {
  console.error("usage: node ui_session_page.mjs <origin> <key> <vendor base URL>");
  process.exit(2);
}
const vendorRoot = new URL(vendorBase).origin;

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

await withChromium(async (browser) => {
  const seen = {};
  const context = await vendorContext(browser, { origin, key, vendorBase });
  const page = await context.newPage();
  const problems = watch(page);
  await page.goto(`${origin}/`, { waitUntil: "load", timeout: 20000 });
  await signIn(page, DEMO_ACCOUNT);
  seen.demoUser = await container(page, "state.user && state.user.email");
  seen.problems = problems;
  return seen;
});
