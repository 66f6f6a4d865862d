/*
 * Maps engine enums and structs to their JSON spellings and keys, and adds codecs for two types
 * that a plain table cannot describe. Each `json_enum` or `json_record` overload takes a `tag` of
 * its type, which lets argument-dependent lookup find it in `zelto::engine` from code in
 * `zelto::json`. Their return types are deduced, so a table must be defined before code that uses
 * it. Gift, contribution and round tables are also read by position, which makes their entry order
 * part of the contract with the field enums.
 */
#pragma once
// Record tables of the engine's records (private to the library): declared
// once here, used by the readers and writers in the model sources, so that
// the headers every mode and service includes do without the record kit.

#include "core/json/json_record.hpp"
#include "runtime_engine/model/game_mode.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/pk_records.hpp"
#include "runtime_engine/model/round_records.hpp"
#include "runtime_engine/model/mode_settings.hpp"
#include "runtime_engine/model/session_payloads.hpp"
#include "runtime_engine/model/assignment_payloads.hpp"
#include "runtime_engine/model/snapshot_free_solo.hpp"

namespace zelto::engine {

// The strings are the external form and are independent of the enumerators' numeric values. A new
// mode needs its own pair here. Note the underscore in "multi_pk", while the settings table below
// uses the key "multiPk".
constexpr auto json_enum(zelto::json::tag<GameMode>) {
  return zelto::json::enumeration<GameMode>({{GameMode::free, "free"},
                                      {GameMode::pk, "pk"},
                                      {GameMode::sticker, "sticker"},
                                      {GameMode::solo, "solo"},
                                      {GameMode::multi_pk, "multi_pk"}});
}

// The strings, not the numeric values, are what JSON carries, so reordering the enumerators leaves
// stored or sent statuses readable, while changing a string does not.
constexpr auto json_enum(zelto::json::tag<RuntimeSessionStatus>) {
  return zelto::json::enumeration<RuntimeSessionStatus>({{RuntimeSessionStatus::idle, "idle"},
                                                  {RuntimeSessionStatus::running, "running"},
                                                  {RuntimeSessionStatus::ended, "ended"}});
}

// Entry order must follow `GiftDetailField`, because `match_gift_detail_field` casts a table index
// to that enum. The table is also used for the gift half of a multi-PK gift, whose binding keys
// sit in the same flat object, so a new key here must not be `bindType`, `position`, `anchorId` or
// `anchorName`.
constexpr auto json_record(zelto::json::tag<RuntimeGiftDetail>) {
  using T = RuntimeGiftDetail;
  using zelto::json::field;
  // Positions count from zero: `assignedAnchorId` is 0, `assignedAnchorName` 1 and `comboKey` 29,
  // which leaves 30 for `GiftDetailField::ignore`. An entry added here needs an enumerator at the
  // same place, before `ignore`.
  return zelto::json::record<T>(
      "RuntimeGiftDetail", field<&T::assignedAnchorId>("assignedAnchorId"),
      field<&T::assignedAnchorName>("assignedAnchorName"),
      field<&T::giftDetailKey>("giftDetailKey"), field<&T::messageId>("messageId"),
      field<&T::messageTimestamp>("messageTimestamp"), field<&T::userId>("userId"),
      field<&T::senderTiktokId>("senderTiktokId"), field<&T::userName>("userName"),
      field<&T::userAvatar>("userAvatar"), field<&T::level>("level"),
      field<&T::giftId>("giftId"), field<&T::giftName>("giftName"),
      field<&T::giftIcon>("giftIcon"), field<&T::quantity>("quantity"),
      field<&T::unitPrice>("unitPrice"), field<&T::totalPrice>("totalPrice"),
      field<&T::displayQuantity>("displayQuantity"), field<&T::isCombo>("isCombo"),
      field<&T::groupId>("groupId"), field<&T::sendType>("sendType"),
      field<&T::repeatCount>("repeatCount"), field<&T::repeatEnd>("repeatEnd"),
      field<&T::pending>("pending"), field<&T::finalizationReason>("finalizationReason"),
      field<&T::logId>("logId"), field<&T::msgId>("msgId"),
      field<&T::tiktokRoomId>("tiktokRoomId"), field<&T::toMemberId>("toMemberId"),
      field<&T::toMemberNickname>("toMemberNickname"), field<&T::comboKey>("comboKey"));
}

// Entry order must follow `RankEntryField`, since `match_rank_entry_field` casts the index. For
// example, `score` is the sixth entry, so it has index 5, and `ignore` must be 7.
constexpr auto json_record(zelto::json::tag<RuntimeUserContribution>) {
  using T = RuntimeUserContribution;
  using zelto::json::field;
  return zelto::json::record<T>("RuntimeUserContribution", field<&T::rank>("rank"),
                         field<&T::userId>("userId"), field<&T::senderTiktokId>("senderTiktokId"),
                         field<&T::userName>("userName"), field<&T::userAvatar>("userAvatar"),
                         field<&T::score>("score"), field<&T::giftCount>("giftCount"));
}

// Both keys appear again in the trigger table below, which does not reuse this one, so renaming a
// key here does not rename it there.
constexpr auto json_record(zelto::json::tag<RuntimePkReviveDelayRule>) {
  using T = RuntimePkReviveDelayRule;
  return zelto::json::record<T>("RuntimePkReviveDelayRule",
                         zelto::json::field<&T::triggerPercent>("triggerPercent"),
                         zelto::json::field<&T::delaySeconds>("delaySeconds"));
}

// Repeats the two keys of a delay rule and adds when it fired and the score. No field enum is tied
// to this table in the model sources, so its order is not bound the way the gift table's is.
constexpr auto json_record(zelto::json::tag<RuntimePkReviveDelayTrigger>) {
  using T = RuntimePkReviveDelayTrigger;
  using zelto::json::field;
  return zelto::json::record<T>("RuntimePkReviveDelayTrigger",
                         field<&T::triggerPercent>("triggerPercent"),
                         field<&T::delaySeconds>("delaySeconds"),
                         field<&T::triggeredAt>("triggeredAt"), field<&T::score>("score"));
}

// `write_pk_revive_config` and `write_pk_revive_config_value` both produce this shape; the second
// stores it under `configSnapshot`, the key that a revive record uses too.
constexpr auto json_record(zelto::json::tag<RuntimePkReviveConfig>) {
  using T = RuntimePkReviveConfig;
  using zelto::json::field;
  return zelto::json::record<T>("RuntimePkReviveConfig", field<&T::enabled>("enabled"),
                         field<&T::requiredWinStreak>("requiredWinStreak"),
                         field<&T::countdownSeconds>("countdownSeconds"),
                         field<&T::delayRules>("delayRules"));
}

// The keys `roundId`, `configSnapshot` and `delayTriggers` are also written one at a time by the
// `_value` functions in pk_records.cpp, with the names spelled out there again. Keep both
// spellings equal, or the two forms drift apart.
constexpr auto json_record(zelto::json::tag<RuntimePkReviveRecord>) {
  using T = RuntimePkReviveRecord;
  using zelto::json::field;
  // `anchorId` is the one field here with the `write_null` option; `anchorName` beside it has
  // none, so the kit is told to treat the two differently.
  return zelto::json::record<T>(
      "RuntimePkReviveRecord", field<&T::id>("id"), field<&T::roundId>("roundId"),
      field<&T::roundNumber>("roundNumber"), field<&T::startedAt>("startedAt"),
      field<&T::endedAt>("endedAt"), field<&T::anchorId>("anchorId", zelto::json::write_null),
      field<&T::anchorName>("anchorName"), field<&T::targetScore>("targetScore"),
      field<&T::score>("score"), field<&T::configSnapshot>("configSnapshot"),
      field<&T::delayTriggers>("delayTriggers"), field<&T::result>("result"));
}

/// The binding keys of `RuntimeMultiPkGiftDetail`; its gift keys are the
/// `RuntimeGiftDetail` table's.
inline constexpr auto multi_pk_binding_fields = [] {
  using T = RuntimeMultiPkGiftDetail;
  using zelto::json::field;
  // The lambda is called on the spot, so the constant holds the finished table. It is a named
  // constant and not a `json_record` overload because it covers just half of the object: the
  // reader and the codec below name it explicitly and pair it with the gift table.
  return zelto::json::record<T>("RuntimeMultiPkGiftDetail", field<&T::bindType>("bindType"),
                         field<&T::position>("position", zelto::json::write_null),
                         field<&T::anchorId>("anchorId", zelto::json::write_null),
                         field<&T::anchorName>("anchorName"));
}();

// Describes one position of a multi-PK round. The `position` and `anchorId` keys also occur in the
// binding table, but there `position` carries `write_null` and here it does not.
constexpr auto json_record(zelto::json::tag<RuntimeMultiPkRoundPositionRecord>) {
  using T = RuntimeMultiPkRoundPositionRecord;
  using zelto::json::field;
  return zelto::json::record<T>("RuntimeMultiPkRoundPositionRecord", field<&T::position>("position"),
                         field<&T::anchorId>("anchorId", zelto::json::write_null),
                         field<&T::label>("label"), field<&T::color>("color"),
                         field<&T::score>("score"), field<&T::giftDetails>("giftDetails"));
}

// Entry order must follow `MultiPkRoundRecordField`, because `match_multi_pk_round_record_field`
// casts the index. There are 11 entries, from `id` at 0 to `contributions` at 10, so `ignore` must
// be 11.
constexpr auto json_record(zelto::json::tag<RuntimeMultiPkRoundRecord>) {
  using T = RuntimeMultiPkRoundRecord;
  using zelto::json::field;
  // Winners are kept in two forms, a single `winnerAnchorId` and the list with its count. The list
  // and the count are marked `defaulted`, the single id `write_null`, so a change to one form
  // should take the other's options into account.
  return zelto::json::record<T>(
      "RuntimeMultiPkRoundRecord", field<&T::id>("id"), field<&T::roundNumber>("roundNumber"),
      field<&T::startedAt>("startedAt"), field<&T::endedAt>("endedAt"),
      field<&T::participantCount>("participantCount"),
      field<&T::winnerAnchorId>("winnerAnchorId", zelto::json::write_null),
      field<&T::winnerAnchorIds>("winnerAnchorIds", zelto::json::defaulted),
      field<&T::winnerCount>("winnerCount", zelto::json::defaulted), field<&T::positions>("positions"),
      field<&T::unassignedGiftDetails>("unassignedGiftDetails"),
      field<&T::contributions>("contributions"));
}

// Entry order must follow `PkRoundRecordField`, because `match_runtime_record_field` casts the
// index. With 18 entries, `defenderWinStreakAtStart` has index 17 and `ignore` must be 18. A new
// field placed in the middle shifts the later indexes, so the enum must change at the same place.
constexpr auto json_record(zelto::json::tag<RuntimePkRoundRecord>) {
  using T = RuntimePkRoundRecord;
  using zelto::json::field;
  // The defender and attacker entries mirror each other: both ids carry `write_null` and both
  // names carry no option. Keep the pairs alike when one side changes.
  return zelto::json::record<T>(
      "RuntimePkRoundRecord", field<&T::id>("id"), field<&T::roundNumber>("roundNumber"),
      field<&T::startedAt>("startedAt"), field<&T::endedAt>("endedAt"),
      field<&T::participantCount>("participantCount"),
      field<&T::defenderAnchorId>("defenderAnchorId", zelto::json::write_null),
      field<&T::defenderAnchorName>("defenderAnchorName"),
      field<&T::attackerAnchorId>("attackerAnchorId", zelto::json::write_null),
      field<&T::attackerAnchorName>("attackerAnchorName"),
      field<&T::defenderScore>("defenderScore"), field<&T::attackerScore>("attackerScore"),
      field<&T::winner>("winner"), field<&T::defenderGiftDetails>("defenderGiftDetails"),
      field<&T::attackerGiftDetails>("attackerGiftDetails"),
      field<&T::unassignedGiftDetails>("unassignedGiftDetails"),
      field<&T::contributions>("contributions"), field<&T::scoringMethod>("scoringMethod"),
      field<&T::defenderWinStreakAtStart>("defenderWinStreakAtStart"));
}

// Used both for the `read_free_mode_settings` reader and as the shape of a free-mode section, so a
// key changed here changes the result of reading the section alone.
constexpr auto json_record(zelto::json::tag<FreeModeSettings>) {
  using T = FreeModeSettings;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>("FreeModeSettings",
                         field<&T::selectedAnchorId>("selectedAnchorId", defaulted),
                         field<&T::eliminatedAnchorIds>("eliminatedAnchorIds", defaulted));
}

// Each entry is marked `defaulted`, the override flag as well as the id lists, so the kit treats
// the flag the same way as the rosters.
constexpr auto json_record(zelto::json::tag<PkModeSettings>) {
  using T = PkModeSettings;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>(
      "PkModeSettings", field<&T::defenderIds>("defenderIds", defaulted),
      field<&T::attackerIds>("attackerIds", defaulted),
      field<&T::anchorOrderIds>("anchorOrderIds", defaulted),
      field<&T::manualRosterOverrideRequested>("manualRosterOverrideRequested", defaulted));
}

// The single entry needs no local aliases. The lack of an enum tied to it means that more settings
// can be added in whatever order suits.
constexpr auto json_record(zelto::json::tag<MultiPkModeSettings>) {
  using T = MultiPkModeSettings;
  return zelto::json::record<T>("MultiPkModeSettings",
                         zelto::json::field<&T::activeAnchorIds>("activeAnchorIds", zelto::json::defaulted));
}

// The keys are section names, not the strings of `GameMode`: multi-PK is "multiPk" here but
// "multi_pk" as a mode. There is no entry for solo, so a section for it would need a member and a
// line here.
constexpr auto json_record(zelto::json::tag<RuntimeModeSettings>) {
  using T = RuntimeModeSettings;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>("RuntimeModeSettings", field<&T::free>("free", defaulted),
                         field<&T::pk>("pk", defaulted), field<&T::multiPk>("multiPk", defaulted),
                         field<&T::sticker>("sticker", defaulted));
}

// `id` and `name` are the two entries without the `defaulted` mark; a new optional detail of an
// anchor should carry it like the rest.
constexpr auto json_record(zelto::json::tag<RuntimeAnchorConfig>) {
  using T = RuntimeAnchorConfig;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>(
      "RuntimeAnchorConfig", field<&T::id>("id"), field<&T::tiktokId>("tiktokId", defaulted),
      field<&T::name>("name"), field<&T::avatar>("avatar", defaulted),
      field<&T::exclusiveGiftId>("exclusiveGiftId", defaulted),
      field<&T::exclusiveGiftIconUrl>("exclusiveGiftIconUrl", defaulted),
      field<&T::exclusiveGiftName>("exclusiveGiftName", defaulted),
      field<&T::order>("order", defaulted));
}

// `id`, `name` and `mode` have no `defaulted` mark, while the token, anchors, config and target
// gifts do. The mark separates what identifies a preset from its details.
constexpr auto json_record(zelto::json::tag<RuntimePresetSnapshot>) {
  using T = RuntimePresetSnapshot;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>("RuntimePresetSnapshot", field<&T::id>("id"), field<&T::name>("name"),
                         field<&T::mode>("mode"), field<&T::widgetToken>("widgetToken", defaulted),
                         field<&T::anchors>("anchors", defaulted),
                         field<&T::config>("config", defaulted),
                         field<&T::targetGifts>("targetGifts", defaulted));
}

// All entries carry `defaulted`. The last four keys are shared with the refresh payload below, so
// a rename of one of those belongs in both tables.
constexpr auto json_record(zelto::json::tag<RuntimeConfigurePayload>) {
  using T = RuntimeConfigurePayload;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>(
      "RuntimeConfigurePayload", field<&T::roomId>("roomId", defaulted),
      field<&T::roomTiktokId>("roomTiktokId", defaulted),
      field<&T::sessionId>("sessionId", defaulted),
      field<&T::sessionStatus>("sessionStatus", defaulted),
      field<&T::currentRound>("currentRound", defaulted), field<&T::preset>("preset", defaulted),
      field<&T::modeSettings>("modeSettings", defaulted));
}

// Holds the four keys that a configure payload also has for status, round, preset and mode
// settings. It has no room or session id, so this payload cannot carry a change to them.
constexpr auto json_record(zelto::json::tag<RuntimeRefreshPresetContextPayload>) {
  using T = RuntimeRefreshPresetContextPayload;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>("RuntimeRefreshPresetContextPayload",
                         field<&T::sessionStatus>("sessionStatus", defaulted),
                         field<&T::currentRound>("currentRound", defaulted),
                         field<&T::preset>("preset", defaulted),
                         field<&T::modeSettings>("modeSettings", defaulted));
}

// `giftDetailId`, `anchorId` and `scope` stand without `defaulted`, and the list `giftDetailIds`
// is an addition to the single id, not a replacement for its entry.
constexpr auto json_record(zelto::json::tag<AssignRuntimeGiftPayload>) {
  using T = AssignRuntimeGiftPayload;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>("AssignRuntimeGiftPayload", field<&T::giftDetailId>("giftDetailId"),
                         field<&T::giftDetailIds>("giftDetailIds", defaulted),
                         field<&T::roundRecord>("roundRecord", defaulted),
                         field<&T::anchorId>("anchorId"), field<&T::scope>("scope"),
                         field<&T::roundNumber>("roundNumber", defaulted),
                         field<&T::roundRecordId>("roundRecordId", defaulted));
}

// Apart from `recordId`, the keys are spelled as in the `RuntimeGiftDetail` table, so a reference
// can be filled from the same-named members of a gift's JSON. Keep the spellings equal when either
// table changes.
constexpr auto json_record(zelto::json::tag<StickerGiftAssignRef>) {
  using T = StickerGiftAssignRef;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>(
      "StickerGiftAssignRef", field<&T::recordId>("recordId", defaulted),
      field<&T::messageId>("messageId", defaulted), field<&T::msgId>("msgId", defaulted),
      field<&T::logId>("logId", defaulted), field<&T::userId>("userId", defaulted),
      field<&T::giftId>("giftId", defaulted), field<&T::groupId>("groupId", defaulted),
      field<&T::isCombo>("isCombo", defaulted));
}

// Shares `giftDetailId`, `anchorId` and `scope` with `AssignRuntimeGiftPayload`, again without
// `defaulted`; the gift references are the entries that carry the mark.
constexpr auto json_record(zelto::json::tag<AssignStickerGiftPayload>) {
  using T = AssignStickerGiftPayload;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>("AssignStickerGiftPayload", field<&T::giftDetailId>("giftDetailId"),
                         field<&T::anchorId>("anchorId"), field<&T::scope>("scope"),
                         field<&T::gift>("gift", defaulted),
                         field<&T::scopeGifts>("scopeGifts", defaulted));
}

// `targetScore` is the only entry without `defaulted`, so it is the one value for which the table
// gives the kit no such fallback.
constexpr auto json_record(zelto::json::tag<PkRevivePreparePayload>) {
  using T = PkRevivePreparePayload;
  using zelto::json::defaulted;
  using zelto::json::field;
  return zelto::json::record<T>("PkRevivePreparePayload", field<&T::roundId>("roundId", defaulted),
                         field<&T::roundNumber>("roundNumber", defaulted),
                         field<&T::targetScore>("targetScore"),
                         field<&T::countdownSeconds>("countdownSeconds", defaulted),
                         field<&T::continueWinStreak>("continueWinStreak", defaulted),
                         field<&T::delayRules>("delayRules", defaulted),
                         field<&T::autoPauseOnTimeout>("autoPauseOnTimeout", defaulted));
}

// "free" is also a spelling of `GameMode`. The two do not clash, because the tag type selects the
// table.
constexpr auto json_enum(zelto::json::tag<SoloSubMode>) {
  return zelto::json::enumeration<SoloSubMode>({{SoloSubMode::stage, "stage"}, {SoloSubMode::free, "free"}});
}

// The spellings carry no order: any ranking of the phases has to come from the enum, not from this
// list.
constexpr auto json_enum(zelto::json::tag<SoloPhase>) {
  return zelto::json::enumeration<SoloPhase>({{SoloPhase::lv1, "lv1"},
                                       {SoloPhase::lv2, "lv2"},
                                       {SoloPhase::lv3, "lv3"},
                                       {SoloPhase::breakthrough, "breakthrough"},
                                       {SoloPhase::fever, "fever"}});
}

// "fever" is a spelling of `SoloPhase` as well, but it reads into a different type here, so the
// text alone does not tell which enum it belongs to.
constexpr auto json_enum(zelto::json::tag<SoloCountdownPhase>) {
  return zelto::json::enumeration<SoloCountdownPhase>({{SoloCountdownPhase::main, "main"},
                                                {SoloCountdownPhase::fever, "fever"}});
}

// The idle state has a spelling of its own, the string "none", so it is distinct from a JSON null.
constexpr auto json_enum(zelto::json::tag<SoloEndTransitionPhase>) {
  return zelto::json::enumeration<SoloEndTransitionPhase>({{SoloEndTransitionPhase::none, "none"},
                                                    {SoloEndTransitionPhase::zero, "zero"},
                                                    {SoloEndTransitionPhase::clock, "clock"}});
}

}  // namespace zelto::engine

namespace zelto::json {

/// A gift record's text reads and writes as a JSON string.
template <engine::TextKind Kind>
struct codec<engine::Text<Kind>> {
  // Fails on anything but a string, numbers and null included, and returns before touching `out`,
  // so the previous text survives a failed read.
  static Status read(const Json& v, engine::Text<Kind>& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    const auto& text = v.get_ref<const Json::string_t&>();
    // `text` refers to the string inside `v`, so no temporary copy is made on the way to the
    // constructor. For "abc" this assignment is the whole job; for "" the slot is then pointed at
    // the static empty run, which needs no allocation and which `pack_own_texts` skips.
    out = engine::Text<Kind>(std::string_view(text));
    // An empty text read into an optional one stays present.
    if (text.empty()) out.rep_slot() = engine::text_rep::empty_rep();
    return {};
  }
  // `J` is a template parameter, so the codec is not tied to one JSON class; it needs a `J` that
  // can be built from the result of `str()`.
  template <class J>
  static J write(const engine::Text<Kind>& s) {
    return J(s.str());
  }
};

/// The multi-PK gift has an object form only and flattens its gift.
template <>
struct codec<engine::RuntimeMultiPkGiftDetail> {
  // Checks for an object first, because `get_ref` to `object_t` throws on a value of another type.
  // The real work is in `read_runtime_multi_pk_gift_detail`, and `out` is assigned only after it
  // succeeds, so a failed read leaves the caller's record as it was. The specialisation must be
  // declared before the first use that would instantiate `codec` for this type.
  static Status read(const Json& v, engine::RuntimeMultiPkGiftDetail& out) {
    if (!v.is_object()) return invalid_type(v, "struct RuntimeMultiPkGiftDetail");
    auto r = engine::read_runtime_multi_pk_gift_detail(v.get_ref<const Json::object_t&>());
    if (!r.ok()) return Failure{r.error()};
    out = std::move(*r);
    return {};
  }
  template <class J>
  static J write(const engine::RuntimeMultiPkGiftDetail& in) {
    // Both tables write into the same object, the gift from `in.detail` and the binding from `in`
    // itself, so there is no nested "detail" member. That works because no key is in both tables;
    // a shared one would be written twice. `assignedAnchorId` and `anchorId` are separate keys.
    J obj = J::object();
    write_fields(record_of<engine::RuntimeGiftDetail>, in.detail, obj);
    write_fields(engine::multi_pk_binding_fields, in, obj);
    return obj;
  }
};

}  // namespace zelto::json
