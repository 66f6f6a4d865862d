/*
 * Feeds JSON to the round record readers and compares the parsed fields or the exact error text,
 * then writes records and reads them back. Small builders supply a valid value, and the cases
 * break it with one or two faults at a time; a row with two faults pins down which one is
 * reported. Objects keep their keys sorted, as nlohmann::json does by default, so that order
 * settles which of two bad values is met first. Round records are also given as positional arrays,
 * where the place of an element stands for its key.
 */
#include "runtime_engine/model/round_records.hpp"

#include <gtest/gtest.h>

#include "model/model_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using testing::kRemove;
using testing::required_contribution_json;
using testing::required_gift_detail_json;
using testing::with;

// Binding keys sit in the same flat object as the gift keys. This one holds the thirteen required
// gift keys plus `bindType` and leaves `position`, `anchorId` and `anchorName` out, so a case adds
// just what it needs.
json bound_gift(const char* bind_type = "manual") {
  return with(required_gift_detail_json(), "bindType", bind_type);
}

// Goes through the list reader with a one-element array, so an element of another JSON type, such
// as null or an array, can be passed too. A successful read gives "<ok>", which matches no
// expected text and shows up as an ordinary mismatch in the table.
std::string bound_error(const json& element) {
  auto r = read_bound_gift_list(json::array({element}));
  return r.ok() ? "<ok>" : r.error();
}

TEST(MultiPkGiftDetail, ReportsBindingErrorsBeforeGiftErrors) {
  struct Row {
    json element;
    const char* error;
  };
  // A missing `bindType` is reported even for an empty object, where the gift keys are absent as
  // well. In the row with `position` true and `giftId` 1 the two faults have different texts, so
  // it shows that the binding fault comes first. Between two gift faults the key order decides:
  // `quantity` sorts before `unitPrice`. 9223372036854775808 is 2^63, one above the largest i64,
  // so it is an invalid value and not an invalid type. An array is refused because this record has
  // no positional form.
  const Row rows[] = {
      {json::object(), "missing field `bindType`"},
      {with(bound_gift(), "bindType", nullptr), "invalid type: null, expected a string"},
      {with(bound_gift(), "position", 2.5), "invalid type: floating point `2.5`, expected i64"},
      {with(bound_gift(), "position", "2"), "invalid type: string \"2\", expected i64"},
      {with(bound_gift(), "position", json::parse("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(bound_gift(), "anchorName", 3), "invalid type: integer `3`, expected a string"},
      // Binding value error wins over an earlier-sorting gift error.
      {with(with(bound_gift(), "anchorId", 1), "giftId", 1),
       "invalid type: integer `1`, expected a string"},
      {with(with(bound_gift(), "position", true), "giftId", 1),
       "invalid type: boolean `true`, expected i64"},
      {with(bound_gift(), "messageId", kRemove), "missing field `messageId`"},
      {with(with(bound_gift(), "quantity", "q"), "unitPrice", "u"),
       "invalid type: string \"q\", expected i64"},
      {json::array(), "invalid type: sequence, expected struct RuntimeMultiPkGiftDetail"},
      {json(nullptr), "invalid type: null, expected struct RuntimeMultiPkGiftDetail"},
  };
  for (const auto& row : rows) EXPECT_EQ(bound_error(row.element), row.error) << row.element.dump();
}

TEST(MultiPkGiftDetail, ReadsBindingKeysBesideTheGift) {
  // `get_ref` hands over the underlying map, since this reader takes an object and not any JSON
  // value. The temporary it refers into lives until the end of this statement.
  auto plain = read_runtime_multi_pk_gift_detail(bound_gift("").get_ref<const json::object_t&>());
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->bindType, "");
  EXPECT_FALSE(plain->position || plain->anchorId || plain->anchorName);

  // Null optionals must read as unset, just like absent ones. `other` is an unknown key and is
  // skipped. `assignedAnchorId` belongs to the gift, so it must land in `detail` and leave the
  // binding's `anchorId` unset.
  json nulls = bound_gift();
  nulls["position"] = nullptr;
  nulls["anchorId"] = nullptr;
  nulls["anchorName"] = nullptr;
  nulls["other"] = json::array({1});
  nulls["assignedAnchorId"] = "gift-side";
  auto r = read_runtime_multi_pk_gift_detail(nulls.get_ref<const json::object_t&>());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->position || r->anchorId || r->anchorName);
  EXPECT_EQ(r->detail.assignedAnchorId, "gift-side");

  // A negative position is accepted: the reader checks the type and the i64 range, not the sign.
  auto bound = read_bound_gift_list(json::array({with(with(bound_gift(), "position", -1), "anchorId", "a")}));
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_EQ((*bound)[0].position, -1);
  EXPECT_EQ((*bound)[0].anchorId, "a");
}

TEST(MultiPkGiftDetail, UnassignedGiftWrittenWithNullBindingReadsBack) {
  RuntimeMultiPkGiftDetail gift;
  // Dereferenced without a check, which relies on the fixture being a complete gift.
  gift.detail = *read_runtime_gift_detail(required_gift_detail_json());
  gift.bindType = "unassigned";
  json object = json::object();
  write_multi_pk_gift_details_field(object, "currentUnassignedGiftDetails", {gift});
  const json& written = object.at("currentUnassignedGiftDetails")[0];
  // An unset `position` or `anchorId` is written as null, but an unset `anchorName` is left out.
  // That gives 13 gift keys plus `bindType`, `position` and `anchorId`, 16 in total; unset
  // optional gift keys are not written either.
  EXPECT_TRUE(written.at("position").is_null());
  EXPECT_TRUE(written.at("anchorId").is_null());
  EXPECT_FALSE(written.contains("anchorName"));
  EXPECT_EQ(written.size(), 13u + 3u);

  auto back = read_bound_gift_list(object.at("currentUnassignedGiftDetails"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ((*back)[0], gift);
}

json position_json() {
  return json{{"position", 1}, {"anchorId", "a1"}, {"label", "P1"}, {"color", "#f00"},
              {"score", 10}, {"giftDetails", json::array({bound_gift()})}};
}

// Leaves out `winnerAnchorId`, `winnerAnchorIds` and `winnerCount`, so a read of this object shows
// what the reader fills in for them. Those three and the eight keys here make up the 11 places of
// the array form.
json multi_round_json() {
  return json{{"id", "multi-pk-round-2-1700"}, {"roundNumber", 2}, {"startedAt", 1000},
              {"endedAt", 1700}, {"participantCount", 3},
              {"positions", json::array({position_json()})},
              {"unassignedGiftDetails", json::array()},
              {"contributions", json::array({required_contribution_json()})}};
}

std::string multi_error(const json& value) {
  auto r = read_runtime_multi_pk_round_record(value);
  return r.ok() ? "<ok>" : r.error();
}

TEST(MultiPkRoundRecord, ReadsDefaultsAndRejectsFaults) {
  const json base = multi_round_json();
  // Places 5 to 7 stand for `winnerAnchorId`, `winnerAnchorIds` and `winnerCount`; the last three
  // are the lists. The variants differ from this valid array in one point each: cut after eight or
  // five elements, a null in the list at place 6, or a twelfth element.
  json array11 = json::array({"id", 2, 1000, 1700, 3, nullptr, json::array(), 1, json::array(),
                              json::array(), json::array()});
  json array8 = json::array({"id", 2, 1000, 1700, 3, nullptr, json::array(), 1});
  json array5 = json::array({"id", 2, 1000, 1700, 3});
  json array11_null6 = array11;
  array11_null6[6] = nullptr;
  json array12 = array11;
  array12.push_back(0);
  struct Row {
    json value;
    const char* error;
  };
  // A list that may be absent may still not be null: `winnerAnchorIds` has a default, yet null is
  // refused. Faults inside a nested list come out with the inner struct's text and no path to it.
  // The position array of five lacks its sixth element, the gift list. `array5` stops before place
  // 5, where a null would do, so in array form a nullable element has to be there.
  const Row rows[] = {
      {json("r"), "invalid type: string \"r\", expected struct RuntimeMultiPkRoundRecord"},
      {with(base, "winnerAnchorIds", nullptr), "invalid type: null, expected a sequence"},
      {with(base, "winnerAnchorIds", json::array({"a", 1})),
       "invalid type: integer `1`, expected a string"},
      {with(base, "positions", json::array({with(position_json(), "label", kRemove)})),
       "missing field `label`"},
      {with(base, "positions", json::array({with(position_json(), "color", kRemove)})),
       "missing field `color`"},
      {with(base, "positions", json::array({"p"})),
       "invalid type: string \"p\", expected struct RuntimeMultiPkRoundPositionRecord"},
      {with(base, "positions", json::array({json::array({1, nullptr, "L", "c", 0})})),
       "invalid length 5, expected struct RuntimeMultiPkRoundPositionRecord with 6 elements"},
      {with(base, "unassignedGiftDetails", json::array({json::array()})),
       "invalid type: sequence, expected struct RuntimeMultiPkGiftDetail"},
      {with(base, "contributions", kRemove), "missing field `contributions`"},
      {array8, "invalid length 8, expected struct RuntimeMultiPkRoundRecord with 11 elements"},
      {array5, "invalid length 5, expected struct RuntimeMultiPkRoundRecord with 11 elements"},
      {array11_null6, "invalid type: null, expected a sequence"},
      {array12, "invalid length 12, expected fewer elements in array"},
  };
  for (const auto& row : rows) EXPECT_EQ(multi_error(row.value), row.error) << row.value.dump();

  // The null is read as unset. `winnerCount` falls back to 1, not 0, even though the winner list
  // is empty.
  auto r = read_runtime_multi_pk_round_record(with(base, "winnerAnchorId", nullptr));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->winnerAnchorIds.empty());
  EXPECT_EQ(r->winnerCount, 1);
  EXPECT_FALSE(r->winnerAnchorId.has_value());
  // The unchanged array must be accepted, or the rows built from it would prove nothing about
  // their single change.
  EXPECT_TRUE(read_runtime_multi_pk_round_record(array11).ok());
}

TEST(MultiPkRoundRecord, WrittenRecordCarriesDefaultsAndNullsAndReadsBack) {
  auto record = read_runtime_multi_pk_round_record(multi_round_json());
  ASSERT_TRUE(record.ok()) << record.error();
  // A position without an anchor, to cover the null `anchorId` on the way out and back.
  record->positions.push_back(RuntimeMultiPkRoundPositionRecord{2, std::nullopt, "P2", "#0f0", 0, {}});
  json part = json::object();
  write_multi_pk_round_records_field(part, {*record});
  const json& written = part.at("roundRecords")[0];
  // The input had none of the three winner keys. The writer spells out the filled-in values, so
  // the written record no longer depends on the reader's defaults.
  EXPECT_EQ(written.at("winnerAnchorIds"), json::array());
  EXPECT_EQ(written.at("winnerCount"), 1);
  EXPECT_TRUE(written.at("winnerAnchorId").is_null());
  EXPECT_TRUE(written.at("positions")[1].at("anchorId").is_null());
  auto back = read_runtime_multi_pk_round_record(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *record);

  // An empty list still writes its key, as an empty array.
  json empty = json::object();
  write_multi_pk_round_records_field(empty, {});
  EXPECT_EQ(empty.dump(), R"({"roundRecords":[]})");
}

// Holds the 14 required keys. The four optional ones, `defenderAnchorId`, `attackerAnchorId`,
// `scoringMethod` and `defenderWinStreakAtStart`, are absent; together they make the 18 places of
// the array form.
json pk_round_json() {
  return json{{"id", "pk-round-1"}, {"roundNumber", 1}, {"startedAt", 1}, {"endedAt", 2},
              {"participantCount", 2}, {"defenderAnchorName", "D"}, {"attackerAnchorName", "A"},
              {"defenderScore", 5}, {"attackerScore", 3}, {"winner", "defender"},
              {"defenderGiftDetails", json::array({required_gift_detail_json()})},
              {"attackerGiftDetails", json::array()}, {"unassignedGiftDetails", json::array()},
              {"contributions", json::array()}};
}

// Cuts or pads the valid 18-element array to `n`: 17 drops the last null, 19 adds one more. Both
// happen at the end, so the other elements keep their places.
json pk_round_array(std::size_t n) {
  json full = json::array({"pk-round-1", 1, 1, 2, 2, nullptr, "D", nullptr, "A", 5, 3, "draw",
                           json::array(), json::array(), json::array(), json::array(), nullptr,
                           nullptr});
  while (full.size() > n) full.erase(full.size() - 1);
  while (full.size() < n) full.push_back(nullptr);
  return full;
}

TEST(PkRoundRecord, RejectsFaultsWithReaderTexts) {
  const json base = pk_round_json();
  struct Row {
    json value;
    const char* error;
  };
  // Bad values are reported ahead of missing keys: a text in `defenderScore` wins over an absent
  // `id`. Of two absent keys `id` is named first, and of two bad values the one sorting first,
  // `attackerScore` before `winner`. 18446744073709551615 is 2^64 - 1, beyond i64, so the optional
  // streak is still checked when it is not null. The 17-element array fails although the element
  // it lacks could be null.
  const Row rows[] = {
      {json(nullptr), "invalid type: null, expected struct RuntimePkRoundRecord"},
      {with(with(base, "id", kRemove), "winner", kRemove), "missing field `id`"},
      {with(base, "winner", nullptr), "invalid type: null, expected a string"},
      {with(base, "defenderScore", 10.5), "invalid type: floating point `10.5`, expected i64"},
      {with(with(base, "attackerScore", "x"), "winner", 1),
       "invalid type: string \"x\", expected i64"},
      {with(with(base, "defenderScore", "x"), "id", kRemove),
       "invalid type: string \"x\", expected i64"},
      {with(base, "contributions", json::object()), "invalid type: map, expected a sequence"},
      {with(base, "defenderWinStreakAtStart", json::parse("18446744073709551615")),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {pk_round_array(17), "invalid length 17, expected struct RuntimePkRoundRecord with 18 elements"},
      {pk_round_array(19), "invalid length 19, expected fewer elements in array"},
  };
  for (const auto& row : rows) {
    auto r = read_runtime_pk_round_record(row.value);
    // Ends the test if a row is accepted, since the next line needs an error to compare.
    ASSERT_FALSE(r.ok()) << row.value.dump();
    EXPECT_EQ(r.error(), row.error) << row.value.dump();
  }
}

TEST(PkRoundRecord, ReadsMissingAndNullOptionalsAlikeAndWritesSixteenKeys) {
  // The unknown key `extra` must not disturb the read.
  auto missing = read_runtime_pk_round_record(with(pk_round_json(), "extra", json::object()));
  ASSERT_TRUE(missing.ok()) << missing.error();
  json nulls = pk_round_json();
  for (const char* key : {"defenderAnchorId", "attackerAnchorId", "scoringMethod",
                          "defenderWinStreakAtStart"}) {
    nulls[key] = nullptr;
  }
  auto with_nulls = read_runtime_pk_round_record(nulls);
  ASSERT_TRUE(with_nulls.ok()) << with_nulls.error();
  EXPECT_EQ(*missing, *with_nulls);
  EXPECT_FALSE(missing->defenderAnchorId || missing->scoringMethod || missing->defenderWinStreakAtStart);
  EXPECT_TRUE(read_runtime_pk_round_record(pk_round_array(18)).ok());

  json part = json::object();
  write_pk_round_records_field(part, {*missing});
  const json& written = part.at("roundRecords")[0];
  // The 14 required keys plus the two anchor ids, which are written as null when unset.
  // `scoringMethod` and `defenderWinStreakAtStart` are left out instead.
  EXPECT_EQ(written.size(), 16u);
  EXPECT_TRUE(written.at("defenderAnchorId").is_null());
  EXPECT_FALSE(written.contains("scoringMethod"));
  EXPECT_FALSE(written.contains("defenderWinStreakAtStart"));
  EXPECT_EQ(*read_runtime_pk_round_record(written), *missing);

  // With these optionals set, the round trip also covers the keys the first write left out, and a
  // negative streak must survive it.
  RuntimePkRoundRecord full = *missing;
  full.defenderAnchorId = "d";
  full.scoringMethod = "split";
  full.defenderWinStreakAtStart = -3;
  part = json::object();
  write_pk_round_records_field(part, {full});
  EXPECT_EQ(*read_runtime_pk_round_record(part.at("roundRecords")[0]), full);
}

TEST(RoundRecordReaders, SmallListReadersAndRawValues) {
  EXPECT_EQ(read_text_list(json(nullptr)).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ(read_text_list(json::array({"a", nullptr})).error(),
            "invalid type: null, expected a string");
  // Repeats are kept; the list is not treated as a set.
  EXPECT_EQ(*read_text_list(json::array({"a", "a"})), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(read_position_record_list(json(1)).error(), "invalid type: integer `1`, expected a sequence");

  // A null pointer and a pointer to a JSON null both give no value.
  EXPECT_FALSE(read_optional_runtime_record_value(nullptr).has_value());
  const json null_value;
  EXPECT_FALSE(read_optional_runtime_record_value(&null_value).has_value());
  // Values that look false or empty are still values and come back unchanged.
  for (const json& v : {json(false), json(0), json(""), json::object()}) {
    auto r = read_optional_runtime_record_value(&v);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, v);
  }
}

TEST(RoundRecordMatchers, MatchWholeKeys) {
  EXPECT_EQ(match_multi_pk_round_record_field("winnerCount"), MultiPkRoundRecordField::winnerCount);
  EXPECT_EQ(match_multi_pk_round_record_field("contributions"), MultiPkRoundRecordField::contributions);
  // `winner` is the beginning of `winnerCount` and a key of the other record type, but no key of
  // this one, so a prefix must not match.
  EXPECT_EQ(match_multi_pk_round_record_field("winner"), MultiPkRoundRecordField::ignore);
  EXPECT_EQ(match_runtime_record_field("defenderWinStreakAtStart"),
            PkRoundRecordField::defenderWinStreakAtStart);
  EXPECT_EQ(match_runtime_record_field("unassignedGiftDetails"), PkRoundRecordField::unassignedGiftDetails);
  // Matching is case-sensitive, so `Id` is not taken for `id`.
  EXPECT_EQ(match_runtime_record_field("Id"), PkRoundRecordField::ignore);
}

}  // namespace
}  // namespace zelto::engine
