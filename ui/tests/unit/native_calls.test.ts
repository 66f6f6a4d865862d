import { describe, expect, it } from "vitest";
import { callGroup, subscribe } from "../../src/api/native";
import { setLocale, t } from "../../src/i18n";
import { isDevKey } from "../../src/shell/dev_keys";
import { activeTabToTab, tabToActiveTab } from "../../src/stores/tabs";
import { formatBytes, notesFor, progressPercent, updateCheckFailure } from "../../src/shell/update_text";

describe("native calls without the bridge", () => {
  it("answer the runtime's not-ready text in the current language, others the bridge's", async () => {
    delete (window as any).electronAPI;
    setLocale("zh_CN");
    await expect(callGroup("runtime", "getSnapshot")).resolves.toEqual({ success: false, error: "玩法服务尚未就绪，请稍后重试" });
    setLocale("en_US");
    await expect(callGroup("runtime", "end")).resolves.toEqual({
      success: false, error: "The gameplay service is not ready. Please try again shortly.",
    });
    await expect(callGroup("runtime", "syncLocalWidgetPreview", {})).resolves.toMatchObject({ success: false });
    await expect(callGroup("widget", "notifyPreview", { type: "language", language: "en_US" })).resolves.toEqual({ success: false, error: "Electron runtime bridge is not ready" });
    expect(subscribe("runtime", "onState", () => {})).toBeTypeOf("function");
  });
});

describe("navigation", () => {
  it.each([
    ["home", undefined, "operations"],
    ["reports", undefined, "reports"],
    ["extras", undefined, "additional_features"],
    ["team_settings", "multi_pk", "multi_pk"],
    ["team_settings", "unknown", "free"],
  ] as const)("tab %s with preset mode %s shows %s", (tab, mode, active) => {
    expect(tabToActiveTab(tab, mode)).toBe(active);
  });

  it.each([
    ["reports", "reports"], ["additional_features", "extras"], ["sticker", "team_settings"], ["settings", "home"], ["operations", "home"],
  ])("page %s marks tab %s", (active, tab) => {
    expect(activeTabToTab(active)).toBe(tab);
  });

  it.each([
    [{ key: "F12" }, true], [{ key: "i", ctrlKey: true, shiftKey: true }, true], [{ key: "u", metaKey: true }, true],
    [{ key: "u", ctrlKey: true, altKey: true }, true], [{ key: "c", ctrlKey: true }, false], [{ key: "i", shiftKey: true }, false],
  ])("swallows %j: %s", (e, swallowed) => {
    expect(isDevKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...e })).toBe(swallowed);
  });
});

describe("update dialog texts", () => {
  it.each([
    [512, "512 B"], [1536, "1.5 KB"], [5 * 1024 * 1024, "5.0 MB"], [3.25 * 1024 ** 3, "3.3 GB"], [undefined, "0 B"],
  ])("%s bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it("clamps and rounds the progress", () => {
    expect([progressPercent(-3), progressPercent(49.6), progressPercent(140), progressPercent("x")]).toEqual([0, 50, 100, 0]);
  });

  it("takes the status's notes, else the language's, else English, with a leading emoji as the icon", () => {
    const notes = { en_US: ["🚀 Faster start", "Fixes"], zh_CN: ["修复"] };
    expect(notesFor({ status: "available", update: { notes } }, "ko_KR")).toEqual([{ icon: "🚀", text: "Faster start" }, { icon: "•", text: "Fixes" }]);
    expect(notesFor({ status: "available", update: { notes } }, "zh_CN")).toEqual([{ icon: "•", text: "修复" }]);
    expect(notesFor({ status: "available", update: { notes, selectedNotes: ["✨ New"] } }, "zh_CN")).toEqual([{ icon: "✨", text: "New" }]);
  });

  it.each([
    ["deadline has elapsed", "en_US", "The update server did not answer in time. Try again in a moment."],
    ["update manifest request failed: Timeout was reached", "en_US", "The update server did not answer in time. Try again in a moment."],
    ["update manifest request failed: Couldn't connect to server", "en_US",
      "Could not reach the update server. Check the network connection and try again."],
    ["update manifest request failed with status: 404 Not Found", "en_US",
      "The update server is having trouble (error 404). Try again later."],
    ["the update manifest has no version", "en_US", "Could not check for updates. Please try again later."],
    [undefined, "en_US", "Could not check for updates. Please try again later."],
    ["update manifest request failed: Couldn't resolve host name", "zh_CN", "连不上更新服务器，请检查网络连接后再试"],
    ["deadline has elapsed", "zh_CN", "更新服务器没有及时响应，请稍后再试"],
    ["update manifest request failed with status: 502 Bad Gateway", "zh_CN", "更新服务器出了点问题（错误 502），请稍后再试"],
  ])("a failed check reported as %j reads in %s as the host's text", (error, language, text) => {
    setLocale(language);
    const failure = updateCheckFailure(error);
    expect(t(failure.key, failure.params ?? {})).toBe(text);
    setLocale("en_US");
  });
});
