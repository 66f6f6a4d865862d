import { describe, expect, it } from "vitest";
import { callGroup, subscribe } from "../../src/api/native";
import { setLocale } from "../../src/i18n";
import { isDevKey } from "../../src/shell/dev_keys";
import { activeTabToTab, tabToActiveTab } from "../../src/shell/tabs";
import { formatBytes, notesFor, progressPercent } from "../../src/shell/update_text";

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
});
