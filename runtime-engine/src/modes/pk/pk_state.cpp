/*
 * Builds and maintains the snapshot of a PK round between a defender and an attacker anchor. The
 * constructor parses the settings, seats two anchors from the roster and fills the pk view; a
 * settings update or a preset refresh later repeats the parts it needs. The seat ids in the view
 * are the source from which refresh_projection derives names, target gifts, teams and the active
 * anchor. It must run after a seat or config change and before refresh_round_clock, which reads
 * the countdown phase it sets. Steps are returned through make_step, which brings the rankings up
 * to date first.
 */
#include "runtime_engine/modes/pk.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "modes/mode_support.hpp"

// The PK state: settings, seats, the derived view and the rankings, the
// settings update and the preset refresh.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Gives null for an unset id, so callers can pass an empty seat straight in.
const RuntimeAnchorSnapshot* anchor_by_id(const RuntimeSnapshot& snapshot, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  return mode_support::find_anchor(snapshot, *id);
}

// A seat is held as a list with at most one id; an unset seat becomes an empty list.
std::vector<std::string> option_text_to_list(const std::optional<std::string>& text) {
  if (!text) return {};
  return {*text};
}

// Only the first id of a side is used for its seat; an unset list and an empty one are treated
// alike.
std::optional<std::string> first_of(const std::optional<std::vector<std::string>>& ids) {
  if (!ids || ids->empty()) return std::nullopt;
  return ids->front();
}

// A missing id or name is written as empty text, while a missing icon leaves its key out
// altogether.
Json target_gift_object(const RuntimePkTargetGift& gift) {
  Json object = Json::object();
  object["giftId"] = gift.giftId.value_or("");
  object["giftName"] = gift.giftName.value_or("");
  if (gift.giftIcon) object["giftIcon"] = *gift.giftIcon;
  return object;
}

Json display_object(const PkDisplayOptions& display) {
  Json object = Json::object();
  object["showCurrentRound"] = display.showCurrentRound;
  object["showParticipantCount"] = display.showParticipantCount;
  object["showWinStreak"] = display.showWinStreak;
  object["showAvatar"] = display.showAvatar;
  // Written only when set, so that reading the object back through read_display still finds it
  // unset instead of false.
  if (display.showRightAvatar) object["showRightAvatar"] = *display.showRightAvatar;
  object["showAnchorName"] = display.showAnchorName;
  object["showUserAvatar"] = display.showUserAvatar;
  object["showPkScore"] = display.showPkScore;
  object["showLeftWinStreak"] = display.showLeftWinStreak;
  object["countdownDarkBackground"] = display.countdownDarkBackground;
  object["useFixedSideName"] = display.useFixedSideName;
  object["defenderFixedName"] = display.defenderFixedName;
  object["attackerFixedName"] = display.attackerFixedName;
  return object;
}

}  // namespace

// ---------------------------------------------------------------------------
// The indexed detail lists

RuntimeGiftDetail* PkGiftDetailIndex::find(GiftDetailList& list, const std::string& key) {
  // A size that differs from the one last seen shows that the list was changed without this index,
  // so the positions are worked out again before use.
  if (size_ != list.size()) rebuild(list);
  auto it = positions_.find(key);
  if (it == positions_.end()) return nullptr;
  // Stored numbers count up toward the front, so the distance from top_ is the current list index.
  return &list[static_cast<std::size_t>(top_ - it->second)];
}

// The key must be the one pk_gift_detail_key gives for this detail, because rebuild derives its
// keys that way. A key already present now points to the new front entry, which matches the rule
// in rebuild.
void PkGiftDetailIndex::push_front(GiftDetailList& list, RuntimeGiftDetail detail, const std::string& key) {
  // A stale index has to be repaired before the push; size_ is set to the new length below, which
  // would otherwise hide the mismatch.
  if (size_ != list.size()) rebuild(list);
  list.push_front(std::move(detail));
  // Raising top_ by one shifts all older entries back by one index without touching their stored
  // numbers, so the map needs only a single write.
  positions_.insert_or_assign(key, ++top_);
  size_ = list.size();
}

bool PkGiftDetailIndex::remove(GiftDetailList& list, const std::string& key) {
  if (size_ != list.size()) rebuild(list);
  if (!positions_.count(key)) return false;
  // Drops every entry with this key, not just the indexed one. Entries behind a removed one change
  // index, so the positions are rebuilt afterwards.
  erase_if(list, [&](const RuntimeGiftDetail& d) { return pk_gift_detail_key(d) == key; });
  rebuild(list);
  return true;
}

// Stores top_ minus the index for each key. With three entries top_ is 3 and indices 0, 1, 2 store
// 3, 2, 1; after one push_front top_ is 4, the new entry stores 4, and the one storing 3 is found
// at index 1.
void PkGiftDetailIndex::rebuild(const GiftDetailList& list) {
  positions_.clear();
  top_ = list.size();
  size_ = list.size();
  // From the back, so that the first entry of a repeated key wins.
  for (std::size_t i = list.size(); i-- > 0;) positions_.insert_or_assign(pk_gift_detail_key(list[i]), top_ - i);
}

// ---------------------------------------------------------------------------
// Construction and settings

PkModeState::PkModeState(const RuntimeConfigurePayload& payload, std::int64_t now, ComboHighWaterHandle handle)
    : configure_payload(payload), mode_settings(payload.modeSettings), combo_high_water_(handle) {
  // The base snapshot comes first because the roster is read from its anchors, and the pk part
  // must exist before anything goes through view().
  mode_snapshot = build_base_snapshot(configure_payload, now);
  mode_snapshot.mode = GameMode::pk;
  mode_snapshot.pk.emplace();
  read_settings();
  clear_round_maps(true);
  std::optional<std::vector<std::string>> order;
  std::optional<std::string> defender, attacker;
  if (mode_settings && mode_settings->pk) {
    order = mode_settings->pk->anchorOrderIds;
    defender = first_of(mode_settings->pk->defenderIds);
    attacker = first_of(mode_settings->pk->attackerIds);
  }
  // The configured ids are only wishes: resolve_seats replaces any that are not in the roster.
  auto seats = resolve_seats(defender, attacker, order);
  apply_seats_in_roster_order(seats.first, seats.second, order);
  view().defenderAnchorName = "Defender";
  view().attackerAnchorName = "Attacker";
  // Copies the revive settings out of config, so it depends on read_settings having run.
  view().revive = new_revive({});
  view().scoreVisible = read_display_switch(pk_preset_section(configure_payload), "scoreVisible");
  view().display = config.display;
  view().countdownPhase = "main";
  if (config.countdownEnabled) mode_snapshot.countdown = config.countdownDurationSeconds;
  // The order matters: the projection sets the countdown phase, and the round clock uses that
  // phase to pick its remaining time and deadline.
  refresh_projection();
  refresh_round_clock(now);
  refresh_rankings();
}

void PkModeState::read_settings() {
  config = parse_pk_mode_settings(pk_preset_section(configure_payload));
  // Forgetting the seats last written makes the next write_config_back run even if the seats are
  // unchanged, since the settings themselves may differ.
  config_written_for_.reset();
}

std::optional<std::string> PkModeState::defender_seat() const {
  const auto& ids = view().defenderIds;
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

std::optional<std::string> PkModeState::attacker_seat() const {
  const auto& ids = view().attackerIds;
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

// Any text other than "defender" means the attacker.
std::optional<std::string> PkModeState::seat_of(std::string_view side) const {
  return side == "defender" ? defender_seat() : attacker_seat();
}

GiftDetailList& PkModeState::list_of(std::string_view side) {
  if (side == "unassigned") return view().currentUnassignedGiftDetails;
  return side == "defender" ? view().defenderGiftDetails : view().attackerGiftDetails;
}

// Picks by the same tests as list_of; an index describes only its own list, so both must be asked
// for the same side.
PkGiftDetailIndex& PkModeState::index_of(std::string_view side) {
  if (side == "unassigned") return unassigned_index_;
  return side == "defender" ? defender_index_ : attacker_index_;
}

// Normally returns the gifts configured for the side. With exclusive gift following on, it instead
// returns the exclusive gift of the anchor now in that seat, taken from the preset, so the result
// changes with the seats. It is empty when there is no seat, no preset or a blank gift id.
std::vector<RuntimePkTargetGift> PkModeState::side_target_gifts(std::string_view side) const {
  std::vector<RuntimePkTargetGift> gifts;
  if (!config.exclusiveGiftFollowEnabled) {
    gifts = side == "defender" ? config.defenderSideGifts : config.attackerSideGifts;
  } else if (auto seat = seat_of(side); seat && configure_payload.preset) {
    for (const auto& anchor : configure_payload.preset->anchors) {
      if (anchor.id != *seat) continue;
      const std::string id(anchor.exclusiveGiftId ? loose::trim(*anchor.exclusiveGiftId) : std::string_view{});
      if (!id.empty()) {
        RuntimePkTargetGift gift;
        gift.giftId = id;
        gift.giftName = anchor.name + " Exclusive Gift";
        if (anchor.exclusiveGiftIconUrl) {
          std::string icon(loose::trim(*anchor.exclusiveGiftIconUrl));
          if (!icon.empty()) gift.giftIcon = std::move(icon);
        }
        gifts.push_back(std::move(gift));
      }
      break;
    }
  }
  // Applies to both sources, but only the configured lists can hold more than one gift; the first
  // one is kept.
  if (config.singleGiftBindEnabled && gifts.size() > 1) gifts.resize(1);
  return gifts;
}

// ---------------------------------------------------------------------------
// Seats

std::vector<std::string> PkModeState::order_anchor_roster(const std::optional<std::vector<std::string>>& preferred) const {
  // Lists the anchor ids without repeats, by display order, with the preferred ids moved to the
  // front. Preferred ids that are unknown or repeated are ignored: a roster of A, B, C with the
  // preference C, X, C gives C, A, B.
  std::vector<std::pair<std::int64_t, std::string>> base;
  for (const auto& anchor : mode_snapshot.anchors) base.emplace_back(anchor.displayOrder, anchor.id);
  // Used only while the snapshot has no anchors; a preset anchor without an order counts as 0.
  if (base.empty() && configure_payload.preset) {
    for (const auto& anchor : configure_payload.preset->anchors) base.emplace_back(anchor.order.value_or(0), anchor.id);
  }
  // Stable, so anchors sharing an order number keep their listed sequence.
  std::stable_sort(base.begin(), base.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (auto& entry : base) {
    if (seen.insert(entry.second).second) ids.push_back(std::move(entry.second));
  }
  if (!preferred) return ids;
  std::vector<std::string> ordered;
  std::unordered_set<std::string> placed;
  for (const auto& id : *preferred) {
    if (seen.count(id) && placed.insert(id).second) ordered.push_back(id);
  }
  for (auto& id : ids) {
    if (!placed.count(id)) ordered.push_back(std::move(id));
  }
  return ordered;
}

// Turns the wanted ids into two different roster members. An unusable defender is replaced by the
// first in the roster, and an unusable attacker by the first who is not the defender. With the
// roster A, B, C, no wanted defender and A as wanted attacker, A defends and B attacks. A single
// anchor leaves the attacker unset, and an empty roster leaves both unset.
std::pair<std::optional<std::string>, std::optional<std::string>> PkModeState::resolve_seats(
    const std::optional<std::string>& defender, const std::optional<std::string>& attacker,
    const std::optional<std::vector<std::string>>& preferred) const {
  const auto roster = order_anchor_roster(preferred);
  auto in_roster = [&](const std::string& id) { return std::find(roster.begin(), roster.end(), id) != roster.end(); };
  std::optional<std::string> d;
  if (defender && in_roster(*defender)) {
    d = defender;
  } else if (!roster.empty()) {
    d = roster.front();
  }
  std::optional<std::string> a;
  // Compared with the defender just chosen, not the one asked for, since the fallback may have
  // taken the wanted attacker.
  if (attacker && (!d || *attacker != *d) && in_roster(*attacker)) {
    a = attacker;
  } else {
    for (const auto& id : roster) {
      if (!d || id != *d) {
        a = id;
        break;
      }
    }
  }
  return {d, a};
}

// Writes the seats into the view and onto the anchors. It does no checking of its own; the ids
// should come from resolve_seats.
void PkModeState::apply_seats(const std::optional<std::string>& defender, const std::optional<std::string>& attacker,
                              const std::vector<std::string>& seatOrder) {
  std::unordered_map<std::string_view, std::int64_t> position;
  // The keys are views into seatOrder, valid here because the map does not outlive the call. The
  // first index of a repeated id is kept.
  for (std::size_t i = 0; i < seatOrder.size(); ++i) position.try_emplace(seatOrder[i], static_cast<std::int64_t>(i));
  for (auto& anchor : mode_snapshot.anchors) {
    // An anchor missing from the order keeps the display order it had.
    if (auto it = position.find(anchor.id); it != position.end()) anchor.displayOrder = it->second;
    const bool isDefender = defender && anchor.id == *defender;
    const bool isAttacker = attacker && anchor.id == *attacker;
    anchor.team = isDefender ? std::optional<std::string>("defender")
                             : (isAttacker ? std::optional<std::string>("attacker") : std::nullopt);
    anchor.isActive = isDefender || isAttacker;
  }
  view().defenderIds = option_text_to_list(defender);
  view().attackerIds = option_text_to_list(attacker);
  if (defender) {
    mode_snapshot.activeAnchorId = defender;
  } else if (attacker) {
    mode_snapshot.activeAnchorId = attacker;
  } else if (!mode_snapshot.anchors.empty()) {
    mode_snapshot.activeAnchorId = mode_snapshot.anchors.front().id;
  } else {
    mode_snapshot.activeAnchorId.reset();
  }
}

// Puts the defender at 0, the attacker next and the others behind them in roster order. With the
// roster A, B, C, defender C and attacker A, the display order becomes C, A, B.
void PkModeState::apply_seats_in_roster_order(const std::optional<std::string>& defender,
                                              const std::optional<std::string>& attacker,
                                              const std::optional<std::vector<std::string>>& preferred) {
  std::vector<std::string> order;
  if (defender) order.push_back(*defender);
  if (attacker && (!defender || *attacker != *defender)) order.push_back(*attacker);
  // This call reads the old display orders and returns its own list, so it has to finish before
  // apply_seats overwrites them.
  for (auto& id : order_anchor_roster(preferred)) {
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(std::move(id));
  }
  apply_seats(defender, attacker, order);
}

// ---------------------------------------------------------------------------
// The view

RuntimePkReviveSnapshot PkModeState::new_revive(std::vector<RuntimePkReviveRecord> records) const {
  // Starts a fresh revive with a copy of the current settings, so a later change of config does
  // not alter configSnapshot. The two optional containers are created empty, not left unset, and
  // earlier records pass through from the caller.
  RuntimePkReviveSnapshot revive;
  revive.enabled = config.revive.enabled;
  revive.countdownSeconds = config.revive.countdownSeconds;
  revive.previousWinStreak = 0;
  revive.configSnapshot = config.revive;
  revive.records = std::move(records);
  revive.giftDetails.emplace();
  revive.userContributions.emplace();
  return revive;
}

// The list kept on the view takes priority; the records inside the revive are used only when that
// list is unset.
std::vector<RuntimePkReviveRecord> PkModeState::revive_history() const {
  if (view().reviveRecords) return *view().reviveRecords;
  if (view().revive) return view().revive->records;
  return {};
}

// Puts the parsed settings back into the snapshot's config in their cleaned form. The work is
// skipped while the seats are the same as at the last write; a new parse lifts that through
// read_settings.
void PkModeState::write_config_back() {
  auto seats = std::make_pair(defender_seat(), attacker_seat());
  if (config_written_for_ == seats) return;
  config_written_for_ = seats;
  const Json* presetConfig = configure_payload.preset ? &configure_payload.preset->config : nullptr;
  Json source = Json::object();
  // Starts from the preset's own "pk" object, or from the whole config if it has none, so keys not
  // overwritten below survive as they were.
  if (presetConfig && presetConfig->is_object()) {
    auto pk = presetConfig->find("pk");
    source = (pk != presetConfig->end() && pk->is_object()) ? *pk : *presetConfig;
  }
  source["advantage"] = config.advantage;
  source["autoRotateRosterEnabled"] = config.autoRotateRosterEnabled;
  source["countdownEnabled"] = config.countdownEnabled;
  source["countdownDuration"] = config.countdownDurationSeconds;
  source["singleGiftBindEnabled"] = config.singleGiftBindEnabled;
  source["exclusiveGiftFollowEnabled"] = config.exclusiveGiftFollowEnabled;
  source["display"] = display_object(config.display);
  Json revive = Json::object();
  revive["enabled"] = config.revive.enabled;
  revive["requiredWinStreak"] = config.revive.requiredWinStreak;
  revive["countdownSeconds"] = config.revive.countdownSeconds;
  revive["delayRules"] = write_pk_revive_delay_rules(config.revive.delayRules);
  source["revive"] = std::move(revive);
  Json defenderGifts = Json::array();
  // Takes the gifts from the view, so refresh_projection must have filled the target gifts for the
  // current seats before calling.
  for (const auto& gift : view().defenderTargetGifts) defenderGifts.push_back(target_gift_object(gift));
  Json attackerGifts = Json::array();
  for (const auto& gift : view().attackerTargetGifts) attackerGifts.push_back(target_gift_object(gift));
  source["defenderGiftIds"] = std::move(defenderGifts);
  source["attackerGiftIds"] = std::move(attackerGifts);
  // Other sections of the preset config are kept next to the rewritten "pk"; without a usable
  // config the result holds "pk" alone.
  if (presetConfig && presetConfig->is_object()) {
    mode_snapshot.config = *presetConfig;
    mode_snapshot.config["pk"] = std::move(source);
  } else {
    mode_snapshot.config = Json::object({{"pk", std::move(source)}});
  }
}

// Derives the view from the seats, the config and the round's books. Seats and settings must
// already be in place, and the rankings are not touched here.
void PkModeState::refresh_projection() {
  auto& pk = view();
  const auto defender = defender_seat();
  const auto attacker = attacker_seat();
  pk.defenderTargetGifts = side_target_gifts("defender");
  pk.attackerTargetGifts = side_target_gifts("attacker");
  pk.defenderGiftIds.clear();
  for (const auto& gift : pk.defenderTargetGifts) pk.defenderGiftIds.push_back(gift.giftId.value_or(""));
  pk.attackerGiftIds.clear();
  for (const auto& gift : pk.attackerTargetGifts) pk.attackerGiftIds.push_back(gift.giftId.value_or(""));
  // Counts the entries in the round's user totals, whichever side they gave to.
  pk.participantCount = static_cast<std::int64_t>(round_gifts_.userTotals.size());
  const auto* defenderAnchor = anchor_by_id(mode_snapshot, defender);
  const auto* attackerAnchor = anchor_by_id(mode_snapshot, attacker);
  pk.defenderAnchorName = defenderAnchor ? defenderAnchor->name : "Defender";
  pk.attackerAnchorName = attackerAnchor ? attackerAnchor->name : "Attacker";
  pk.defenderAnchorAvatar = defenderAnchor ? defenderAnchor->avatar.value_or("") : "";
  pk.attackerAnchorAvatar = attackerAnchor ? attackerAnchor->avatar.value_or("") : "";
  // An ended round shows "finish" even if settling seconds remain; the settling time is looked at
  // only while the round has not ended.
  if (mode_snapshot.roundStatus == RuntimeRoundStatus::ended) {
    pk.countdownPhase = "finish";
  } else {
    pk.countdownPhase = settling_remaining_ > 0 ? "settling" : "main";
  }
  // Comes after the target gifts are set above, because those are what it writes.
  write_config_back();
  auto top3 = [](const std::vector<RuntimeUserContribution>& ranked, std::vector<RuntimeUserContribution>& out) {
    // Capping the count at the list's size keeps the end iterator valid when a side has fewer than
    // three supporters.
    out.assign(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ranked.size(), 3)));
  };
  top3(defender_book_.ranked, pk.defenderTopSupporters);
  top3(attacker_book_.ranked, pk.attackerTopSupporters);
  if (!pk.reviveRecords || !pk.revive) {
    // The history is read before a new revive is made, so the new revive and the view's list both
    // start from the same earlier records.
    auto history = revive_history();
    if (!pk.revive) pk.revive = new_revive(history);
    pk.reviveRecords = std::move(history);
  }
  // Adjustments count only for the round they were recorded in; once currentRound moves on, they
  // vanish from the view even if the stored list is not yet empty.
  if (adjustments_round_ && *adjustments_round_ == mode_snapshot.currentRound && !adjustments_.empty()) {
    RoundAdjustments indexed;
    for (const auto& entry : adjustments_) indexed[entry.key] = entry.value;
    pk.roundAdjustments = std::move(indexed);
  } else {
    pk.roundAdjustments.reset();
  }
  pk.countdownEnabled = config.countdownEnabled;
  pk.singleGiftBindEnabled = config.singleGiftBindEnabled;
  pk.exclusiveGiftFollowEnabled = config.exclusiveGiftFollowEnabled;
  pk.display = config.display;
  pk.settlingRemainingSeconds = settling_remaining_;
  if (defender) {
    mode_snapshot.activeAnchorId = defender;
  } else if (attacker) {
    mode_snapshot.activeAnchorId = attacker;
  } else if (!mode_snapshot.anchors.empty()) {
    mode_snapshot.activeAnchorId = mode_snapshot.anchors.front().id;
  } else {
    mode_snapshot.activeAnchorId.reset();
  }
  // Repeats the team marking of apply_seats from the view's ids, so anchors replaced or changed
  // since then match the seats again.
  for (auto& anchor : mode_snapshot.anchors) {
    const bool isDefender = defender && anchor.id == *defender;
    const bool isAttacker = attacker && anchor.id == *attacker;
    if (isDefender) {
      anchor.team = "defender";
    } else if (isAttacker) {
      anchor.team = "attacker";
    } else {
      anchor.team.reset();
    }
    anchor.isActive = isDefender || isAttacker;
  }
  // Each score is converted before the addition, so two large integers cannot overflow.
  const double sum = static_cast<double>(pk.defenderScore) + static_cast<double>(pk.attackerScore);
  // The defender's share of the total: 300 against 100 gives 0.75. A sum below 1 gives an even
  // 0.5, which also avoids dividing by zero, and the clamp covers a negative score: -50 against
  // 100 would be -1 and becomes 0.
  mode_snapshot.progress = sum < 1.0 ? 0.5 : std::clamp(static_cast<double>(pk.defenderScore) / sum, 0.0, 1.0);
}

void PkModeState::refresh_rankings() {
  auto board = build_leaderboard(mode_snapshot.anchors);
  mode_snapshot.leaderboard = std::move(board.entries);
  mode_snapshot.totalDiamonds = board.total;
  mode_snapshot.roundRoster = build_round_roster(mode_snapshot);
  // The full list is ranked again only when round_ranking_ says the kept one no longer matches the
  // totals; the tracker is then cleared to start from the new list.
  if (!round_ranking_.current(round_gifts_.userTotals, ranked_round_)) {
    ranked_round_ = rank_user_contributions(round_gifts_.userTotals);
    round_ranking_.clear();
  }
  // Only the snapshot's copy is cut to the limit; ranked_round_ keeps all users for the next
  // check.
  const auto count = std::min(ranked_round_.size(), mode_support::kUserRankingLimit);
  if (!mode_snapshot.userRanking) mode_snapshot.userRanking.emplace();
  mode_snapshot.userRanking->assign(ranked_round_.begin(), ranked_round_.begin() + static_cast<std::ptrdiff_t>(count));
}

RuntimeStep PkModeState::make_step(std::vector<RuntimeEvent> events) {
  refresh_rankings();
  return RuntimeStep{std::move(events)};
}

void PkModeState::refresh(std::int64_t) { refresh_rankings(); }

void PkModeState::refresh_round_clock(std::int64_t now) {
  auto& clock = mode_snapshot.roundClock;
  // Relies on the phase in the view, so refresh_projection has to run first after a change of
  // round status or settling time.
  const bool settling = view().countdownPhase == "settling";
  // Settling has its own remaining time and deadline, and the two must be switched together;
  // mixing one with the round's other value would give a wrong clock.
  std::optional<std::int64_t> remaining = settling ? std::optional<std::int64_t>(settling_remaining_)
                                                   : mode_snapshot.countdown;
  const auto& deadline = settling ? settling_deadline_ : round_deadline;
  clock = project_round_clock(mode_snapshot.roundStatus, remaining, deadline, now);
}

// ---------------------------------------------------------------------------
// Settings update and preset refresh

std::optional<RuntimeStep> PkModeState::update_mode_settings(const std::optional<RuntimeModeSettings>& settings,
                                                             std::int64_t) {
  // Merges the update and moves the seats if the round allows it. No value is returned when
  // nothing is to be published, though the settings are stored even then.
  std::optional<bool> override;
  auto update = settings;
  if (update && update->pk) {
    override = update->pk->manualRosterOverrideRequested;
    // The override request applies to this one call, so it is taken out before the merge and never
    // lands in the stored settings.
    update->pk->manualRosterOverrideRequested.reset();
  }
  auto merged = merge_mode_settings(mode_settings, update);
  std::optional<std::string> wantDefender, wantAttacker;
  std::optional<std::vector<std::string>> order;
  if (merged && merged->pk) {
    wantDefender = first_of(merged->pk->defenderIds);
    wantAttacker = first_of(merged->pk->attackerIds);
    order = merged->pk->anchorOrderIds;
  }
  auto [defender, attacker] = resolve_seats(wantDefender, wantAttacker, order);
  const auto currentDefender = defender_seat();
  const auto currentAttacker = attacker_seat();
  // Compares resolved seats, so a wanted id that is not in the roster does not count as a change
  // by itself.
  const bool sidesChanged = defender != currentDefender || attacker != currentAttacker;
  // Compares the wanted order with the one now shown by the anchors; without a configured order
  // both calls give the same list.
  const bool orderChanged = order_anchor_roster(order) != order_anchor_roster(std::nullopt);
  // Both copies must change together, because snapshots are later rebuilt from configure_payload
  // while merges start from mode_settings.
  auto store = [&] {
    mode_settings = merged;
    configure_payload.modeSettings = merged;
  };
  const auto status = mode_snapshot.roundStatus;
  const bool ended = status == RuntimeRoundStatus::ended;
  // The sides are fixed while a round runs or is paused: the new settings are kept, but the seats
  // stay. A change of order alone still goes through.
  if (running_or_paused(mode_snapshot) && sidesChanged) {
    store();
    return std::nullopt;
  }
  store();
  if (ended && override == true) {
    post_round_roster_mark_ = true;
    // An accepted override with nothing to move still returns a step, without events, unlike the
    // plain no-change case below.
    if (!sidesChanged && !orderChanged) return make_step({});
  }
  if (!sidesChanged && !orderChanged) return std::nullopt;
  // Once the roster has been set after the round, later side changes need the override; without it
  // they are only stored.
  if (sidesChanged && ended && post_round_roster_mark_ && override != true) return std::nullopt;
  mode_snapshot.roundPrepared = false;
  apply_seats_in_roster_order(defender, attacker, order);
  // Win streaks belong to the defender in the seat, so a new one starts from zero. A revive still
  // waiting as "available" is replaced by a fresh one that keeps the past records.
  if (defender != currentDefender) {
    consumed_win_streak_ = 0;
    view().defenderWinStreak = 0;
    if (view().revive && view().revive->phase == "available") view().revive = new_revive(revive_history());
  }
  if (ended && sidesChanged) {
    if (view().winner) {
      // A draw is settled by the advantage setting, so an advantage of "attacker" makes a drawn
      // round count as an attacker win.
      const std::string x = *view().winner == "draw" ? config.advantage : *view().winner;
      // An attacker who won and now takes the defender seat starts with that win. If A defended, B
      // attacked and won, and B becomes defender, the streak is 1. This must follow the reset to 0
      // above, and an override skips it.
      if (x == "attacker" && override != true && currentAttacker && defender == currentAttacker) {
        view().defenderWinStreak = 1;
      }
    }
    post_round_roster_mark_ = true;
  }
  refresh_projection();
  // Built after the seats are applied, so the event names the new active anchor.
  RuntimeEvent event = insert_event_anchor_id(make_runtime_event("ANCHOR_SWITCH"), mode_snapshot.activeAnchorId);
  return make_step({std::move(event)});
}

// Swaps in a new preset without losing the round in progress: the snapshot is rebuilt, then
// status, clock, scores and the pk part are brought over from the old one. A payload without a PK
// preset changes nothing and returns no step.
std::optional<RuntimeStep> PkModeState::refresh_preset_context(RuntimeRefreshPresetContextPayload payload,
                                                               std::int64_t now) {
  if (!payload.preset || payload.preset->mode != GameMode::pk) return std::nullopt;
  // A full copy, not a reference, because mode_snapshot is replaced below while the old values are
  // still needed.
  const RuntimeSnapshot previous = mode_snapshot;
  std::vector<std::pair<std::int64_t, std::string>> byOrder;
  for (const auto& anchor : previous.anchors) byOrder.emplace_back(anchor.displayOrder, anchor.id);
  std::stable_sort(byOrder.begin(), byOrder.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> previousOrder;
  for (auto& entry : byOrder) {
    if (std::find(previousOrder.begin(), previousOrder.end(), entry.second) == previousOrder.end()) {
      previousOrder.push_back(std::move(entry.second));
    }
  }
  // Noted before the payload goes to apply_preset_context, as is the old countdown switch before
  // read_settings replaces config.
  const bool hadSettings = payload.modeSettings.has_value();
  RuntimePresetSnapshot preset = *payload.preset;
  apply_preset_context(configure_payload, mode_settings, payload, std::move(preset));
  const bool countdownWas = config.countdownEnabled;
  read_settings();

  mode_snapshot = build_base_snapshot(configure_payload, now);
  mode_snapshot.mode = GameMode::pk;
  // The payload may set the session status or the current round itself; the old value is restored
  // only where it does not.
  if (!payload.sessionStatus) mode_snapshot.status = previous.status;
  mode_snapshot.roundStatus = previous.roundStatus;
  mode_snapshot.roundPrepared = false;
  if (payload.currentRound.is_null()) mode_snapshot.currentRound = previous.currentRound;
  // Fits the old remaining time and deadline to the new duration, using both the old and the new
  // countdown switch to tell whether the countdown was turned on or off.
  const auto clock = rebase_round_clock(RoundClockState{previous.countdown, round_deadline,
                                                        config.countdownDurationSeconds, config.countdownEnabled,
                                                        countdownWas, previous.roundStatus},
                                        now);
  mode_snapshot.countdown = clock.remainingSeconds;
  round_deadline = clock.deadlineMs;
  settling_remaining_ = previous.pk ? previous.pk->settlingRemainingSeconds : 0;

  // Keeps the order shown before, unless this payload brought settings and the merged settings
  // contain an order.
  std::optional<std::vector<std::string>> order = previousOrder;
  if (hadSettings && mode_settings && mode_settings->pk && mode_settings->pk->anchorOrderIds) {
    order = mode_settings->pk->anchorOrderIds;
  }
  // The previous "pk" part carries over whole; the seats are then re-resolved.
  mode_snapshot.pk = previous.pk;
  if (!mode_snapshot.pk) mode_snapshot.pk.emplace();
  // The sitting anchors are the wanted ones, so they stay if the new preset still has them. If A
  // defended against B and the new roster is B, C, then B becomes defender and C attacker.
  std::optional<std::string> previousDefender, previousAttacker;
  if (previous.pk) {
    if (!previous.pk->defenderIds.empty()) previousDefender = previous.pk->defenderIds.front();
    if (!previous.pk->attackerIds.empty()) previousAttacker = previous.pk->attackerIds.front();
  }
  auto [defender, attacker] = resolve_seats(previousDefender, previousAttacker, order);
  apply_seats_in_roster_order(defender, attacker, order);
  // Scores follow the anchor id: an anchor known before gets its old numbers back, and a new one
  // starts at zero.
  for (auto& anchor : mode_snapshot.anchors) {
    anchor.score = 0;
    anchor.roundScore = 0;
    anchor.roundCount = 0;
    for (const auto& before : previous.anchors) {
      if (before.id != anchor.id) continue;
      anchor.score = before.score;
      anchor.roundScore = before.roundScore;
      anchor.roundCount = before.roundCount;
      break;
    }
  }
  // Read again from the new preset, because the pk part carried over still holds the old value.
  view().scoreVisible = read_display_switch(pk_preset_section(configure_payload), "scoreVisible");
  if (!previous.pk) {
    view().display = config.display;
    view().countdownPhase = "main";
    view().defenderAnchorName = "Defender";
    view().attackerAnchorName = "Attacker";
  }
  if (auto& revive = view().revive) {
    const auto& phase = revive->phase;
    // A revive in one of these phases takes over the new setting; in any other phase it keeps the
    // value it had.
    if (phase == "paused" || phase == "running" || phase == "prepared" || phase == "configured") {
      // The revive's own switch, never the round's.
      revive->autoPauseOnTimeout = config.reviveAutoPauseOnTimeout;
      revive_auto_pause_ = config.reviveAutoPauseOnTimeout;
    }
  }
  // Run last, when seats, scores and settling time are restored; the clock then reads the phase
  // computed here. Because read_settings cleared the written mark, the new config is also written
  // back.
  refresh_projection();
  refresh_round_clock(now);
  return make_step({});
}

// The returned state is ready to read, since the constructor has already run the projection, the
// clock and the rankings.
std::unique_ptr<RuntimeModeState> make_pk_mode_state(const RuntimeConfigurePayload& payload, std::int64_t now,
                                                     ComboHighWaterHandle handle) {
  return std::make_unique<PkModeState>(payload, now, handle);
}

}  // namespace zelto::engine
