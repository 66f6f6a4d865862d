#pragma once
// Small rules the sticker mode's files share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_engine/modes/sticker.hpp"

namespace zelto::engine {

/// Trims a block of the oldest records once the list has grown past its
/// limit, keeping the index of the open combos pointing at the same records.
void trim_gift_records(StickerGiftRecords& records);

/// Anchor ranks and user contributions over one set of tallies.
std::vector<StickerAnchorRank> build_sticker_anchor_ranks(StickerModeState& state, const StickerTallies& tallies);
std::vector<StickerUserContribution> build_sticker_user_contributions(StickerModeState& state,
                                                                      const StickerTallies& tallies);

/// The positions, ascending, of the records of the gift that a detail id and
/// an optional reference name; every record of a matched combo is included.
std::vector<std::size_t> find_sticker_gift_records(const std::vector<StickerGiftRecord>& records,
                                                   const std::string& detailId,
                                                   const std::optional<StickerGiftAssignRef>& ref);

namespace sticker_rules {

inline const RuntimeAnchorSnapshot* find_anchor(const RuntimeSnapshot& snapshot, std::string_view id) {
  for (const auto& anchor : snapshot.anchors) {
    if (anchor.id == id) return &anchor;
  }
  return nullptr;
}

/// The preset config's "bindingsSuspended" value (null when absent).
inline const nlohmann::json& bindings_suspended_value(const nlohmann::json& config) {
  static const nlohmann::json none;
  if (!config.is_object()) return none;
  auto found = config.find("bindingsSuspended");
  return found == config.end() ? none : *found;
}

}  // namespace sticker_rules
}  // namespace zelto::engine
