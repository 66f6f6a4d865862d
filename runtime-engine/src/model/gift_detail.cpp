/*
 * Reads and writes gift records and user contributions through their record tables, and maps a raw
 * key to a field enumerator. A lookup takes the key's position in the table and casts it to the
 * enum, so table and enum must keep the same order.
 */
#include "runtime_engine/model/gift_detail.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

// The `ignore` enumerator must equal the table length: 30 for gifts, 7 for contributions. Only the
// count is checked here, so swapping two entries would still compile and make the casts below
// return the wrong field.
static_assert(json::record_of<RuntimeGiftDetail>.size == std::size_t(GiftDetailField::ignore));
static_assert(json::record_of<RuntimeUserContribution>.size == std::size_t(RankEntryField::ignore));

GiftDetailField match_gift_detail_field(std::string_view key) {
  return static_cast<GiftDetailField>(json::field_index<RuntimeGiftDetail>(key));
}

// Views the bytes in place as characters; the key needs no terminating NUL, since its length comes
// from the span.
GiftDetailField match_gift_record_field(std::span<const std::uint8_t> key) {
  return match_gift_detail_field(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

RankEntryField match_rank_entry_field(std::string_view key) {
  return static_cast<RankEntryField>(json::field_index<RuntimeUserContribution>(key));
}

RankEntryField match_user_contribution_field(std::string_view key) {
  return match_rank_entry_field(key);
}

Result<RuntimeGiftDetail> read_runtime_gift_detail(const nlohmann::json& value) {
  return json::read<RuntimeGiftDetail>(value);
}

Result<std::vector<RuntimeGiftDetail>> read_gift_detail_list(const nlohmann::json& value) {
  return json::read<std::vector<RuntimeGiftDetail>>(value);
}

Result<std::vector<RuntimeUserContribution>> read_user_contribution(const nlohmann::json& value) {
  return json::read<std::vector<RuntimeUserContribution>>(value);
}

nlohmann::json write_gift_detail_list(const std::vector<RuntimeGiftDetail>& list) {
  return json::write(list);
}

nlohmann::json write_gift_detail_list(const GiftDetailList& list) {
  nlohmann::json out = nlohmann::json::array();
  // Filling the underlying array directly allows one reservation up front. An empty list still
  // gives `[]`, not null, because `out` starts as an array.
  auto& elements = out.get_ref<nlohmann::json::array_t&>();
  elements.reserve(list.size());
  for (const auto& detail : list) elements.push_back(json::write(detail));
  return out;
}

nlohmann::json write_user_contribution_list(const std::vector<RuntimeUserContribution>& list) {
  return json::write(list);
}

}  // namespace zelto::engine
