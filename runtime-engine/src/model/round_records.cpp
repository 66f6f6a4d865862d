/*
 * Reads PK and multi-PK round records with their gifts, and writes gift and round lists into an
 * object under construction. Whole records go through the json kit, while a multi-PK gift is
 * assembled here from two tables over one flat object. The codec in record_tables.hpp calls back
 * into that function, so lists of such gifts reach it too. Field lookups cast a table index to an
 * enum, so both must share one order.
 */
#include "runtime_engine/model/round_records.hpp"

#include "snapshot_writing.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

// Checks the lengths, 11 and 18 entries, against `ignore`. The order of the entries is not
// checked, so it has to be compared by hand when a field is added or moved.
static_assert(json::record_of<RuntimeMultiPkRoundRecord>.size ==
              std::size_t(MultiPkRoundRecordField::ignore));
static_assert(json::record_of<RuntimePkRoundRecord>.size == std::size_t(PkRoundRecordField::ignore));

MultiPkRoundRecordField match_multi_pk_round_record_field(std::string_view key) {
  return static_cast<MultiPkRoundRecordField>(json::field_index<RuntimeMultiPkRoundRecord>(key));
}

PkRoundRecordField match_runtime_record_field(std::string_view key) {
  return static_cast<PkRoundRecordField>(json::field_index<RuntimePkRoundRecord>(key));
}

// Takes the object's members directly, so the caller must have checked the type. In an object with
// `bindType` and `giftId`, the first pass stores `bindType` in `out` and the second stores
// `giftId` in `out.detail`.
Result<RuntimeMultiPkGiftDetail> read_runtime_multi_pk_gift_detail(
    const nlohmann::json::object_t& object) {
  RuntimeMultiPkGiftDetail out;
  // Two passes over the same members: each table skips the other's keys, so
  // binding errors (and a missing "bindType") come before any gift error.
  if (Status st = json::read_object(multi_pk_binding_fields, object, out); !st.ok()) {
    return Failure{st.error()};
  }
  if (Status st = json::read_object(json::record_of<RuntimeGiftDetail>, object, out.detail);
      !st.ok()) {
    return Failure{st.error()};
  }
  return out;
}

Result<std::vector<RuntimeMultiPkGiftDetail>> read_bound_gift_list(const nlohmann::json& value) {
  return json::read<std::vector<RuntimeMultiPkGiftDetail>>(value);
}

Result<std::vector<RuntimeMultiPkRoundPositionRecord>> read_position_record_list(
    const nlohmann::json& value) {
  return json::read<std::vector<RuntimeMultiPkRoundPositionRecord>>(value);
}

Result<std::vector<std::string>> read_text_list(const nlohmann::json& value) {
  return json::read<std::vector<std::string>>(value);
}

std::optional<nlohmann::json> read_optional_runtime_record_value(const nlohmann::json* value) {
  // A null pointer and a JSON null both count as no record. Anything else, even an empty object,
  // is copied, so the result does not depend on the caller's value staying alive.
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

Result<RuntimeMultiPkRoundRecord> read_runtime_multi_pk_round_record(const nlohmann::json& value) {
  return json::read<RuntimeMultiPkRoundRecord>(value);
}

Result<RuntimePkRoundRecord> read_runtime_pk_round_record(const nlohmann::json& value) {
  return json::read<RuntimePkRoundRecord>(value);
}

void write_multi_pk_gift_details_field(nlohmann::json& object, std::string_view key,
                                       const std::vector<RuntimeMultiPkGiftDetail>& list) {
  object[std::string(key)] = detail::cached_record_list(list);
}

void write_multi_pk_gift_deque_field(nlohmann::json& object, std::string_view key,
                                     const std::deque<RuntimeMultiPkGiftDetail>& list) {
  // The array is built in full, then moved under the key, so the gifts' JSON is not copied again.
  // An empty deque gives `[]`.
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(list.size());
  for (const auto& gift : list) array.push_back(json::write(gift));
  object[std::string(key)] = std::move(array);
}

// Both kinds of round use the same "roundRecords" key, so calling this and the multi-PK writer on
// one object would leave only the later list.
void write_pk_round_records_field(nlohmann::json& object,
                                  const IndirectDeque<RuntimePkRoundRecord>& records) {
  object["roundRecords"] = detail::cached_record_list(records);
}

void write_multi_pk_round_records_field(nlohmann::json& object,
                                        const IndirectDeque<RuntimeMultiPkRoundRecord>& records) {
  object["roundRecords"] = detail::cached_record_list(records);
}

}  // namespace zelto::engine
