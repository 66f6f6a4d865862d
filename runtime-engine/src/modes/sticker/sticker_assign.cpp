/*
 * Changes the anchor binding of gifts that were already recorded, or removes it.
 * assign_sticker_gift turns the request into positions in gift_records.records, picks those the
 * scope allows and passes them to two helpers: one updates the records and the session and round
 * tallies, the other relabels the gift details. Positions stay valid throughout because nothing
 * here adds or removes records. The checks that can refuse come before the first of these changes.
 */
#include "runtime_engine/modes/sticker.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/json/loose_numbers.hpp"
#include "sticker_rules.hpp"

namespace zelto::engine {
namespace {

constexpr std::string_view kAssignmentFailed = "Sticker gift assignment failed";

// Left empty, as in the unbind calls, it clears the anchor fields it is applied to.
struct TargetBinding {
  std::optional<std::string> anchorId;
  std::optional<std::string> anchorName;
};

}  // namespace

// Matching records first give their recordId, then every position with one of those ids is
// returned in ascending order. A combo whose binding changed midway has several records under one
// recordId: if positions 0 and 1 share id 7 and only position 0 matches, the result is still 0 and
// 1.
std::vector<std::size_t> find_sticker_gift_records(const std::vector<StickerGiftRecord>& records,
                                                   const std::string& detailId,
                                                   const std::optional<StickerGiftAssignRef>& ref) {
  std::vector<std::string> candidates;
  auto add = [&](const std::optional<std::string>& id) {
    auto t = loose::trimmed_or_absent(id);
    if (t && std::find(candidates.begin(), candidates.end(), *t) == candidates.end()) candidates.push_back(*t);
  };
  add(detailId);
  if (ref) {
    add(ref->messageId);
    add(ref->msgId);
    add(ref->logId);
  }
  std::optional<std::array<std::string, 3>> triple;
  // Fallback for combos without a recordId; user, gift and group must all be non-blank, and it
  // selects finished records only.
  if (ref && !loose::trimmed_or_absent(ref->recordId) && ref->isCombo.value_or(false)) {
    auto user = loose::trimmed_or_absent(ref->userId), gift = loose::trimmed_or_absent(ref->giftId), group = loose::trimmed_or_absent(ref->groupId);
    if (user && gift && group) triple = std::array<std::string, 3>{*user, *gift, *group};
  }
  std::set<std::uint32_t> ids;
  for (const auto& record : records) {
    bool selected = false;
    for (const auto& id : candidates) {
      if (id == record.messageId || (record.finishingMessageId && id == *record.finishingMessageId)) {
        selected = true;
        break;
      }
    }
    if (!selected && triple) {
      selected = record.finished && record.groupId == (*triple)[2] && record.userId == (*triple)[0] &&
                 record.giftId == (*triple)[1];
    }
    if (selected) ids.insert(record.recordId);
  }
  std::vector<std::size_t> positions;
  if (ids.empty()) return positions;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (ids.count(records[i].recordId)) positions.push_back(i);
  }
  return positions;
}

namespace {

// The share describes the record under its old binding for the -1 calls and is then switched to
// the new one for the +1 calls. Switching it earlier would apply the -1 to the new anchor.
void rebind_sticker_gift(StickerModeState& state, std::vector<std::size_t> positions, const TargetBinding& target,
                         const std::string& bindType) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (std::size_t position : positions) {
    StickerGiftRecord& record = state.gift_records.records[position];
    StickerBoundGift share;
    share.userId = record.userId;
    share.giftId = record.giftId;
    if (const auto* known = state.known_gifts.find(record.giftId)) {
      share.giftName = known->first;
      share.giftIcon = known->second;
    } else {
      share.giftName = record.giftId;
    }
    share.bindType = record.bindType;
    share.sourceType = record.sourceType;
    share.quantity = record.quantity;
    share.total = record.total;
    share.anchorId = record.anchorId;
    adjust_sticker_binding_count(state.session_tallies, share, -1);
    adjust_sticker_binding_count(state.round_tallies, share, -1);
    record.anchorId = target.anchorId;
    record.bindType = bindType;
    share.anchorId = target.anchorId;
    share.anchorName = target.anchorName;
    share.bindType = bindType;
    adjust_sticker_binding_count(state.session_tallies, share, 1);
    adjust_sticker_binding_count(state.round_tallies, share, 1);
    state.mark_user_changed(record.userId);
  }
}

void apply_binding_to_gift_details(StickerModeState& state, const std::vector<std::size_t>& positions,
                                   const TargetBinding& target, const std::string& bindType) {
  // Holds views into the records' messageId strings, so the records must not change while the set
  // is in use.
  std::unordered_set<std::string_view> ids;
  for (std::size_t position : positions) ids.insert(state.gift_records.records[position].messageId);
  for (auto* list : {&state.session_gift_details(), &state.round_gift_details()}) {
    for (auto& detail : *list) {
      if (!ids.count(detail.detail.messageId)) continue;
      detail.anchorId = target.anchorId;
      detail.anchorName = target.anchorName;
      detail.bindType = bindType;
    }
  }
}

}  // namespace

// unmatched is written on every return path: false for a refusal or an unbind, otherwise
// nothingFound.
Result<RuntimeStep> StickerModeState::assign_sticker_gift(const AssignStickerGiftPayload& payload, std::int64_t now,
                                                          bool& unmatched) {
  const auto& records = gift_records.records;
  const std::vector<std::size_t> found = find_sticker_gift_records(records, payload.giftDetailId, payload.gift);
  auto refuse = [&]() -> Result<RuntimeStep> {
    unmatched = false;
    return fail(std::string(kAssignmentFailed));
  };
  // One anchor_exclusive match refuses the whole request, whatever the scope.
  for (std::size_t p : found) {
    if (records[p].sourceType == "anchor_exclusive") return refuse();
  }
  const std::string& scope = payload.scope;
  // The session-wide scope tests finished while it builds its own selection below, so an open
  // combo does not refuse it.
  if (scope != "user_all_current_session") {
    for (std::size_t p : found) {
      if (!records[p].finished) return refuse();
    }
  }

  if (scope == "unbind") {
    // Finding no record still succeeds here. If there are matches, at least one must be bound, and
    // the details of all matches are cleared, not just those of the bound ones.
    if (!found.empty()) {
      std::vector<std::size_t> bound;
      for (std::size_t p : found) {
        if (records[p].bindType != "none") bound.push_back(p);
      }
      if (bound.empty()) return refuse();
      rebind_sticker_gift(*this, bound, {}, "none");
      apply_binding_to_gift_details(*this, found, {}, "none");
    }
    unmatched = false;
    return finish_sticker_step({}, now);
  }

  const auto* anchor = sticker_rules::find_anchor(mode_snapshot, payload.anchorId);
  if (!anchor || !board_anchor_set().count(anchor->id) || anchor->name.empty()) return refuse();
  const TargetBinding target{anchor->id, anchor->name};

  std::optional<std::string> viewer;
  if (!found.empty()) {
    viewer = records[found.front()].userId;
  } else if (payload.gift) {
    viewer = loose::trimmed_or_absent(payload.gift->userId);
  }

  std::vector<std::size_t> selection;
  std::string bindType = "manual";
  bool nothingFound = found.empty();
  if (scope == "user_all_current_session") {
    // A reference that matches nothing sets nothingFound, yet the others are still moved: with
    // three references and one unknown, the eligible records of the other two are rebound and
    // unmatched is true.
    if (payload.scopeGifts) {
      nothingFound = false;
      std::unordered_set<std::size_t> taken;
      for (const auto& ref : *payload.scopeGifts) {
        const auto positions = find_sticker_gift_records(records, ref.messageId.value_or(""), ref);
        if (positions.empty()) nothingFound = true;
        for (std::size_t p : positions) {
          if (records[p].finished && records[p].sourceType != "anchor_exclusive" && taken.insert(p).second) {
            selection.push_back(p);
          }
        }
      }
    } else {
      nothingFound = !viewer;
      if (viewer) {
        // Ids are collected first so that a split combo moves together: if one record of id 4 is
        // unbound and another is manual, both are selected.
        std::set<std::uint32_t> ids;
        for (const auto& record : records) {
          if (record.userId == *viewer && record.finished && record.bindType == "none") ids.insert(record.recordId);
        }
        for (std::size_t i = 0; i < records.size(); ++i) {
          if (ids.count(records[i].recordId) && records[i].sourceType != "anchor_exclusive") selection.push_back(i);
        }
      }
    }
  } else {
    selection = found;
    if (scope == "single") bindType = "single";
    // apply_gift looks this binding up for the viewer's later gifts. It is stored even when no
    // record was found, as long as the request names the viewer.
    if (scope == "user_follow" && viewer) user_bindings.insert_or_assign(*viewer, StickerUserBinding{anchor->id, "manual"});
  }
  if (!selection.empty()) {
    rebind_sticker_gift(*this, selection, target, bindType);
    apply_binding_to_gift_details(*this, selection, target, bindType);
  }
  unmatched = nothingFound;
  return finish_sticker_step({}, now);
}

}  // namespace zelto::engine
