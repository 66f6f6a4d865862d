// What the page scripts that work on the Team Setup page share: the save
// indicator, the preset writes the page sends, a preset added from the rail
// with the library's anchors, and a gift picked into a slot.

export async function saveState(page, state) {
  await page.waitForSelector(`[data-testid=save-status][data-state=${state}]`, { timeout: 15000 });
}

/// Keeps the body of every preset write the page sends in `saves`, in order.
export function watchSaves(page, saves) {
  page.on("request", (r) => {
    if (r.method() === "PUT" && r.url().endsWith("/game-config")) saves.push(JSON.parse(r.postData() ?? "null"));
  });
}

/// Waits for the save whose body passes `test` (edits within the wait go
/// out as one), then for the page to say it was saved; `saves` (see
/// watchSaves) names the last writes when none matched.
export async function savedWithIn(saves, page, test, action) {
  const request = page.waitForRequest((r) => {
    if (r.method() !== "PUT" || !r.url().endsWith("/game-config")) return false;
    try {
      return test(JSON.parse(r.postData() ?? "null"));
    } catch {
      return false;
    }
  }, { timeout: 20000 }).catch((e) => {
    throw new Error(`no save matched ${test}: ${e.message}; the last writes: ${JSON.stringify(saves.slice(-2))}`);
  });
  await action();
  const response = await (await request).response();
  await saveState(page, "saved");
  return response?.status() ?? null;
}

export async function pickGift(page, slot, name) {
  await page.click(slot);
  await page.waitForSelector("[data-testid=gift-option]", { timeout: 10000 });
  await page.click(`[data-testid=gift-option]:has-text('${name}')`);
  await page.waitForSelector("[data-testid=gift-selector]", { state: "detached", timeout: 10000 });
}

/// Adds a preset of `mode` from the rail and puts the library's `anchors`
/// anchors (all of them) on it.
export async function addPreset(page, mode, root, anchors = 2) {
  await page.click("[data-testid=rail-add]");
  await page.click(`.rail-menu button[data-mode=${mode}]`);
  await page.waitForSelector(`${root} [data-testid=anchor-list]`, { timeout: 15000 });
  await page.click(`${root} [data-testid=add-all-anchors]`);
  await page.waitForFunction(([r, n]) => document.querySelectorAll(`${r} [data-testid=anchor-row]`).length === n, [root, anchors], { timeout: 10000 });
}

/// An init script that fills the gift selector's cache of room `key`
/// ("<platform>:<room>") with `gifts`, so that no catalogue is fetched.
export const giftCacheInit = (key, gifts) =>
  new Function(`localStorage.setItem("gift-selector-cache", JSON.stringify({ ${JSON.stringify(key)}: { gifts: ${JSON.stringify(gifts)}, expiresAt: Date.now() + 3600000 } }));`);
