import { describe, expect, it } from "vitest";
import {
  customKeywords,
  editedLikesPerVote,
  editedRankThreshold,
  editedScoreThreshold,
  normaliseElimination,
  normaliseInteractiveVote,
  normaliseLeaderboardWidget,
  normaliseUserRank,
  resolveAvatarSize,
} from "../../src/domain/sub_records";
import { committedDuration, durationFields, typedField } from "../../src/components/config/duration";
import { resolveHostedImage } from "../../src/components/config/hosted_image";
import {
  GIFT_CACHE_KEY,
  GIFT_CACHE_TTL_MS,
  cachedGiftIds,
  cachedGifts,
  checkImageFile,
  filterGifts,
  giftCacheKey,
  writeGiftCache,
} from "../../src/components/config/gift_catalogue";

describe("shared sub-records", () => {
  it.each([
    ["defaults for nothing stored", undefined, { enabled: false, text: "Danger", condition: "rank", rankThreshold: 5, scoreThreshold: 10000, dangerMarkEnabled: true }],
    ["keeps valid values, rounds thresholds", { enabled: true, text: "", condition: "score", rankThreshold: 2.6, scoreThreshold: "12.4", dangerMarkEnabled: false },
      { enabled: true, text: "", condition: "score", rankThreshold: 3, scoreThreshold: 12, dangerMarkEnabled: false }],
    ["raises thresholds to their floors and ignores wrong types", { enabled: "yes", text: 5, condition: "SCORE", rankThreshold: 0, scoreThreshold: -5 },
      { enabled: false, text: "Danger", condition: "rank", rankThreshold: 1, scoreThreshold: 0, dangerMarkEnabled: true }],
  ])("elimination line: %s", (_n, stored, expected) => {
    expect(normaliseElimination(stored, "Danger")).toEqual(expected);
  });

  it("elimination editor: rank \"0\" gives 1, score \"-5\" gives 0, non-numbers their floor", () => {
    expect([editedRankThreshold("0"), editedRankThreshold("x"), editedScoreThreshold("-5"), editedScoreThreshold("")]).toEqual([1, 1, 0, 0]);
  });

  it.each([
    ["defaults", undefined, { enabled: false, title: "Users", showUserName: true, showUserAvatar: true, showUserScore: true, displayRange: [1, 10] }],
    ["all three hidden show all; title trimmed and cut to 30", { title: `  ${"x".repeat(40)} `, showUserName: false, showUserAvatar: false, showUserScore: false, displayRange: [0, 500] },
      { enabled: false, title: "x".repeat(30), showUserName: true, showUserAvatar: true, showUserScore: true, displayRange: [1, 100] }],
    ["empty title takes the default; end not below start", { title: "  ", showUserScore: false, displayRange: [40, 20] },
      { enabled: false, title: "Users", showUserName: true, showUserAvatar: true, showUserScore: false, displayRange: [40, 40] }],
    ["non-numbers in the range take the default", { displayRange: ["a", null] },
      { enabled: false, title: "Users", showUserName: true, showUserAvatar: true, showUserScore: true, displayRange: [1, 10] }],
  ])("user-rank widget: %s", (_n, stored, expected) => {
    expect(normaliseUserRank(stored, "Users")).toEqual(expected);
  });

  it("interactive vote: defaults, clamps and the first keyword per anchor", () => {
    expect(normaliseInteractiveVote(null)).toEqual({
      enabled: false, commentsPerVote: 1, commentCooldownSeconds: 5, commentKeywordMode: "anchor_name", commentKeywords: [],
      likeEnabled: true, likesPerVote: 100, showVotes: true, bubbleEnabled: true,
    });
    const v = normaliseInteractiveVote({
      commentsPerVote: 0, commentCooldownSeconds: 4000, likesPerVote: 20, commentKeywordMode: "custom",
      commentKeywords: [{ anchorId: " a " , text: "y".repeat(35) }, { anchorId: "a", text: "second" }, { anchorId: "", text: "z" }, "bad", { anchorId: "b", text: 3 }],
    });
    expect(v).toMatchObject({ commentsPerVote: 1, commentCooldownSeconds: 3600, likesPerVote: 50, commentKeywordMode: "custom" });
    expect(v.commentKeywords).toEqual([{ anchorId: "a", text: "y".repeat(30) }, { anchorId: "b", text: "" }]);
    expect(normaliseInteractiveVote({ likesPerVote: 5000 }).likesPerVote).toBe(1000);
    expect([editedLikesPerVote("20", 100), editedLikesPerVote("5000", 100), editedLikesPerVote(" ", 300)]).toEqual([50, 1000, 300]);
    expect(customKeywords([{ anchorId: "a", text: "" }], [{ id: "a", name: "Ann" }, { id: "b", name: "Bo" }])).toEqual([
      { anchorId: "a", text: "" }, { anchorId: "b", text: "Bo" },
    ]);
  });

  it.each([
    ["large", true, "large"], ["small", undefined, "small"], ["none", undefined, "none"], ["none", true, "small"],
    ["large", false, "none"], [undefined, undefined, "small"],
  ])("avatar size %j with show flag %j is %s", (size, shown, expected) => {
    expect(resolveAvatarSize(size, shown)).toBe(expected);
  });

  it("a stored leaderboard range beyond rank 100 loads clamped to 100", () => {
    const defaults = normaliseLeaderboardWidget({}, {
      title: "Board", enabled: true, layoutDirection: "vertical", itemsPerColumn: 20, showAnchorName: true, showTotalScore: true,
      showRoundCount: true, avatarSize: "large", showAnchorAvatar: true, displayRange: [1, 48], elimination: normaliseElimination(null, "D"),
    }, "D");
    expect(normaliseLeaderboardWidget({ displayRange: [1, 500], itemsPerColumn: 40, avatarSize: "none" }, defaults, "D")).toMatchObject({
      displayRange: [1, 100], itemsPerColumn: 25, avatarSize: "none", showAnchorAvatar: false, title: "Board",
    });
  });
});

describe("DurationInput fields", () => {
  it.each([
    ["5", "7", 307], ["99", "59", 5999], ["00", "00", null], ["0", "0", null], ["1a", "00", null], ["", "30", null], ["00", "01", 1],
  ])("minutes %j and seconds %j commit %j", (m, s, expected) => {
    expect(committedDuration(m, s)).toBe(expected);
  });

  it("shows two digits, clamps typing to each field's maximum and the value to 99:59", () => {
    expect(typedField("123", 99)).toBe("99");
    expect(typedField("7x", 59)).toBe("7");
    expect(typedField("75", 59)).toBe("59");
    expect(durationFields(307.9)).toEqual({ minutes: "05", seconds: "07" });
    expect(durationFields(10_000)).toEqual({ minutes: "99", seconds: "59" });
  });
});

describe("hosted images", () => {
  const host = "https://cdn.test";
  it.each([
    ["countdown\\widget_count_3.png", "https://cdn.test/zelto-plus/group_live/images/countdown/widget_count_3.png"],
    ["../../images/pk/a.png", "https://cdn.test/zelto-plus/group_live/images/pk/a.png"],
    ["/src/images/solo/freedom_x.png", "https://cdn.test/zelto-plus/group_live/images/solo/widget_freedom_x.png"],
    ["common/icon_clock.png", "https://cdn.test/zelto-plus/group_live/images/countdown/icon_clock.png"],
    ["https://other.host/a.png", "https://other.host/a.png"],
    ["data:image/png;base64,AA", "data:image/png;base64,AA"],
    ["https://img.example.com/zelto-plus/group_live/images/pk/b.png", "https://cdn.test/zelto-plus/group_live/images/pk/b.png"],
    ["  ", ""],
  ])("%s", (ref, expected) => {
    expect(resolveHostedImage(ref, host)).toBe(expected);
  });
});

describe("gift catalogue", () => {
  const gifts = [
    { giftId: "2", giftName: "Rose Gold", giftIcon: "", diamondCost: 99 },
    { giftId: "1", giftName: "Rose", giftIcon: "", diamondCost: 1 },
    { giftId: " 2", giftName: "Duplicate", giftIcon: "", diamondCost: 5 },
    { giftId: "3", giftName: "Golden Rose", giftIcon: "", diamondCost: 500 },
    { giftId: "4", giftName: "Lion", giftIcon: "", diamondCost: 29999 },
  ];
  const collator = new Intl.Collator("en");

  it("keys by platform and trimmed unique id, tiktok when unset, none without an id", () => {
    expect([giftCacheKey("douyin", " u1 "), giftCacheKey(undefined, "u1"), giftCacheKey("tiktok", "  ")]).toEqual(["douyin:u1", "tiktok:u1", null]);
  });

  it("keeps a list for 24 hours and drops expired or malformed entries", () => {
    localStorage.clear();
    writeGiftCache("tiktok:a", gifts, 1000);
    expect(cachedGifts("tiktok:a", 1000 + GIFT_CACHE_TTL_MS - 1)).toHaveLength(5);
    expect(cachedGiftIds("tiktok:a", 2000)).toEqual(new Set(["2", "1", "3", "4"]));
    expect(cachedGifts("tiktok:a", 1000 + GIFT_CACHE_TTL_MS)).toBeNull();
    localStorage.setItem(GIFT_CACHE_KEY, JSON.stringify({ "tiktok:b": { gifts: "x", expiresAt: 9e15 }, "tiktok:c": { gifts, expiresAt: 9e15 } }));
    expect(cachedGifts("tiktok:b", 0)).toBeNull();
    expect(cachedGifts("tiktok:c", 0)).toHaveLength(5);
    localStorage.setItem(GIFT_CACHE_KEY, "{not json");
    expect(cachedGifts("tiktok:c", 0)).toBeNull();
  });

  it.each([
    ["two words match only names holding both", { search: "rose GOLD", minPrice: null, maxPrice: null }, ["2", "3"]],
    ["a quick price of 99 lists gifts of at least 99 coins", { search: "", minPrice: 99, maxPrice: null }, ["2", "3", "4"]],
    ["bounds of 0 mean none; duplicates keep the first", { search: "", minPrice: 0, maxPrice: 0 }, ["1", "2", "3", "4"]],
    ["an upper bound", { search: "", minPrice: 10, maxPrice: 500 }, ["2", "3"]],
  ])("filter: %s", (_n, filter, ids) => {
    expect(filterGifts(gifts, filter, collator).map((g) => String(g.giftId).trim())).toEqual(ids);
  });

  it.each([
    [{ name: "a.PNG", type: "", size: 10 }, null],
    [{ name: "a.jpeg", type: "", size: 2_097_152 }, null],
    [{ name: "a.png", type: "image/png", size: 3 * 1024 * 1024 }, "size"],
    [{ name: "a.gif", type: "image/png", size: 10 }, "format"],
    [{ name: "blob", type: "image/jpeg", size: 10 }, null],
    [{ name: "blob", type: "image/webp", size: 10 }, "format"],
  ])("image check of %j gives %j", (file, expected) => {
    expect(checkImageFile(file)).toBe(expected);
  });
});
