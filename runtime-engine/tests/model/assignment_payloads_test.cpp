/*
 * Pins how the assignment and revive payloads are read from JSON and how the revive records are
 * written back. Readers accept an object with named keys or an array with the fields by position,
 * and return either the value or an error text that callers may compare literally. Missing, null
 * and present values are kept apart where the payload needs it, so most cases here differ only in
 * that. The writers are checked against exact dumps, whose keys come out sorted because
 * nlohmann::json keeps objects in key order.
 */
#include "runtime_engine/model/assignment_payloads.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "runtime_engine/model/pk_records.hpp"
#include "model/record_tables.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;

// Runs one table over three readers. The exact texts matter, so a change of wording in a reader
// shows up here.
TEST(AssignmentPayloads, RejectFaultsWithReaderTexts) {
  struct Row {
    Result<int> (*read)(const json&);
    const char* input;
    const char* error;
  };
  // The readers return different payload types, so each wrapper drops the value and keeps the
  // error. Having no captures, the lambdas convert to the one function pointer type that Row
  // holds.
  auto gift = [](const json& v) -> Result<int> {
    auto r = read_assign_runtime_gift_payload(v);
    return r.ok() ? Result<int>(0) : fail(r.error());
  };
  auto sticker = [](const json& v) -> Result<int> {
    auto r = read_assign_sticker_gift_payload(v);
    return r.ok() ? Result<int>(0) : fail(r.error());
  };
  auto revive = [](const json& v) -> Result<int> {
    auto r = read_pk_revive_prepare_payload(v);
    return r.ok() ? Result<int>(0) : fail(r.error());
  };
  // For a short array the length named is the position of the first required field that is absent,
  // not always the array's size: ["a"] passes over two optional positions and fails at index 3,
  // hence "invalid length 3". An array with too many entries reports its own size.
  // 9223372036854775808 is one more than the largest i64, so it is an invalid value, while 1.5 is
  // an invalid type. A null is refused for `delayRules`, even though leaving that key out is
  // allowed.
  const Row rows[] = {
      {gift, R"({"giftDetailId":"a","anchorId":"b"})", "missing field `scope`"},
      {gift, R"({"giftDetailId":null,"anchorId":"b","scope":"single"})",
       "invalid type: null, expected a string"},
      {gift, R"(["a"])", "invalid length 3, expected struct AssignRuntimeGiftPayload with 7 elements"},
      {gift, R"(["a",null,null,"b","single",null,null,1])",
       "invalid length 8, expected fewer elements in array"},
      {gift, R"("a")", "invalid type: string \"a\", expected struct AssignRuntimeGiftPayload"},
      {gift, R"({"giftDetailId":"a","anchorId":"b","scope":"single","giftDetailIds":[1]})",
       "invalid type: integer `1`, expected a string"},
      {sticker, R"({"giftDetailId":"a","anchorId":"b","scope":"single","scopeGifts":"x"})",
       "invalid type: string \"x\", expected a sequence"},
      {sticker, R"({"giftDetailId":"a","anchorId":"b","scope":"unbind","gift":[null,null,null,null,null,null,null,null,null]})",
       "invalid length 9, expected fewer elements in array"},
      {sticker, R"({"giftDetailId":"a","anchorId":"b","scope":"s","scopeGifts":[3]})",
       "invalid type: integer `3`, expected struct StickerGiftAssignRef"},
      {sticker, R"(["a","b"])", "invalid length 2, expected struct AssignStickerGiftPayload with 5 elements"},
      {sticker, R"(7)", "invalid type: integer `7`, expected struct AssignStickerGiftPayload"},
      {revive, R"({"targetScore":null})", "invalid type: null, expected f64"},
      {revive, R"({})", "missing field `targetScore`"},
      {revive, R"({"targetScore":1,"countdownSeconds":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {revive, R"({"targetScore":1,"countdownSeconds":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {revive, R"({"targetScore":1,"delayRules":null})", "invalid type: null, expected a sequence"},
      {revive, R"({"targetScore":1,"delayRules":[{"triggerPercent":50}]})",
       "missing field `delaySeconds`"},
      {revive, R"({"targetScore":1,"delayRules":["x"]})",
       "invalid type: string \"x\", expected struct RuntimePkReviveDelayRule"},
      {revive, R"({"targetScore":1,"delayRules":[[50]]})",
       "invalid length 1, expected struct RuntimePkReviveDelayRule with 2 elements"},
      {revive, R"([null,null])", "invalid length 2, expected struct PkRevivePreparePayload with 7 elements"},
      {revive, R"({"targetScore":"1"})", "invalid type: string \"1\", expected f64"},
      {revive, R"(false)", "invalid type: boolean `false`, expected struct PkRevivePreparePayload"},
  };
  // The input is added to each message because the rows share one assertion.
  for (const auto& row : rows) {
    auto r = row.read(json::parse(row.input));
    ASSERT_FALSE(r.ok()) << row.input;
    EXPECT_EQ(r.error(), row.error) << row.input;
  }
}

// The unknown key "note" is ignored. The array stops after "single", so its last two fields take
// their defaults, and the nulls at positions 1 and 2 count as absent; both forms therefore give
// equal payloads.
TEST(AssignRuntimeGiftPayload, ObjectAndArrayFormsReadAlike) {
  auto obj = read_assign_runtime_gift_payload(
      json::parse(R"({"giftDetailId":"a","anchorId":"b","scope":"single","note":[1]})"));
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_FALSE(obj->giftDetailIds || obj->roundRecord || obj->roundRecordId);
  // The round number is held as raw JSON, so a missing one is a JSON null and not an empty
  // optional.
  EXPECT_TRUE(obj->roundNumber.is_null());
  auto arr = read_assign_runtime_gift_payload(json::parse(R"(["a", null, null, "b", "single"])"));
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(*arr, *obj);

  auto full = read_assign_runtime_gift_payload(json::parse(
      R"({"giftDetailId":"a","anchorId":"b","scope":"user_follow","roundNumber":"3",
          "roundRecord":{"id":"pk-round-1"},"roundRecordId":null,"giftDetailIds":["c"]})"));
  ASSERT_TRUE(full.ok()) << full.error();
  // The text "3" stays text; the reader does not turn it into a number.
  EXPECT_EQ(full->roundNumber, "3");
  EXPECT_EQ(full->roundRecord, json::parse(R"({"id":"pk-round-1"})"));
  EXPECT_EQ(full->giftDetailIds, (std::vector<std::string>{"c"}));
}

// An empty object for `gift` is a present reference with nothing set, which is not the same as a
// missing one.
TEST(AssignStickerGiftPayload, ReferencesAreAllOptional) {
  auto r = read_assign_sticker_gift_payload(
      json::parse(R"({"giftDetailId":"a","anchorId":"b","scope":"single","gift":{}})"));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->gift.has_value());
  EXPECT_EQ(*r->gift, StickerGiftAssignRef{});
  EXPECT_FALSE(r->scopeGifts.has_value());

  // With every field optional, even an array with no entries is a full reference; a shorter array
  // fills the leading fields only.
  EXPECT_EQ(*read_sticker_gift_assign_ref(json::array()), StickerGiftAssignRef{});
  auto short_array = read_sticker_gift_assign_ref(json::parse(R"(["r","m"])"));
  EXPECT_EQ(short_array->messageId, "m");
  // Two layers are checked here: the read succeeds, and the optional inside it is empty. That is
  // why the list below needs two dereferences.
  EXPECT_FALSE(read_optional_sticker_gift_assign_ref(json(nullptr))->has_value());
  EXPECT_FALSE(read_sticker_gift_assign_refs(json(nullptr))->has_value());
  auto refs = read_sticker_gift_assign_refs(json::parse(R"([{"isCombo":true},{"groupId":"g"}])"));
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ((**refs)[0].isCombo, true);
  EXPECT_EQ((**refs)[1].groupId, "g");
}

// Covers both rule forms in one list and the step from a fractional target to a whole one.
TEST(PkRevivePreparePayload, ReadsRulesAndDerivesTarget) {
  auto r = read_pk_revive_prepare_payload(
      json::parse(R"({"targetScore":250,"roundId":null,"delayRules":[[50,10],{"delaySeconds":5,"triggerPercent":80}]})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->targetScore, 250.0);
  EXPECT_FALSE(r->roundId.has_value());
  // By position a rule is percent, then delay: [50,10] gives 50 and 10. In the object the keys
  // stand the other way round, yet they are matched by name, so the result is 80 and 5.
  EXPECT_EQ(r->delayRules,
            (std::vector<RuntimePkReviveDelayRule>{{50, 10}, {80, 5}}));
  EXPECT_TRUE(read_pk_revive_prepare_payload(json::parse(R"({"targetScore":1,"delayRules":[]})"))
                  ->delayRules.empty());

  // The target drops its fraction and is at least 1: 0.4 and -7 both give 1, and 250.9 gives 250.
  // A value too large for the integer type stops at its maximum, since a plain cast would be
  // undefined there.
  EXPECT_EQ(pk_revive_target_score(0.4), 1);
  EXPECT_EQ(pk_revive_target_score(250.9), 250);
  EXPECT_EQ(pk_revive_target_score(-7), 1);
  EXPECT_EQ(pk_revive_target_score(1e300), std::numeric_limits<std::int64_t>::max());
}

// Follows a round id through its three states (unset, null and text) and fixes the keys of each
// writer.
TEST(PkReviveRecords, WriteTheirKeysAndTriState) {
  const RuntimePkReviveConfig config{true, 2, 60, {}};
  EXPECT_EQ(write_pk_revive_config(config).dump(),
            R"({"countdownSeconds":60,"delayRules":[],"enabled":true,"requiredWinStreak":2})");
  EXPECT_EQ(write_pk_revive_delay_triggers({{50, 10, 1700, -5}}).dump(),
            R"([{"delaySeconds":10,"score":-5,"triggerPercent":50,"triggeredAt":1700}])");
  EXPECT_EQ(write_pk_revive_delay_rules({{50, 10}, {80, 0}}).dump(),
            R"([{"delaySeconds":10,"triggerPercent":50},{"delaySeconds":0,"triggerPercent":80}])");

  // The rule's written keys are what the prepare payload reads back.
  const RuntimePkReviveDelayRule rule{30, 15};
  // Writing and reading must agree on both key names, or a rule sent out could not be sent back.
  EXPECT_EQ(*read_pk_revive_delay_rule(write_pk_revive_delay_rule(rule)), rule);

  // No round id has been assigned yet, so its key is left out altogether, while the unset anchor
  // id is written as null.
  RuntimePkReviveRecord record;
  record.id = "pk-revive-1";
  record.configSnapshot = config;
  record.result = "failed";
  json unset = json::object();
  write_pk_revive_records_value(unset, {record});
  EXPECT_FALSE(unset.at("records")[0].contains("roundId"));
  EXPECT_TRUE(unset.at("records")[0].at("anchorId").is_null());
  EXPECT_EQ(unset.at("records")[0].size(), 11u);

  // Assigning an empty optional counts as setting the field, so the key now appears with null.
  record.roundId = std::optional<std::string>{};
  json no_id = json::object();
  write_pk_revive_records_value(no_id, {record});
  EXPECT_TRUE(no_id.at("records")[0].at("roundId").is_null());
  record.roundId = std::optional<std::string>{"pk-round-3"};
  EXPECT_EQ(json::parse(zelto::json::write(record).dump()).at("roundId"), "pk-round-3");

  // Each writer adds its own key to the same object. Empty lists are written as [], and a missing
  // round id as null.
  json state = json::object();
  write_round_id_value(state, std::nullopt);
  // The two nullopt values are the optional texts of a contribution; they leave no key behind, so
  // five keys remain in the dump.
  write_pk_revive_contributions_value(state, {{1, "u", std::nullopt, "U", std::nullopt, -3, 0}});
  write_pk_revive_config_value(state, config);
  write_pk_revive_delay_triggers_value(state, {});
  write_gift_details_value(state, {});
  write_pk_revive_records_value(state, {});
  EXPECT_EQ(state.dump(),
            R"({"configSnapshot":{"countdownSeconds":60,"delayRules":[],"enabled":true,)"
            R"("requiredWinStreak":2},"delayTriggers":[],"giftDetails":[],"records":[],)"
            R"("roundId":null,"userContributions":[{"giftCount":0,"rank":1,"score":-3,)"
            R"("userId":"u","userName":"U"}]})");
}

}  // namespace
}  // namespace zelto::engine
