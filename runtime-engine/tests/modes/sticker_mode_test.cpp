/*
 * Tests the sticker mode at three levels: settings parsed from a preset's JSON, the tally and
 * record helpers called directly, and games played through the runtime jobs. The game tests share
 * a fixture with one manager and a hand-driven clock; each job receives the time as an argument,
 * so nothing waits for real time. A game is configured, started, fed gifts, comments, likes or
 * ticks, and then checked through the returned events and the state's snapshot. The last tests
 * resume a round already under way, replay a recorded scenario and send a sticker job to another
 * mode.
 */
#include "runtime_engine/modes/sticker.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "mode_fixtures.hpp"
#include "modes/sticker/sticker_rules.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using namespace mode_testing;
using Types = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Settings

StickerModeConfig settings_of(Json config) {
  // Parsing takes a whole preset, so the bare config is wrapped in one whose mode is set to
  // sticker.
  RuntimePresetSnapshot preset;
  preset.mode = GameMode::sticker;
  preset.config = std::move(config);
  return parse_sticker_mode_settings(preset);
}

// Text is trimmed and parsed as a decimal, then rounded: " 12.4 " gives 12 and 0.5 gives 1, while
// 0.4 rounds to 0 and so falls back to the default of 300. Booleans count as 1 and 0, so true is
// kept and false falls back. Hex text is no number. 1e300 is finite and saturates at the int64
// maximum, but "1e400" exceeds what a double can hold and falls back.
TEST(StickerSettings, NumberRuleRoundsHalvesUpAndFallsBackBelowOne) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::pair<Json, std::int64_t>> rows = {
      {" 12.4 ", 12}, {0.5, 1},     {0.4, 300},    {-20, 300},    {"abc", 300},  {true, 1},
      {false, 300},   {"0x10", 300}, {"+1", 1},    {1e300, max},  {"1e400", 300}, {nullptr, 300},
  };
  for (const auto& [value, expected] : rows) {
    EXPECT_EQ(settings_of({{"countdownDuration", value}}).countdownDuration, expected) << value.dump();
  }
}

TEST(StickerSettings, ReadsTextsFlagsAndTheStickerObjectExactly) {
  // Each value probes how strictly its field is read. The layout is matched without regard to
  // case, but "Team" is not "team" and yields "timing". Flags need real booleans: the string
  // "false" leaves the countdown on and the number 1 leaves decay off. The type inside
  // "stickerMode" does not override the outer one.
  auto c = settings_of({{"sticker", "x"}, {"type", "normal"}, {"layoutPreset", "8X3"}, {"danceModel", "Team"},
                        {"countdownEnabled", "false"}, {"decayEnabled", 1}, {"stickerMode", {{"type", "scoring"}}}});
  EXPECT_EQ(c.type, "normal");  // "sticker" is not an object, so the whole config is read
  EXPECT_EQ(c.layoutPreset, "8x3");
  EXPECT_EQ(c.danceModel, "timing");
  EXPECT_TRUE(c.countdownEnabled);
  EXPECT_FALSE(c.decayEnabled);
  // Both pages exist even when the config names none, so callers can index A and B directly.
  ASSERT_EQ(c.pages.size(), 2u);
  EXPECT_EQ(c.pages[0].page, "A");
  EXPECT_EQ(c.pages[1].page, "B");

  // With no "enabled" key, a range of "none" switches the effect off; an explicit true wins over
  // that range in the last check.
  auto none = settings_of({{"backgroundEffect", {{"range", "none"}}}}).backgroundEffect;
  EXPECT_FALSE(none.enabled);
  EXPECT_EQ(none.basis, "score");
  EXPECT_EQ(none.color, "gold");
  EXPECT_TRUE(settings_of({{"backgroundEffect", {{"enabled", true}, {"range", "none"}}}}).backgroundEffect.enabled);
}

TEST(StickerSettings, SlotsAreClampedToTheLayoutAndTheFirstClaimWins) {
  // A 4x3 layout has cells 0 to 11. Index 40 clamps to 11 and claims that cell, so the second
  // slot, which asks for "11", is dropped. Index -3 clamps to 0. The fourth slot has a free cell
  // but disappears because of its source type, which leaves two slots.
  auto c = settings_of({{"layoutPreset", "4x3"},
                        {"pages",
                         {{{"page", "B"},
                           {"slots",
                            {{{"sourceType", "gameplay"}, {"slotIndex", 40}, {"label", std::string(40, 'x')}},
                             {{"sourceType", "gameplay"}, {"slotIndex", "11"}},
                             {{"sourceType", "anchor_exclusive"}, {"slotIndex", -3}, {"label", 5}},
                             {{"sourceType", "anchor_exclusive_session"}, {"slotIndex", 4}}}}}}}});
  // Page A is missing from the config, yet it keeps its place in front of B and is simply empty.
  EXPECT_TRUE(c.pages[0].slots.empty());
  ASSERT_EQ(c.pages[1].slots.size(), 2u);
  EXPECT_EQ(c.pages[1].slots[0].slotIndex, 11);
  // Labels are cut to 30 characters, and a label that is not a string becomes empty.
  EXPECT_EQ(c.pages[1].slots[0].label, std::string(30, 'x'));
  EXPECT_EQ(c.pages[1].slots[1].slotIndex, 0);
  EXPECT_EQ(c.pages[1].slots[1].label, "");

  // Team board: 9 clamps to 4 teams, 2.5 columns count as absent (2), 0 rows clamp to 1: 8 cells.
  auto team = settings_of({{"danceModel", "team"},
                           {"teamStyle", {{"teamCount", 9}, {"columnCount", 2.5}, {"rowCount", 0}}},
                           {"pages", {{{"page", "A"}, {"slots", {{{"sourceType", "gameplay"}, {"slotIndex", 99}}}}}}}});
  // The last of the 8 cells is 7, so index 99 lands there.
  EXPECT_EQ(team.pages[0].slots.at(0).slotIndex, 7);
}

TEST(StickerSettings, GameplayGiftsGetGridCellsAndCanonicalEffects) {
  Json gifts = Json::array();
  // None of these gifts asks for a cell, so each takes the next free one. The grid has nine cells,
  // 0 to 8, and the tenth gift is kept without a cell.
  for (int i = 0; i < 10; ++i) gifts.push_back({{"giftId", "g" + std::to_string(i)}});
  auto grid = settings_of({{"gameplayGifts", gifts}}).gameplayGifts;
  ASSERT_EQ(grid.size(), 10u);
  EXPECT_EQ(grid[8].gridIndex, 8);
  EXPECT_FALSE(grid[9].gridIndex);

  // The gifts cover one rule each: a URL that needs trimming and case folding, a clash over cell 3
  // with a zero-padded effect number, an id that disagrees with its URL, an id out of range, a
  // bare file name without a scheme, an empty gift id and a boolean duration.
  auto c = settings_of(
      {{"gameplayGifts",
        {{{"giftId", "a"}, {"gridIndex", 3}, {"effectImageUrl", "  HTTP://x.test/WIDGET_STICKERDANCE_GAME_EFFECT_3.PNG "}},
         {{"giftId", "b"}, {"gridIndex", 3}, {"effectImageUrl", "https://x/widget_stickerdance_game_effect_03.png"}},
         {{"giftId", "c"}, {"effectId", 3.0}, {"effectImageUrl", "https://x/widget_stickerdance_game_effect_7.png"}},
         {{"giftId", "d"}, {"effectId", 15}, {"durationSeconds", 1500}},
         {{"giftId", "e"}, {"effectId", 0}, {"durationSeconds", "7.5"}, {"effectImageUrl", "widget_stickerdance_game_effect_2.png"}},
         {{"giftId", ""}},
         {{"giftId", "f"}, {"durationSeconds", true}}}}})
                .gameplayGifts;
  // Seven entries go in and six come out, because the gift with the empty id is dropped.
  ASSERT_EQ(c.size(), 6u);
  // The address is rebuilt from the recognised effect number instead of being kept as typed, and
  // the number also fills the missing effectId.
  EXPECT_EQ(c[0].effectImageUrl, sticker_effect_image_url(3));
  EXPECT_EQ(c[0].effectId, 3);
  EXPECT_EQ(c[0].gridIndex, 3);
  // "03" is not accepted as effect 3, so the URL is cleared and no effect id is derived. Cell 3
  // already belongs to gift "a", so this gift moves to the first free cell, 0.
  EXPECT_EQ(c[1].effectImageUrl, "");
  EXPECT_EQ(c[1].effectId, 0);
  EXPECT_EQ(c[1].gridIndex, 0);
  // The number in the URL beats the configured id: 7 is kept, not 3.
  EXPECT_EQ(c[2].effectId, 7);
  EXPECT_EQ(c[3].effectId, 0);
  // Durations are capped at 999 seconds. Below, "7.5" rounds up to 8, and true counts as no
  // duration, unlike in the countdown rule, where it counts as 1.
  EXPECT_EQ(c[3].durationSeconds, 999);
  EXPECT_EQ(c[4].effectId, 0);
  EXPECT_EQ(c[4].durationSeconds, 8);
  EXPECT_EQ(c[5].durationSeconds, 0);
  EXPECT_EQ(sticker_effect_image_url(3),
            std::string(kStickerAssetBaseUrl) +
                "zelto-plus/group_live/images/sticker_dance/widget_stickerdance_game_effect_3.png");
}

TEST(StickerSettings, EffectKeysByNameThenNormalisedNameThenGiftId) {
  // The name is tried before the gift id. A different case or stray punctuation still finds the
  // key, the id decides when the name is unknown, and there is no key when both are unknown.
  EXPECT_EQ(lookup_effect_key("Love You", ""), "love_you_so_much");
  EXPECT_EQ(lookup_effect_key(" love you! ", ""), "love_you_so_much");
  EXPECT_EQ(lookup_effect_key("Nothing like it", "5655"), "rose");
  EXPECT_FALSE(lookup_effect_key("Nothing", "1"));
  // Apostrophes vanish without leaving a gap, a run of spaces becomes one underscore and the
  // closing mark is dropped.
  EXPECT_EQ(normalize_effect_name("You\u2019re  awesome!"), "youre_awesome");
  EXPECT_EQ(normalize_effect_name("Heart Me"), "heart_me");
}

// ---------------------------------------------------------------------------
// Tallies

StickerGiftDetail bound_detail(std::string anchorId, std::string bindType, std::string sourceType,
                               std::int64_t quantity, std::int64_t total) {
  // Viewer and gift are fixed so that a test varies just the binding and the amounts. The total is
  // passed in as given and is not worked out from the quantity.
  StickerGiftDetail d;
  d.detail.userId = "u1";
  d.detail.userName = "Uma";
  d.detail.giftId = "g1";
  d.detail.giftName = "Gift";
  d.detail.quantity = quantity;
  d.detail.totalPrice = total;
  d.bindType = std::move(bindType);
  d.sourceType = std::move(sourceType);
  d.anchorId = std::move(anchorId);
  return d;
}

TEST(StickerTallies, WithdrawingAShareUndoesItAndEmptiedEntriesDisappear) {
  StickerTallies tallies;
  add_sticker_gift_totals(tallies, bound_detail("a1", "manual", "unassigned", 2, 20), std::string(" "), 5);
  // This reference is read again after the withdrawal, so the anchor's own entry has to stay in
  // the table at zero; the emptied entries are those nested below it.
  const StickerAnchorTally& anchor = *tallies.anchors.find("a1");
  EXPECT_EQ(anchor.gift_score, 20);
  EXPECT_EQ(anchor.supporters.size(), 1u);
  EXPECT_EQ(anchor.other_gifts.size(), 1u);
  EXPECT_EQ(anchor.last_gift_at, 5);
  EXPECT_FALSE(tallies.users.find("u1")->sender_tiktok_id);  // a blank sender id changes nothing

  // The share repeats the quantity, total, anchor and binding booked above. Since a withdrawal
  // subtracts exactly these figures, 20 - 20 reaches 0 just when both sides agree.
  StickerBoundGift share{"u1", "g1", "Gift", std::nullopt, "manual", "unassigned", 2, 20, "a1", std::nullopt};
  adjust_sticker_binding_count(tallies, share, -1);
  EXPECT_EQ(anchor.gift_score, 0);
  EXPECT_EQ(anchor.gift_count, 0);
  EXPECT_TRUE(anchor.supporters.empty());
  EXPECT_TRUE(anchor.other_gifts.empty());
  EXPECT_TRUE(tallies.users.find("u1")->anchors.empty());
  EXPECT_EQ(tallies.users.find("u1")->score, 20);  // the viewer's own totals stay
  // The same call with +1 books the share again, including the supporter entry that had been
  // removed.
  adjust_sticker_binding_count(tallies, share, 1);
  EXPECT_EQ(anchor.gift_score, 20);
  EXPECT_EQ(anchor.supporters.size(), 1u);

  // Bind type "none" touches no anchor figure, but an exclusive gift names the last gift.
  StickerTallies other;
  add_sticker_gift_totals(other, bound_detail("a2", "none", "anchor_exclusive", 1, 10), std::nullopt, 7);
  EXPECT_EQ(other.anchors.find("a2")->gift_score, 0);
  EXPECT_EQ(other.anchors.find("a2")->last_gift.giftId, "g1");
  // The time 7 was passed in, but naming the last gift does not stamp it; the time stays 0 without
  // a bound gift.
  EXPECT_EQ(other.anchors.find("a2")->last_gift_at, 0);
  // The session total counts the gift although no anchor was credited.
  EXPECT_EQ(other.total_diamonds, 10);
}

TEST(StickerTallies, TrimDropsTheOldBlockBeforeShiftingTheOpenPositions) {
  StickerGiftRecords records;
  // One record over the limit sets off the trim, which removes a whole block from the front. The
  // open positions must then point at the same records: with a block of 5000, position 4999 goes,
  // 5000 becomes 0, 9999 becomes 4999 and 50000 becomes 45000. The positions are unsigned, so
  // shifting 10 before dropping it would wrap to a huge index.
  records.records.resize(kStickerGiftRecordLimit + 1);
  records.index.insert_or_assign("old", {10, 4999});
  records.index.insert_or_assign("mixed", {4999, 5000, 9999});
  records.index.insert_or_assign("new", {50000});
  trim_gift_records(records);
  EXPECT_EQ(records.records.size(), kStickerGiftRecordLimit + 1 - kStickerGiftRecordTrim);
  EXPECT_FALSE(records.index.contains("old"));
  EXPECT_EQ(*records.index.find("mixed"), (std::vector<std::size_t>{0, 4999}));
  EXPECT_EQ(*records.index.find("new"), (std::vector<std::size_t>{45000}));
}

// ---------------------------------------------------------------------------
// A sticker game through the manager

Json anchors_with_gifts() {
  // Three anchors with an exclusive gift each; the board below has slots for a1 and a2 alone, so
  // a3 serves as the anchor off the board.
  return Json::array({{{"id", "a1"}, {"name", "Anna"}, {"exclusiveGiftId", "7934"}, {"exclusiveGiftName", "Heart Me"}},
                      {{"id", "a2"}, {"name", "Bea"}, {"exclusiveGiftId", "5487"}},
                      {{"id", "a3"}, {"name", "Cleo"}, {"exclusiveGiftId", "6064"}}});
}

Json board_config(Json extra = Json::object()) {
  Json sticker = {{"countdownDuration", 60},
                  {"pages",
                   {{{"page", "A"},
                     {"slots",
                      {{{"sourceType", "anchor_exclusive"}, {"slotIndex", 0}, {"anchorId", "a1"}},
                       {{"sourceType", "anchor_exclusive"}, {"slotIndex", 1}, {"anchorId", "a2"}},
                       {{"sourceType", "gameplay"}, {"slotIndex", 2}, {"gameplayGiftId", "g9"}}}}}}},
                  {"gameplayGifts", {{{"giftId", "g9"}, {"giftName", "Dance"}, {"durationSeconds", 10}}}}};
  // An extra key replaces the whole value of that setting and is not merged into it, so a test
  // that passes "pages" must give the full list.
  for (auto& [key, value] : extra.items()) sticker[key] = value;
  return {{"sticker", sticker}};
}

// The configure payload of the board: `extra` in the sticker settings, `top`
// beside them in the preset's config.
Json board_payload(Json extra = Json::object(), Json top = Json::object()) {
  Json config = board_config(std::move(extra));
  for (auto& [key, value] : top.items()) config[key] = value;
  Json payload = preset_payload("sticker", config);
  // The anchors belong to the preset itself, beside its config, not inside the sticker settings.
  payload["preset"]["anchors"] = anchors_with_gifts();
  return payload;
}

// Plays one game on a fresh manager per test. `now` is the clock given to each job, so a test
// moves time by changing it before the next call.
struct StickerGame : ::testing::Test {
  RuntimeManager manager;
  std::int64_t now = kT0;

  void setup(Json extra = Json::object(), Json top = Json::object()) {
    configure(manager, board_payload(std::move(extra), std::move(top)), now);
  }
  RuntimeJobOutput start() { return run_runtime_start_job(manager, now); }
  // Fields a test leaves out come from the shared gift fixture. The expectations rely on its
  // viewer u1, gift 5655 and unit price 10.
  RuntimeJobOutput send(const Json& fields) { return run_gift_event_job(manager, now, gift(fields)); }
  // The tick's time stays in `now`, so events sent afterwards are not dated before it.
  RuntimeJobOutput tick_at(std::int64_t at) {
    now = at;
    return run_runtime_tick_job(manager, now);
  }
  // Use this for calls that change the state. The cast result is dereferenced unchecked, so the
  // manager must already be configured with the sticker mode.
  StickerModeState& state() { return *dynamic_cast<StickerModeState*>(manager.mode.state()); }
  // Reads only: the mutable accessor would count as a change of the state.
  const StickerModeState& view() const {
    return *dynamic_cast<const StickerModeState*>(std::as_const(manager.mode).state());
  }
  const RuntimeSnapshot& snap() { return std::as_const(manager.mode).state()->snapshot(); }
  Json written_now() { return *write_runtime_snapshot(snap()); }
  // The index counts the slots listed on page A, not the board cells. The two agree on the default
  // board, which lists cells 0, 1 and 2 in order.
  const StickerSlotSnapshot& slot(std::size_t i) { return snap().sticker->pages.at(0).slots.at(i); }
};

Json combo(const char* msg, int repeat, Json sendType) {
  // One group id ties the messages into a single combo. repeatCount is the running total so far,
  // not an increment, and a sendType of 0 closes the combo while 1 keeps it open.
  return {{"msgId", msg}, {"isCombo", true}, {"groupId", "grp"}, {"repeatCount", repeat}, {"sendType", sendType}};
}

TEST_F(StickerGame, ComboCountsIncrementsOnceAndAnnouncesTheWholeCombo) {
  setup();
  start();
  std::vector<std::int64_t> deltas;
  // Running totals 1, 3, 3, 5 must be booked as increments 1, 2, 0, 2. The repeated 3 raises no
  // event, which the loop records as 0.
  for (auto [msg, repeat] : {std::pair{"m1", 1}, {"m2", 3}, {"m3", 3}, {"m4", 5}}) {
    auto out = send(combo(msg, repeat, 1));
    if (out.events.empty()) {
      deltas.push_back(0);
      continue;
    }
    ASSERT_EQ(event_types(out), std::vector<std::string>{"GIFT_SCORE_DELTA"});
    deltas.push_back(out.events[0]["quantity"].get<std::int64_t>());
  }
  EXPECT_EQ(deltas, (std::vector<std::int64_t>{1, 2, 0, 2}));
  EXPECT_TRUE(send(combo("m4", 7, 1)).events.empty()) << "a re-delivered msgId counts nothing";

  // The closing message repeats the total 5, so no score delta is left to raise. The announcement
  // carries the whole combo instead: 5 gifts at 10 make 50.
  auto closing = send(combo("m5", 5, 0));
  ASSERT_EQ(event_types(closing), std::vector<std::string>{"GIFT_RECEIVED"});
  const Json& received = closing.events[0];
  EXPECT_EQ(received["quantity"], 5);
  EXPECT_EQ(received["totalCost"], 50);
  EXPECT_EQ(received["finalizationReason"], "send_type");
  // Room, viewer, gift and group form the key, which also finds the combo in the high-water table
  // below.
  EXPECT_EQ(received["giftDetailKey"], "room-1:u1:5655:grp");
  EXPECT_EQ(received["bindType"], "NONE");
  EXPECT_EQ(received["scoreDelta"], 0);

  const auto& details = snap().sticker->currentGiftDetails;
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].detail.quantity, 5);
  EXPECT_EQ(details[0].detail.pending, false);
  EXPECT_EQ(view().gift_records.records.size(), 1u);
  EXPECT_TRUE(view().gift_records.records[0].finished);
  // The mark stays at 5: the re-delivered m4 claimed 7 but was dropped by its msgId before it
  // could raise it.
  EXPECT_EQ(manager.combo_high_water.table.find("room-1:u1:5655:grp")->highWater, 5);
  EXPECT_FALSE(manager.combo_high_water.failed);

  // Gone after 30 s idle: a later closing copy raises nothing and announces no empty gift.
  now += 30001;
  auto late = send(combo("m6", 5, 0));
  EXPECT_TRUE(late.events.empty());
  // A combo without a group id, or without a room, is not counted.
  Json noGroup = combo("m7", 1, 0);
  noGroup.erase("groupId");
  EXPECT_TRUE(send(noGroup).events.empty());
  // The first combo's 50 is still the total; neither the late copy nor the message without a group
  // id added to it.
  EXPECT_EQ(snap().totalDiamonds, 50);
}

TEST_F(StickerGame, ExclusiveGiftsBindTheViewerAndLaterGiftsFollow) {
  setup({{"decayEnabled", true}, {"decayDuration", 10}, {"dynamicIconEnabled", true}});
  start();
  // Gift 7934 is Anna's exclusive gift, so 2 at a price of 5 score 10 for a1 and bind viewer u1 to
  // her.
  auto out = send({{"msgId", "x1"}, {"giftId", "7934"}, {"giftName", "Heart Me"}, {"unitPrice", 5}, {"quantity", 2}});
  ASSERT_EQ(event_types(out), (std::vector<std::string>{"GIFT_SCORE_DELTA", "GIFT_RECEIVED"}));
  EXPECT_EQ(out.events[0]["giftCategory"], "TARGET_GIFT");
  EXPECT_EQ(out.events[0]["scoreDelta"], 10);
  EXPECT_EQ(out.events[1]["anchorId"], "a1");

  // A plain gift of the same viewer follows the binding.
  send({{"msgId", "x2"}, {"giftId", "1"}, {"giftName", "Other"}, {"unitPrice", 3}});
  const auto& lead = snap().sticker->currentAnchorLeaderboard.at(0);
  EXPECT_EQ(lead.id, "a1");
  // The bound gift adds its price of 3 to the 10. It comes from the same viewer, so there is still
  // one supporter.
  EXPECT_EQ(lead.score, 13);
  EXPECT_EQ(lead.supporterCount, 1);
  ASSERT_EQ(lead.otherGifts.size(), 1u);
  EXPECT_EQ(snap().activeAnchorId, "a1");
  EXPECT_EQ(snap().anchors[0].score, 13);

  // The slot shows the decay window, the dynamic effect and rank 1.
  EXPECT_EQ(slot(0).quantity, 2);
  EXPECT_EQ(slot(0).score, 10);
  EXPECT_EQ(slot(0).decayEndsAt, now + 10000);
  EXPECT_EQ(slot(0).dynamicAssetKey, "heart_me");
  EXPECT_EQ(slot(0).effectRank, 1);
  EXPECT_EQ(slot(1).effectRank, 0);
  EXPECT_DOUBLE_EQ(*slot(0).decayProgress, 1.0);

  // At exactly the expiry the window is gone: quantity 0, score kept.
  now += 10000;
  // No job runs here, so the projection must be refreshed by hand before the snapshot shows the
  // new time.
  state().refresh_sticker_projection(now);
  EXPECT_EQ(slot(0).quantity, 0);
  EXPECT_EQ(slot(0).score, 10);
  EXPECT_FALSE(slot(0).decayEndsAt);
  EXPECT_FALSE(slot(0).dynamicAssetKey);
}

TEST_F(StickerGame, ProjectionShowsBoardClockAndGameplayAndASecondRefreshChangesNothing) {
  // The two values beside the sticker settings are read loosely: the 3 is dropped from the id list
  // because it is not a string, and "yes" counts as true.
  setup({}, {{"autoSwitchAnchorIds", {"a2", 3}}, {"bindingsSuspended", "yes"}});
  const Json idle = written_now();
  // The active anchors follow from the exclusive slots on the board, not from the preset's list of
  // three.
  EXPECT_EQ(idle["sticker"]["activeAnchorIds"], Json({"a1", "a2"}));
  EXPECT_EQ(idle["anchors"][2]["isActive"], false);  // a3 is not on the board
  EXPECT_EQ(idle["sticker"]["bindingsSuspended"], true);
  EXPECT_EQ(idle["sticker"]["autoSwitchAnchorIds"], Json({"a2"}));
  // Before the start the clock shows the full round, with progress at 1.
  EXPECT_EQ(idle["roundClock"]["remainingSeconds"], 60);
  EXPECT_EQ(idle["progress"], 1.0);

  start();
  auto out = send({{"msgId", "g1"}, {"giftId", "g9"}, {"unitPrice", 4}, {"quantity", 3}});
  ASSERT_EQ(out.events.at(0)["giftCategory"], "GAMEPLAY_GIFT");
  EXPECT_EQ(slot(2).quantity, 3);
  EXPECT_EQ(slot(2).giftName, "Dance");
  ASSERT_TRUE(snap().sticker->activeGameplayEffect);
  // The effect runs for the configured 10 seconds once, although three gifts were sent.
  EXPECT_EQ(snap().sticker->activeGameplayEffect->endsAt, now + 10000);
  EXPECT_EQ(snap().sticker->gameplayGifts.at(0).endsAt, now + 10000);
  EXPECT_EQ(snap().roundClock.endsAt, now + 60000);

  now += 2500;
  state().refresh_sticker_projection(now);
  // The second refresh at the same time must write the same bytes, so a projection cannot add up
  // or reorder anything on repetition.
  const Json once = written_now();
  state().refresh_sticker_projection(now);
  EXPECT_EQ(written_now().dump(), once.dump());
  // After 2.5 of 60 seconds 57.5 remain, which is shown as 58.
  EXPECT_EQ(once["roundClock"]["remainingSeconds"], 58);
}

TEST_F(StickerGame, TickClosesIdleCombosAfterThirtySecondsAndEndsOnTimeout) {
  setup();
  start();
  const std::int64_t t = now;
  send(combo("c1", 2, 1));
  ASSERT_TRUE(view().pending_gifts.find("room-1:u1:5655:grp"));
  // The idle limit is exclusive: a combo quiet for exactly 30000 ms stays open, and one more
  // millisecond closes it.
  EXPECT_TRUE(tick_at(t + 30000).events.empty());
  auto closed = tick_at(t + 30001);
  ASSERT_EQ(event_types(closed), std::vector<std::string>{"GIFT_RECEIVED"});
  EXPECT_EQ(closed.events[0]["finalizationReason"], "timeout");
  EXPECT_EQ(closed.events[0]["quantity"], 2);
  EXPECT_EQ(snap().sticker->currentGiftDetails.at(0).detail.pending, false);

  // The round's own limit is inclusive, so a tick at exactly 60000 ms ends it.
  auto ended = tick_at(t + 60000);
  ASSERT_EQ(event_types(ended), std::vector<std::string>{"ROUND_END"});
  EXPECT_EQ(ended.events[0]["reason"], "timeout");
  // The vote total is left out of the event because voting is not enabled in this game.
  EXPECT_FALSE(ended.events[0].contains("interactiveVoteTotal"));
  EXPECT_EQ(snap().roundStatus, RuntimeRoundStatus::ended);
  ASSERT_EQ(snap().sticker->roundRecords.size(), 1u);
  // A record's id joins the round number and the end time, and its total is the combo's 2 gifts at
  // 10.
  EXPECT_EQ(snap().sticker->roundRecords[0].id, "1-" + std::to_string(t + 60000));
  EXPECT_EQ(snap().sticker->roundRecords[0].totalDiamonds, 20);
}

TEST_F(StickerGame, AutoPauseOnceThenTheNextExpiryEnds) {
  setup({{"autoPauseOnTimeout", true}, {"interactiveVote", {{"enabled", true}}}});
  start();
  const std::int64_t t = now;
  auto paused = tick_at(t + 60000);
  ASSERT_EQ(event_types(paused), std::vector<std::string>{"ROUND_PAUSED"});
  EXPECT_EQ(snap().roundStatus, RuntimeRoundStatus::paused);
  EXPECT_EQ(snap().countdown, 0);
  // While paused at zero, comments add no votes.
  EXPECT_TRUE(run_comment_event_job(manager, now, comment("v1", "k1", "Anna!")).events.empty());

  auto resumed = run_runtime_start_job(manager, now);
  ASSERT_EQ(event_types(resumed), std::vector<std::string>{"ROUND_RESUMED"});
  // The single pause is used up and the countdown is still at zero, so the next tick ends the
  // round instead of pausing again.
  auto ended = tick_at(now + 1000);
  ASSERT_EQ(event_types(ended), std::vector<std::string>{"ROUND_END"});
  // With voting enabled the total is reported even when it is 0.
  EXPECT_EQ(ended.events[0]["interactiveVoteTotal"], 0);
}

TEST_F(StickerGame, EndNextRoundAndStartKeepTheSessionAndResetTheRound) {
  setup({{"interactiveVote", {{"enabled", true}, {"likesPerVote", 50}}}});
  start();
  // Two viewers leave combos open, so the end of the round has to close both before it can report.
  send(combo("c1", 1, 1));
  send({{"msgId", "c2"}, {"userId", "u2"}, {"isCombo", true}, {"groupId", "g"}, {"repeatCount", 2}, {"sendType", 1}});
  // A comment names Bea; the viewer's likes then count for her.
  auto voted = run_comment_event_job(manager, now, comment("v1", "k1", "go bea"));
  ASSERT_EQ(event_types(voted), std::vector<std::string>{"STICKER_INTERACTION_VOTE"});
  run_like_event_job(manager, now, like("v1", "l1", 100));
  EXPECT_EQ(snap().sticker->currentRoundAnchorLeaderboard.at(0).id, "a2");
  // 100 likes at 50 per vote make 2 votes.
  EXPECT_EQ(snap().sticker->currentRoundAnchorLeaderboard.at(0).likeVotes, 2);

  EXPECT_TRUE(run_runtime_next_round_job(manager, now).events.empty()) << "next round only after an end";
  auto ended = run_runtime_end_job(manager, now);
  // The open combos are announced before the round's end, the viewer who started first leading.
  // The vote total of 3 below is one comment vote plus the two from likes.
  ASSERT_EQ(event_types(ended), (std::vector<std::string>{"GIFT_RECEIVED", "GIFT_RECEIVED", "ROUND_END"}));
  EXPECT_EQ(ended.events[0]["userId"], "u1");
  EXPECT_EQ(ended.events[2]["interactiveVoteTotal"], 3);
  for (const auto& d : snap().sticker->currentGiftDetails) EXPECT_EQ(d.detail.pending, false);

  run_runtime_next_round_job(manager, now);
  EXPECT_EQ(snap().currentRound, 2);
  EXPECT_EQ(snap().roundStatus, RuntimeRoundStatus::idle);
  // The round's gift list is cleared while the session's list keeps both gifts, and the session
  // total stays at 1 + 2 gifts at 10, which is 30.
  EXPECT_TRUE(snap().sticker->currentRoundGiftDetails.empty());
  EXPECT_EQ(snap().sticker->currentGiftDetails.size(), 2u);
  EXPECT_EQ(snap().totalDiamonds, 30);

  start();
  // Starting a round counts it for each anchor on the board, so a1 reaches 2 here.
  EXPECT_EQ(snap().anchors[0].roundCount, 2);
  EXPECT_EQ(snap().anchors[2].roundCount, 0);  // off the board
}

TEST_F(StickerGame, RefreshNeverTakesTheRoundNumberBack) {
  setup();
  start();
  run_runtime_end_job(manager, now);
  run_runtime_next_round_job(manager, now);
  // This end arrives while round 2 is still idle; the number must nevertheless come to 3 after the
  // next start, end and advance.
  run_runtime_end_job(manager, now);
  run_runtime_start_job(manager, now);
  run_runtime_end_job(manager, now);
  run_runtime_next_round_job(manager, now);
  ASSERT_EQ(snap().currentRound, 3);

  RuntimeRefreshPresetContextPayload payload;
  EXPECT_TRUE(run_runtime_refresh_preset_context_job(manager, now, payload).success());
  EXPECT_EQ(snap().currentRound, 3);
  // A refresh may raise the round number but not lower it: no value and "2" both leave 3, while 7
  // is taken over.
  payload.currentRound = "2";
  run_runtime_refresh_preset_context_job(manager, now, payload);
  EXPECT_EQ(snap().currentRound, 3);
  payload.currentRound = 7;
  run_runtime_refresh_preset_context_job(manager, now, payload);
  EXPECT_EQ(snap().currentRound, 7);
}

TEST_F(StickerGame, UserListsKeptInPlaceMatchAFullRebuild) {
  setup();
  start();
  const char* names[] = {"Zoe", "安娜", "adam", "Bob", "阿明"};
  for (int i = 0; i < 60; ++i) {
    // Multiplying by 7 modulo 13 visits all 13 viewers, and each viewer's name changes from one
    // gift to the next. Prices of 0, 5 and 10 bring in free gifts and equal scores, the cases in
    // which a list updated in place could drift from a sorted rebuild.
    const int user = (i * 7) % 13;
    send({{"msgId", "m" + std::to_string(i)}, {"userId", "u" + std::to_string(user)},
          {"nickname", names[(i + user) % 5]}, {"unitPrice", (i % 3) * 5}, {"quantity", 1 + i % 2},
          {"giftId", i % 4 == 0 ? "7934" : "1"}});
  }
  const Json kept = written_now();
  // Marking the users as changed makes the next refresh rebuild the lists; without it the
  // comparison would set the kept lists against themselves.
  state().mark_users_changed();
  state().refresh_sticker_projection(now);
  const Json rebuilt = written_now();
  EXPECT_EQ(kept["sticker"]["currentUserContributions"].dump(), rebuilt["sticker"]["currentUserContributions"].dump());
  EXPECT_EQ(kept["sticker"]["currentRoundUserContributions"].dump(),
            rebuilt["sticker"]["currentRoundUserContributions"].dump());
  EXPECT_EQ(kept["userRanking"].dump(), rebuilt["userRanking"].dump());
  EXPECT_EQ(kept["userRanking"].size(), 13u);
}

// ---------------------------------------------------------------------------
// Manual assignment

struct StickerAssignment : StickerGame {
  // Each test starts with three gifts, named by their msgId: p1 is finished, unbound and worth 20;
  // p2 is worth 10 for a1; "open" is a running combo of the same viewer as p1.
  void SetUp() override {
    setup();
    start();
    send({{"msgId", "p1"}, {"unitPrice", 10}, {"quantity", 2}});  // unassigned
    send({{"msgId", "p2"}, {"userId", "u2"}, {"giftId", "7934"}});  // exclusive of a1
    send(combo("open", 1, 1));                                      // still running
  }
  RuntimeJobOutput assign(Json payload) {
    // The flag starts as true so that a job which leaves it untouched shows up in the test that
    // expects false.
    bool unmatched = true;
    auto out = run_runtime_assign_sticker_gift_job(manager, now, payload, unmatched);
    last_unmatched = unmatched;
    return out;
  }
  bool last_unmatched = false;
};

TEST_F(StickerAssignment, RefusalsLeaveTheSnapshotByteIdentical) {
  const std::string before = written_now().dump();
  // The refused cases are a gift bound by its exclusive anchor, a combo still running, an anchor
  // off the board, an unknown anchor and an unbind of a gift that has no binding. The last row
  // fails earlier, while the payload is read, and so has its own message.
  const std::vector<std::pair<Json, std::string>> rows = {
      {{{"giftDetailId", "p2"}, {"anchorId", "a2"}, {"scope", "single"}}, "Sticker gift assignment failed"},
      {{{"giftDetailId", "open"}, {"anchorId", "a2"}, {"scope", "single"}}, "Sticker gift assignment failed"},
      {{{"giftDetailId", "p1"}, {"anchorId", "a3"}, {"scope", "single"}}, "Sticker gift assignment failed"},
      {{{"giftDetailId", "p1"}, {"anchorId", "zz"}, {"scope", "user_follow"}}, "Sticker gift assignment failed"},
      {{{"giftDetailId", "p1"}, {"anchorId", ""}, {"scope", "unbind"}}, "Sticker gift assignment failed"},
      {{{"giftDetailId", "p1"}, {"anchorId", "a1"}}, "invalid assign_sticker_gift payload: missing field `scope`"},
  };
  for (const auto& [payload, error] : rows) {
    auto out = assign(payload);
    EXPECT_EQ(out.error, error) << payload.dump();
    EXPECT_FALSE(out.snapshot);
    EXPECT_EQ(written_now().dump(), before) << payload.dump();
  }
}

TEST_F(StickerAssignment, ScopesMoveTalliesAndFollowTheViewer) {
  // This scope moves p1 and also binds the viewer, so later gifts go to a2 too.
  auto moved = assign({{"giftDetailId", "p1"}, {"anchorId", "a2"}, {"scope", "user_follow"}});
  ASSERT_TRUE(moved.success()) << moved.error.value_or("");
  EXPECT_FALSE(last_unmatched);
  const auto* a2 = view().session_tallies.anchors.find("a2");
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->gift_score, 20);
  EXPECT_EQ(snap().sticker->currentGiftDetails.back().anchorId, "a2");
  EXPECT_EQ(snap().sticker->currentGiftDetails.back().bindType, "manual");
  // The viewer's next gift follows a2.
  auto next = send({{"msgId", "p3"}, {"giftId", "1"}, {"unitPrice", 1}});
  EXPECT_EQ(next.events.at(0)["anchorId"], "a2");

  // Moving back by "single", then unbinding, only subtracts.
  ASSERT_TRUE(assign({{"giftDetailId", "p1"}, {"anchorId", "a1"}, {"scope", "single"}}).success());
  // p3 had raised a2 to 21; taking p1 back leaves 1, and a1 grows from 10 to 30.
  EXPECT_EQ(view().session_tallies.anchors.find("a2")->gift_score, 1);
  EXPECT_EQ(view().session_tallies.anchors.find("a1")->gift_score, 30);
  ASSERT_TRUE(assign({{"giftDetailId", "p1"}, {"anchorId", ""}, {"scope", "unbind"}}).success());
  // 30 - 20 leaves the 10 of p2, whose exclusive binding is untouched.
  EXPECT_EQ(view().session_tallies.anchors.find("a1")->gift_score, 10);

  // Nothing matched: success, flagged unmatched, nothing changed.
  const std::string before = written_now().dump();
  ASSERT_TRUE(assign({{"giftDetailId", "nope"}, {"anchorId", "a1"}, {"scope", "single"}}).success());
  EXPECT_TRUE(last_unmatched);

  // The whole session of a viewer: only finished, unbound gifts move; the open combo stays.
  auto all = assign({{"giftDetailId", "open"}, {"anchorId", "a1"}, {"scope", "user_all_current_session"}});
  ASSERT_TRUE(all.success());
  EXPECT_EQ(view().session_tallies.anchors.find("a1")->gift_score, 30);
  EXPECT_NE(written_now().dump(), before);
}

// After a restart the vendor's running round plays on from its start with
// what it booked to each board anchor, in the round's and the session's
// anchor scores; the gifts behind the sums are not known, so the viewers and
// the slots start empty.
TEST(StickerModeCommands, ResumedRoundKeepsTheVendorsStartAndBookedScores) {
  const Json ranks = {{{"id", "a1"}, {"score", 130}, {"giftScore", 130}, {"rank", 1}},
                      {{"id", "a2"}, {"score", 40}, {"giftScore", 40}, {"rank", 2}},
                      {{"id", "a3"}, {"score", 0}, {"rank", 3}}};
  const Json anchors = {{{"id", "a1"}, {"score", 130}, {"roundScore", 130}, {"isActive", true}, {"roundCount", 1}},
                        {{"id", "a2"}, {"score", 40}, {"roundScore", 40}, {"isActive", true}},
                        {{"id", "a3"}, {"score", 0}, {"isActive", false}, {"roundCount", 0}}};
  // Each row gives the round's age, whether it pauses at zero, the events and the part of the
  // snapshot to compare. At 40 s of 60 there are 20 s left. At 61 s the round starts and ends in
  // the same job, and the record's end is the time of the resume, not the missed 60 s mark. An age
  // of exactly 60 s already counts as over.
  const ResumedRoundCase rows[] = {
      {"40 s into a 60 s round", 40000, false, {"ROUND_START"},
       {{"roundStatus", "running"}, {"countdown", 20},
        {"roundClock", {{"remainingSeconds", 20}, {"endsAt", kT0 + 20000}}},
        {"anchors", anchors}, {"activeAnchorId", "a1"},
        {"sticker", {{"currentAnchorLeaderboard", ranks}, {"currentRoundAnchorLeaderboard", ranks},
                     {"currentRoundUserContributions", Json::array()}, {"roundRecords", Json::array()}}}}},
      {"its time is over", 61000, false, {"ROUND_START", "ROUND_END"},
       {{"roundStatus", "ended"}, {"countdown", 0}, {"anchors", anchors},
        {"sticker", {{"currentAnchorLeaderboard", ranks},
                     {"roundRecords", {{{"roundNumber", 1}, {"startedAt", kT0 - 61000}, {"endedAt", kT0},
                                        {"totalDiamonds", 170}, {"anchorLeaderboard", ranks}}}}}}}},
      {"its time is over, pausing at zero", 60000, true, {"ROUND_START", "ROUND_PAUSED"},
       {{"roundStatus", "paused"}, {"countdown", 0}, {"anchors", anchors},
        {"sticker", {{"currentRoundAnchorLeaderboard", ranks}, {"roundRecords", Json::array()}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RuntimeManager manager;
    // Configuring 90 s earlier puts the setup before the round's start in each row.
    configure(manager, board_payload({{"autoPauseOnTimeout", row.autoPause}}), kT0 - 90000);
    // a3 is off the board: the runtime never books a gift to it.
    const StartedRoundArgs round{kT0 - row.startedAgoMs,
                                 {{"a1", 130}, {"a2", 40}, {"a3", 9}, {"nobody", 7}, {"a1", -3}, {"a2", 0}}};
    auto out = run_runtime_resume_round_job(manager, kT0, round);
    ASSERT_TRUE(out.success()) << out.error.value_or("");
    EXPECT_EQ(event_types(out), row.events);
    EXPECT_EQ(mismatch(row.expected, written(out)), "");
    // 130 + 40 make 170: the 9 for a3, the unknown anchor and the entries of -3 and 0 add nothing.
    EXPECT_EQ(written(out)["totalDiamonds"], 170);
  }

  // A new gift counts on top, and a second resume is a plain start (nothing
  // booked twice); the session keeps the booked score into the next round.
  const auto a1_first = [](Json a1) { return Json::array({std::move(a1), {{"id", "a2"}}, {{"id", "a3"}}}); };
  RuntimeManager manager;
  configure(manager, board_payload());
  run_runtime_resume_round_job(manager, kT0 + 40000, StartedRoundArgs{kT0, {{"a1", 130}}});
  auto gifted = run_gift_event_job(manager, kT0 + 41000,
                                   gift({{"msgId", "x1"}, {"giftId", "7934"}, {"unitPrice", 5}, {"quantity", 2}}));
  // The gift's 10 points come on top of the booked 130. The exclusive quantity is just the new 2,
  // since booked points carry no gifts.
  const Json lead = {{"id", "a1"}, {"score", 140}, {"giftScore", 140}, {"exclusiveGiftQuantity", 2}};
  EXPECT_EQ(mismatch({{"totalDiamonds", 140}, {"sticker", {{"currentRoundAnchorLeaderboard", a1_first(lead)}}}},
                     written(gifted)),
            "");
  auto again = run_runtime_resume_round_job(manager, kT0 + 42000, StartedRoundArgs{kT0, {{"a1", 130}}});
  EXPECT_TRUE(again.events.empty());
  EXPECT_EQ(mismatch({{"totalDiamonds", 140}, {"anchors", a1_first({{"id", "a1"}, {"score", 140}})}},
                     last_written(manager)),
            "");
  // The time runs from the vendor's start at kT0, so the round ends 60 s after that and not 60 s
  // after the resume.
  auto ended = run_runtime_tick_job(manager, kT0 + 60000);
  ASSERT_EQ(event_types(ended), (Types{"ROUND_END"}));
  run_runtime_next_round_job(manager, kT0 + 61000);
  auto next = run_runtime_start_job(manager, kT0 + 62000);
  EXPECT_EQ(mismatch({{"totalDiamonds", 140},
                      {"sticker", {{"currentAnchorLeaderboard", a1_first({{"id", "a1"}, {"score", 140}})},
                                   {"currentRoundAnchorLeaderboard", a1_first({{"id", "a1"}, {"score", 0}})},
                                   {"roundRecords", {{{"totalDiamonds", 140}}}}}}},
                     written(next)),
            "");
}

TEST(StickerModeCommands, ASessionReplaysThroughTheRuntimeJobs) {
  auto scenario = testing::load_scenario("sticker_session.json");
  // The scenario is dereferenced below, so a failed load must stop the test here.
  ASSERT_TRUE(scenario.ok()) << scenario.error();
  testing::run_scenario(*scenario, default_mode_builders());
}

TEST(StickerModeCommands, OtherModesDoNotAssignStickerGifts) {
  RuntimeManager manager;
  configure(manager, preset_payload("free", Json::object()));
  // Starts as true so that the last check proves the job clears it on this refusal; "unmatched" is
  // kept for a sticker game in which no gift fits.
  bool unmatched = true;
  auto out = run_runtime_assign_sticker_gift_job(
      manager, kT0, {{"giftDetailId", "x"}, {"anchorId", "a1"}, {"scope", "single"}}, unmatched);
  EXPECT_EQ(out.error, "Current runtime does not support sticker gift assignment");
  EXPECT_FALSE(unmatched);
}

}  // namespace
}  // namespace zelto::engine
