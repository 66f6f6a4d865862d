/*
 * Checks how session payloads, presets, anchors, game modes and mode settings are read from JSON,
 * by exact error text for bad input and by parsed fields for good input. Many nested faults are
 * sent in through the configure payload, because an inner error travels up unchanged and becomes
 * the error of the whole read. Structs can come as objects or as positional arrays, and unknown
 * keys are skipped. Values such as `currentRound`, `config` and `sticker` are carried as raw JSON,
 * so the tests compare them with their JSON type intact.
 */
#include "runtime_engine/model/session_payloads.hpp"

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

using nlohmann::json;

// `json::parse` throws on malformed text, so an input has to be valid JSON for the reader's own
// error to be seen.
std::string configure_error(const char* text) {
  auto r = read_runtime_configure_payload(json::parse(text));
  return r.ok() ? "<ok>" : r.error();
}

TEST(RuntimeConfigurePayload, RejectsFaultsWithReaderTexts) {
  struct Row {
    const char* input;
    const char* error;
  };
  // The number in a too-short array's text is the place of the first required element that is
  // missing, not the array's length. For `["a"]`, place 1 may be absent but place 2, the name, may
  // not, so the text says 2, the same as for `["a",null]`; `[]` stops at place 0. A mode is given
  // as text or as a map with one key whose value is null, which is why `{"pk":1}` and `{}` fail in
  // different ways. `2.0` is refused although it is a whole number, and `PK` because case counts.
  const Row rows[] = {
      {"null", "invalid type: null, expected struct RuntimeConfigurePayload"},
      {R"({"preset":{}})", "missing field `id`"},
      {R"({"preset":{"id":"p","name":"n"}})", "missing field `mode`"},
      {R"({"preset":{"id":null,"name":"n","mode":"pk"}})", "invalid type: null, expected a string"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":null}})",
       "invalid type: null, expected a sequence"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":["x"]}})",
       "invalid type: string \"x\", expected struct RuntimeAnchorConfig"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":[{"id":"a"}]}})",
       "missing field `name`"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":[[]]}})",
       "invalid length 0, expected struct RuntimeAnchorConfig with 8 elements"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":[["a"]]}})",
       "invalid length 2, expected struct RuntimeAnchorConfig with 8 elements"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":[["a",null]]}})",
       "invalid length 2, expected struct RuntimeAnchorConfig with 8 elements"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":[{"id":"a","name":"A","order":9223372036854775808}]}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","anchors":[{"id":"a","name":"A","order":2.0}]}})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"preset":{"id":"p","name":"n","mode":"PK"}})",
       "unknown variant `PK`, expected one of `free`, `pk`, `sticker`, `solo`, `multi_pk`"},
      {R"({"preset":{"id":"p","name":"n","mode":{"pk":1}}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"preset":{"id":"p","name":"n","mode":{}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"preset":{"id":"p","name":"n","mode":null}})",
       "invalid type: null, expected string or map"},
      {R"({"sessionStatus":"paused"})",
       "unknown variant `paused`, expected one of `idle`, `running`, `ended`"},
      {R"({"roomId":5})", "invalid type: integer `5`, expected a string"},
      {R"([null,null,null,null,null,null,null,null])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"preset":["p","Preset"]})",
       "invalid length 2, expected struct RuntimePresetSnapshot with 7 elements"},
      {R"({"preset":5})", "invalid type: integer `5`, expected struct RuntimePresetSnapshot"},
      // "preset" sorts before "sessionStatus": the preset's fault is reported.
      {R"({"sessionStatus":"x","preset":{}})", "missing field `id`"},
      {R"({"modeSettings":true})",
       "invalid type: boolean `true`, expected struct RuntimeModeSettings"},
  };
  for (const auto& row : rows) EXPECT_EQ(configure_error(row.input), row.error) << row.input;
}

TEST(RuntimeConfigurePayload, ReadsPresetAnchorsAndCarriesRawValues) {
  // No key is required at this level, so an object without keys equals a default-built payload.
  auto empty = read_runtime_configure_payload(json::object());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, RuntimeConfigurePayload{});
  EXPECT_TRUE(empty->currentRound.is_null());

  // `RoomId` differs from `roomId` in case and is skipped. The second anchor is an array with
  // three of its eight places, in the order id, `tiktokId`, name; the other five may be left off.
  // `modeSettings` may be null here, while its own reader refuses null.
  auto r = read_runtime_configure_payload(json::parse(R"({
      "roomId":"r","RoomId":"ignored","accessToken":"t","sessionStatus":{"running":null},
      "currentRound":"3","modeSettings":null,
      "preset":{"id":"p","name":"Preset","mode":{"pk":null},"widgetToken":null,
                "anchors":[{"id":"a","name":"A","order":-1},["b","tb","B"]],
                "config":{"pk":{"x":1}},"targetGifts":[]}})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->roomId, "r");
  EXPECT_EQ(r->sessionStatus, RuntimeSessionStatus::running);
  // Still a text: the round is not turned into a number.
  EXPECT_EQ(r->currentRound, "3");
  EXPECT_FALSE(r->modeSettings.has_value());
  // Has to stop the test on failure, because the lines below dereference the preset.
  ASSERT_TRUE(r->preset.has_value());
  EXPECT_EQ(r->preset->mode, GameMode::pk);
  ASSERT_EQ(r->preset->anchors.size(), 2u);
  EXPECT_EQ(r->preset->anchors[0].order, -1);
  EXPECT_EQ(r->preset->anchors[1].tiktokId, "tb");
  EXPECT_EQ(r->preset->config, json::parse(R"({"pk":{"x":1}})"));
  EXPECT_EQ(r->preset->targetGifts, json::array());

  // Number, text, object and null come through unchanged, so telling them apart is left to whoever
  // uses the value.
  for (const char* round : {"3", "\"3\"", "{}", "null"}) {
    auto p = read_runtime_configure_payload(json{{"currentRound", json::parse(round)}});
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->currentRound, json::parse(round));
  }
  // Three elements are enough, since the places after them may be absent. The null at place 1 is
  // accepted, and `sessionId` is place 2.
  auto positional = read_runtime_configure_payload(json::parse(R"(["r", null, "s"])"));
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->sessionId, "s");
}

TEST(RuntimeRefreshPresetContextPayload, NullIsEmptyAndOtherScalarsFail) {
  // Unlike the configure payload, this one takes a top-level null and reads it as an empty
  // payload.
  auto null_payload = read_refresh_preset_context_payload(json(nullptr));
  ASSERT_TRUE(null_payload.ok());
  EXPECT_TRUE(null_payload->currentRound.is_null());
  EXPECT_FALSE(null_payload->preset.has_value());
  EXPECT_TRUE(read_refresh_preset_context_payload(json::object()).ok());
  EXPECT_EQ(read_refresh_preset_context_payload(json(true)).error(),
            "invalid type: boolean `true`, expected struct RuntimeRefreshPresetContextPayload");
  EXPECT_EQ(read_refresh_preset_context_payload(json::parse("[null,null,null,null,null]")).error(),
            "invalid length 5, expected fewer elements in array");
  // Places 0 and 1 are the status and the round; the places after them may be left off.
  auto arr = read_refresh_preset_context_payload(json::parse(R"(["idle", 2])"));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->sessionStatus, RuntimeSessionStatus::idle);
  EXPECT_EQ(arr->currentRound, 2);
}

TEST(GameModeValue, ReadsBothFormsAndWritesText) {
  EXPECT_EQ(*read_game_mode(json("multi_pk")), GameMode::multi_pk);
  EXPECT_EQ(*read_game_mode(json{{"sticker", nullptr}}), GameMode::sticker);
  EXPECT_EQ(read_game_mode(json(nullptr)).error(), "invalid type: null, expected string or map");
  // The text form is what gets written; the one-key map above is a form for reading.
  EXPECT_EQ(write_game_mode_value(GameMode::multi_pk), json("multi_pk"));
  EXPECT_EQ(write_game_mode_value(GameMode::free), json("free"));
  // The reader returns a result that holds an optional: null is a successful read with no value,
  // whereas a null game mode is an error. The preset reader below treats null the same way as this
  // one.
  EXPECT_FALSE(read_session_status(json(nullptr))->has_value());
  EXPECT_EQ(read_session_status(json("ended"))->value(), RuntimeSessionStatus::ended);
  EXPECT_EQ(*read_runtime_preset_snapshot(json(nullptr)), std::nullopt);
  // Takes the whole list of anchors, so a single object is refused.
  EXPECT_EQ(read_runtime_anchor_config(json::object()).error(), "invalid type: map, expected a sequence");
}

std::string settings_error(const char* text) {
  auto r = read_runtime_mode_settings(json::parse(text));
  return r.ok() ? "<ok>" : r.error();
}

TEST(RuntimeModeSettings, RejectsFaultsWithReaderTexts) {
  struct Row {
    const char* input;
    const char* error;
  };
  // The top level refuses null, but a null part counts as absent. A flag must be a real boolean,
  // so 1 does not pass for true. In the arrays of five nulls the elements raise no error of their
  // own, so the length is what gets reported.
  const Row rows[] = {
      {"true", "invalid type: boolean `true`, expected struct RuntimeModeSettings"},
      {"null", "invalid type: null, expected struct RuntimeModeSettings"},
      {R"({"free":"x"})", "invalid type: string \"x\", expected struct FreeModeSettings"},
      {R"({"pk":1})", "invalid type: integer `1`, expected struct PkModeSettings"},
      {R"({"multiPk":false})", "invalid type: boolean `false`, expected struct MultiPkModeSettings"},
      {R"({"free":{"eliminatedAnchorIds":["a",null]}})", "invalid type: null, expected a string"},
      {R"({"free":{"eliminatedAnchorIds":"a"}})", "invalid type: string \"a\", expected a sequence"},
      {R"({"free":{"selectedAnchorId":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"pk":{"manualRosterOverrideRequested":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"pk":[null,null,null,null,null]})", "invalid length 5, expected fewer elements in array"},
      {R"([null,null,null,null,null])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& row : rows) EXPECT_EQ(settings_error(row.input), row.error) << row.input;
}

TEST(RuntimeModeSettings, ReadsPartsAndKeepsStickerUnread) {
  // `solo` and `userRankWidget` are not keys of these settings, and `defenderids` fits neither
  // this level nor the spelling used inside `pk`. They must leave no trace in the result.
  for (const char* empty : {"{}", "[]", R"({"solo":{},"userRankWidget":1,"defenderids":[]})"}) {
    auto r = read_runtime_mode_settings(json::parse(empty));
    ASSERT_TRUE(r.ok()) << empty;
    EXPECT_EQ(*r, RuntimeModeSettings{}) << empty;
  }
  // `defenderids` holds a number and still causes no fault, because the value of an unknown key is
  // not checked. `multiPk` comes as an array whose place 0 is the list of active ids. Repeated ids
  // are kept.
  auto r = read_runtime_mode_settings(json::parse(R"({
      "free":{"eliminatedAnchorIds":["a","a"]},
      "pk":{"defenderIds":["d"],"defenderids":5,"manualRosterOverrideRequested":null},
      "multiPk":[["x","y"]],"sticker":0})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->free->eliminatedAnchorIds, (std::vector<std::string>{"a", "a"}));
  EXPECT_FALSE(r->free->selectedAnchorId.has_value());
  EXPECT_EQ(r->pk->defenderIds, (std::vector<std::string>{"d"}));
  EXPECT_FALSE(r->pk->manualRosterOverrideRequested.has_value());
  EXPECT_EQ(r->multiPk->activeAnchorIds, (std::vector<std::string>{"x", "y"}));
  // A 0 counts as a value for `sticker`, and so do the empty array and object below.
  EXPECT_EQ(r->sticker, json(0));

  for (const char* sticker : {"[]", "{}"}) {
    auto s = read_runtime_mode_settings(json{{"sticker", json::parse(sticker)}});
    EXPECT_EQ(s->sticker, json::parse(sticker));
  }
  // Null, in contrast, reads as unset.
  EXPECT_FALSE(read_runtime_mode_settings(json{{"sticker", nullptr}, {"free", nullptr}})->sticker);
  // An empty object gives settings with nothing chosen, while null gives no settings at all;
  // callers can tell the two apart.
  EXPECT_TRUE(read_free_mode_settings(json::object())->has_value());
  EXPECT_FALSE(read_pk_mode_settings(json(nullptr))->has_value());
  EXPECT_EQ(read_multi_pk_mode_settings(json("m")).error(),
            "invalid type: string \"m\", expected struct MultiPkModeSettings");
}

}  // namespace
}  // namespace zelto::engine
