import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it, vi } from "vitest";
import keyIndex from "../../src/i18n/key_index.json";
import { catalogue, catalogueFiles, flatten } from "../../src/i18n/catalogue";
import { i18n, setLocale, statusText, t, tc } from "../../src/i18n";
import { LANGUAGES, compactNumber, detectLanguage, formatTag, nameCollator, normalizeLanguage } from "../../src/i18n/languages";
import { chooseLanguage, shownText, shownValue } from "../../src/settings/language_choice";
import { nextDevClicks } from "../../src/settings/dev_options";
import { useAppStore } from "../../src/stores/app";

const sources = import.meta.glob("../../src/**/*.{ts,vue}", { eager: true, query: "?raw", import: "default" }) as Record<string, string>;
const trees = catalogue();
const flat = Object.fromEntries(Object.entries(trees).map(([code, tree]) => [code, flatten(tree)]));
// Distinct names: the forms of a plural message each name the count.
const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

describe("languages", () => {
  it("offers the nine codes in order", () => {
    expect(LANGUAGES.map((l) => l.code)).toEqual(["zh_CN", "en_US", "ko_KR", "ja_JP", "vi_VN", "th_TH", "es_419", "id_ID", "ru_RU"]);
  });

  it.each([
    ["zh-TW", "zh_CN"], ["ZH", "zh_CN"], ["es-MX", "es_419"], ["pt-BR", "en_US"], ["", "en_US"], ["ko-KR", "ko_KR"],
    ["ja", "ja_JP"], ["vi-VN", "vi_VN"], ["th", "th_TH"], ["id-ID", "id_ID"], ["ru-RU", "ru_RU"], ["en-GB", "en_US"],
  ])("system language %j gives %s", (system, code) => {
    expect(detectLanguage(system)).toBe(code);
  });

  it("formats with the tag of the code and with the fixed tags where they are fixed", () => {
    expect(formatTag("zh_CN")).toBe("zh-CN");
    expect(formatTag("es_419")).toBe("es-419");
    expect(normalizeLanguage("pt_BR")).toBe("en_US");
    expect(compactNumber(12_345)).toBe("12.3K");
    expect(["张三", "阿明", "王五"].sort(nameCollator().compare)).toEqual(["阿明", "王五", "张三"]);
  });
});

describe("catalogue", () => {
  it("indexes 2,341 distinct keys of one to four segments", () => {
    expect(new Set(keyIndex).size).toBe(keyIndex.length);
    expect(keyIndex).toHaveLength(2341);
    for (const key of keyIndex) expect(key.split(".").length, key).toBeLessThanOrEqual(4);
  });

  it("holds in every language only keys of the index, with the Chinese text's placeholders", () => {
    const index = new Set(keyIndex);
    const wrong: string[] = [];
    for (const [code, messages] of Object.entries(flat)) {
      for (const [key, text] of Object.entries(messages)) {
        if (!index.has(key)) wrong.push(`${code} ${key}: not indexed`);
        else if (flat.zh_CN[key] !== undefined && placeholders(text).join() !== placeholders(flat.zh_CN[key]).join())
          wrong.push(`${code} ${key}: {${placeholders(text)}} for {${placeholders(flat.zh_CN[key])}}`);
      }
    }
    expect(wrong).toEqual([]);
    expect(Object.keys(flat.en_US).sort()).toEqual(Object.keys(flat.zh_CN).sort());
  });

  // The names of the pages, navigation entries and tools as the host reads
  // them, word for word in both languages.
  it("names the pages, navigation entries and tools word for word", () => {
    const names = [
      ["dashboard", "仪表盘", "Dashboard"],
      ["operations", "操作台", "Operations"],
      ["pkMode", "攻守擂", "PK Mode"],
      ["freeMode", "自由模式", "Free Mode"],
      ["soloMode", "Solo模式", "Solo Mode"],
      ["stickerMode", "贴纸舞", "Sticker Mode"],
      ["additionalFeatures", "附加功能", "Additional Features"],
      ["widgets", "挂件", "Widgets"],
      ["reports", "数据统计", "Data Stats"],
      ["settings", "设置", "Settings"],
      ["presets", "预设", "Presets"],
      ["restyle.navHome", "首页", "Home"],
      ["restyle.navTeamSettings", "团播设置", "Team Setup"],
      ["restyle.navReports", "数据报表", "Reports"],
      ["restyle.navExtras", "附加功能", "Extras"],
      ["timer.title", "计时器", "Timer"],
      ["timer.desc", "直播间活动计时挂件", "Live room activity timer overlay"],
      ["fountain.title", "互动喷泉", "Interactive Fountain"],
      ["fountain.desc", "点赞与礼物互动特效", "Like and gift interaction effects"],
      ["labelPrinter.title", "标签打印机", "Label printer"],
      ["labelPrinter.desc", "把直播间的礼物、关注和评论，实时打印成向上滚动的纸带", "Print live gifts, follows and comments onto a paper strip that scrolls upward"],
      ["interactionGoal.title", "互动目标", "Interaction Goal"],
      ["interactionGoal.desc", "送礼、点赞、关注目标实时进度", "Live progress for gift, like and follow goals"],
      ["giftRank.title", "礼物计数器", "Gift Counter"],
      ["checkIn.title", "每日签到", "Daily Check-in"],
      ["checkIn.desc", "观众完成评论、礼物或分享后弹出签到卡。", "Show a check-in card after a comment, gift, or share."],
      ["mergeRank.title", "多团榜单合并", "Multi Team Rank"],
      ["mergeRank.desc", "把多个直播间的主播合进一张榜，挂在直播画面上一起比拼", "Merge anchors from several live rooms into one ranking and show it on stream"],
      ["luckyFans.title", "幸运粉丝", "Lucky Fans"],
      ["luckyFans.desc", "从名单中随机抽取幸运粉丝，中奖结果实时同步到挂件。", "Draw lucky fans from the list; results sync to the widget in real time."],
      ["likeBoard.title", "点赞榜", "Liker Ranking"],
      ["giftAssignment.title", "礼物分配", "Gift Assignment"],
      ["additionalFeaturesPage.profileBorder", "头像框", "Profile Border"],
      ["additionalFeaturesPage.votingTool", "投票工具", "Voting Tool"],
      ["additionalFeaturesPage.luckyDraw", "幸运游戏", "Lucky Draw"],
      ["additionalFeaturesPage.future", "未来可期", "More to Come"],
      ["additionalFeaturesPage.groupCommon", "常用", "Common"],
      ["additionalFeaturesPage.groupInteractive", "互动", "Interactive"],
      ["additionalFeaturesPage.groupData", "数据", "Data"],
      ["additionalFeaturesPage.groupAux", "辅助", "Utility"],
    ];
    const wrong = names.filter(([key, zh, en]) => flat.zh_CN[key] !== zh || flat.en_US[key] !== en).map(([key]) => `${key}: ${flat.zh_CN[key]} / ${flat.en_US[key]}`);
    expect(wrong).toEqual([]);
  });

  it("defines every key of a language in one file only", () => {
    // Two files with one key: the file read later would silently win.
    const owner = new Map<string, string>();
    const twice: string[] = [];
    for (const { code, file, tree } of catalogueFiles())
      for (const key of Object.keys(flatten(tree))) {
        const first = owner.get(`${code} ${key}`);
        if (first) twice.push(`${code} ${key}: ${first} and ${file}`);
        else owner.set(`${code} ${key}`, file);
      }
    expect(twice).toEqual([]);
  });

  it("has Chinese and English texts for every key the built pages use", () => {
    const used = new Set<string>();
    for (const source of Object.values(sources))
      for (const m of source.matchAll(/\bt\(\s*["'`]([A-Za-z][\w.]*)["'`]/g)) used.add(m[1]);
    for (const source of Object.values(sources))
      for (const m of source.matchAll(/key: "([A-Za-z][\w.]*)"/g)) used.add(m[1]);
    expect(used.size).toBeGreaterThan(60);
    for (const key of used) {
      expect(flat.zh_CN[key], `zh_CN ${key}`).toBeTypeOf("string");
      expect(flat.en_US[key], `en_US ${key}`).toBeTypeOf("string");
    }
  });

  it("shows the chosen language and English for a code outside the nine", () => {
    setLocale("ko_KR");
    expect(t("restyle.navHome")).toBe("홈");
    setLocale("zh_CN");
    expect(t("restyle.navHome")).toBe("首页");
    setLocale("ru");
    expect(t("settings")).toBe("Settings");
    setLocale("en_US");
  });

  it("fills named parameters and shows a literal bar", () => {
    setLocale("zh_CN");
    expect(t("roomSwitched", { tiktokId: "host_1" })).toBe("已切换到房间 host_1");
    expect(t("runtime.events.targetReached", { name: "Ana" })).toBe("Ana 达成目标");
    setLocale("en_US");
    expect(t("reportsPage.stats")).toBe("Gifts | Diamonds");
    expect(i18n.global.locale.value).toBe("en_US");
  });

  it.each([
    ["operationPanel.common.giftUsersValue", 1, "1 giver", "1 人送礼"],
    ["operationPanel.common.giftUsersValue", 2, "2 givers", "2 人送礼"],
    ["components.sessionArchive.giverCount", 1, "1 giver", "1 位送礼人"],
    ["components.sessionArchive.giverCount", 0, "0 givers", "0 位送礼人"],
    ["operationPanel.common.giftCount", 1, "1 gift", "1 次送礼"],
    ["operationPanel.common.giftCount", 3, "3 gifts", "3 次送礼"],
  ])("chooses the plural form of %s for %i", (key, count, en, zh) => {
    setLocale("en_US");
    expect(tc(key, count)).toBe(en);
    // The panels pass the count as a parameter: the form follows it too.
    expect(t(key, { count })).toBe(en);
    setLocale("zh_CN");
    expect(tc(key, count)).toBe(zh);
  });

  it("keeps a text per value and looks it up again in another language", () => {
    setLocale("en_US");
    const gifts = (count: unknown) => t("operationPanel.common.giftCount", { count });
    expect([gifts(1), gifts(3), gifts(1)]).toEqual(["1 gift", "3 gifts", "1 gift"]);
    expect(t("operationPanel.common.noData")).toBe("No data");
    setLocale("zh_CN");
    expect([gifts(3), gifts(1), t("operationPanel.common.noData")]).toEqual(["3 次送礼", "1 次送礼", "暂无数据"]);
    setLocale("en_US");
    expect(gifts(3)).toBe("3 gifts");
  });

  it.each([
    [{ detailKey: "runtime.status.uplinkRetryFailed", detailParams: { count: 3 } }, "连接失败，已重试 3 次", "Connection failed after 3 retries"],
    [{ detailKey: "runtime.status.producerOccupied" }, "房间已在另一台设备打开", "Room already open on another device"],
    [{ detail: "socket closed" }, "socket closed", "socket closed"],
    [{}, "连接被拒绝", "Connection rejected"],
  ])("renders native status %j", (status, zh, en) => {
    setLocale("zh_CN");
    expect(statusText(status)).toBe(zh);
    setLocale("en_US");
    expect(statusText(status)).toBe(en);
  });
});

describe("language selector", () => {
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
  });

  it("follows the system or takes one of the nine codes, ignoring others", () => {
    const store = useAppStore();
    const sync = vi.fn(async () => {});
    expect(chooseLanguage(store, "system", "pt-BR", sync)).toBe(true);
    expect(store.settings).toMatchObject({ languageAuto: true, language: "en_US" });
    expect(chooseLanguage(store, "ja_JP", "pt-BR", sync)).toBe(true);
    expect(store.settings).toMatchObject({ languageAuto: false, language: "ja_JP" });
    expect(chooseLanguage(store, "pt_BR", "pt-BR", sync)).toBe(false);
    expect(store.settings.language).toBe("ja_JP");
    // Signed out: nothing goes to the vendor.
    expect(sync).not.toHaveBeenCalled();
    store.setUser({ id: 1, accessToken: "t" });
    chooseLanguage(store, "system", "zh-HK", sync);
    expect(sync).toHaveBeenCalledWith("zh_CN");
  });

  it("shows the stored code itself when it is not one of the nine", () => {
    expect(shownValue({ languageAuto: false, language: "ru" })).toBe("ru");
    expect(shownText("ru", "Follow System")).toBe("ru");
    expect(shownText("system", "Follow System")).toBe("Follow System");
    expect(shownText("vi_VN", "Follow System")).toBe("Tiếng Việt");
  });

  it("reveals the developer options at the fifth click of the version row", () => {
    let state = { clicks: 0, revealed: false };
    for (let i = 0; i < 4; i++) state = nextDevClicks(state.clicks, state.revealed);
    expect(state.revealed).toBe(false);
    state = nextDevClicks(state.clicks, state.revealed);
    expect(state).toEqual({ clicks: 5, revealed: true });
    expect(nextDevClicks(5, true)).toEqual({ clicks: 5, revealed: true });
  });
});
