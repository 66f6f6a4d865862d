/*
 * Writes the sticker board part of a snapshot under "sticker". Plain records are described by
 * field tables, which json::write uses to produce their objects, while records that need flattened
 * fields or omitted empty lists are built by hand. The mode writer combines both kinds and uses
 * the lists setting to leave out gift details, user contributions and round records. The field
 * functions with a key argument are shared between the live board and the stored rounds, so both
 * have the same element shape.
 */
#include "runtime_engine/model/snapshot_sticker.hpp"

#include "snapshot_writing.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

// The board's plain records are written through their field tables: a key
// that is absent when the value is (optional) or null (write_null), as the
// snapshot has them.

constexpr auto json_record(zelto::json::tag<StickerSlotSnapshot>) {
  using namespace zelto::json;
  using R = StickerSlotSnapshot;
  // The table is found through argument-dependent lookup on tag<T>, which searches the namespace
  // of the record type, so it belongs in zelto::engine and not in the unnamed namespace below. As
  // its return type is auto, it must also be defined before any code that uses it. The last three
  // fields have write_null and so keep their key when empty, and decayProgress also turns NaN or
  // infinity into null.
  return record<R>(
      "StickerSlotSnapshot", field<&R::slotIndex>("slotIndex"), field<&R::sourceType>("sourceType"),
      field<&R::anchorId>("anchorId"), field<&R::gameplayGiftId>("gameplayGiftId"), field<&R::label>("label"),
      field<&R::giftId>("giftId"), field<&R::giftName>("giftName"), field<&R::giftIcon>("giftIcon"),
      field<&R::dynamicGiftIcon>("dynamicGiftIcon"), field<&R::dynamicAssetKey>("dynamicAssetKey"),
      field<&R::effectImageUrl>("effectImageUrl"), field<&R::effectId>("effectId"), field<&R::anchorName>("anchorName"),
      field<&R::anchorAvatar>("anchorAvatar"), field<&R::autoSwitchEnabled>("autoSwitchEnabled"),
      field<&R::quantity>("quantity"), field<&R::roundScore>("roundScore"), field<&R::score>("score"),
      field<&R::commentVotes>("commentVotes"), field<&R::likeVotes>("likeVotes"), field<&R::effectRank>("effectRank"),
      field<&R::decayProgress>("decayProgress", write_null).write_with([](double v) { return finite_or_null(v); }),
      field<&R::decayEndsAt>("decayEndsAt", write_null), field<&R::lastTriggeredAt>("lastTriggeredAt", write_null));
}

constexpr auto json_record(zelto::json::tag<StickerPageSnapshot>) {
  using namespace zelto::json;
  using R = StickerPageSnapshot;
  // Each page is written as its number and its slots; the slots take their shape from their own
  // element type, so a change to the slot table shows up here without an edit.
  return record<R>("StickerPageSnapshot", field<&R::page>("page"), field<&R::slots>("slots"));
}

constexpr auto json_record(zelto::json::tag<StickerBackgroundEffect>) {
  using namespace zelto::json;
  using R = StickerBackgroundEffect;
  // This table has no write_null field. An optional member added here would be left out when empty
  // unless it is marked.
  return record<R>("StickerBackgroundEffect", field<&R::enabled>("enabled"), field<&R::basis>("basis"),
                   field<&R::range>("range"), field<&R::color>("color"));
}

constexpr auto json_record(zelto::json::tag<RuntimeGiftTally>) {
  using namespace zelto::json;
  using R = RuntimeGiftTally;
  return record<R>("RuntimeGiftTally", field<&R::giftId>("giftId"), field<&R::giftName>("giftName"),
                   field<&R::giftIcon>("giftIcon"), field<&R::quantity>("quantity"), field<&R::score>("score"));
}

constexpr auto json_record(zelto::json::tag<StickerAnchorRank>) {
  using namespace zelto::json;
  using R = StickerAnchorRank;
  // The key strings are the names that readers see, and they are separate from the member names.
  // Renaming a member needs a change only inside field<>, and the string should stay as it is.
  return record<R>("StickerAnchorRank", field<&R::id>("id"), field<&R::name>("name"), field<&R::avatar>("avatar"),
                   field<&R::score>("score"), field<&R::rank>("rank"), field<&R::roundCount>("roundCount"),
                   field<&R::gapToPrevious>("gapToPrevious"), field<&R::supporterCount>("supporterCount"),
                   field<&R::exclusiveGiftQuantity>("exclusiveGiftQuantity"), field<&R::giftCount>("giftCount"),
                   field<&R::giftScore>("giftScore"), field<&R::commentVotes>("commentVotes"),
                   field<&R::likeVotes>("likeVotes"), field<&R::otherGifts>("otherGifts"));
}

constexpr auto json_record(zelto::json::tag<RuntimeAnchorScore>) {
  using namespace zelto::json;
  using R = RuntimeAnchorScore;
  return record<R>("RuntimeAnchorScore", field<&R::anchorId>("anchorId"), field<&R::anchorName>("anchorName"),
                   field<&R::anchorAvatar>("anchorAvatar"), field<&R::score>("score"));
}

constexpr auto json_record(zelto::json::tag<StickerUserContribution>) {
  using namespace zelto::json;
  using R = StickerUserContribution;
  // Gifts and scores of one user are written flat, with the split per anchor nested under
  // "anchors".
  return record<R>("StickerUserContribution", field<&R::rank>("rank"), field<&R::userId>("userId"),
                   field<&R::senderTiktokId>("senderTiktokId"), field<&R::userName>("userName"),
                   field<&R::userAvatar>("userAvatar"), field<&R::score>("score"), field<&R::giftCount>("giftCount"),
                   field<&R::anchors>("anchors"));
}

constexpr auto json_record(zelto::json::tag<StickerGameplayGift>) {
  using namespace zelto::json;
  using R = StickerGameplayGift;
  // Only endsAt keeps its key with null when there is no end time. The other fields follow the
  // default rule of the table.
  return record<R>("StickerGameplayGift", field<&R::giftId>("giftId"), field<&R::giftName>("giftName"),
                   field<&R::displayName>("displayName"), field<&R::giftIcon>("giftIcon"),
                   field<&R::effectId>("effectId"), field<&R::effectImageUrl>("effectImageUrl"),
                   field<&R::durationSeconds>("durationSeconds"), field<&R::gridIndex>("gridIndex"),
                   field<&R::endsAt>("endsAt", write_null));
}

constexpr auto json_record(zelto::json::tag<StickerGameplayEffect>) {
  using namespace zelto::json;
  using R = StickerGameplayEffect;
  // Here endsAt has no write_null, unlike the field of the same name in the gameplay gift table,
  // so the two records treat an empty end time differently.
  return record<R>("StickerGameplayEffect", field<&R::giftId>("giftId"), field<&R::gameplayGiftId>("gameplayGiftId"),
                   field<&R::giftName>("giftName"), field<&R::displayName>("displayName"),
                   field<&R::effectImageUrl>("effectImageUrl"), field<&R::effectId>("effectId"),
                   field<&R::expiresAt>("expiresAt"), field<&R::durationSeconds>("durationSeconds"),
                   field<&R::startedAt>("startedAt"), field<&R::endsAt>("endsAt"));
}

namespace {

// Wraps json::write in a function with exactly one parameter, so that plain<T> can be handed to
// list_of and cached_list as the writer for one element.
template <class T>
Json plain(const T& record) {
  return zelto::json::write(record);
}

Json gift_detail_object(const StickerGiftDetail& gift) {
  Json object = Json::object();
  // The shared gift fields go in first, on the same level as the sticker fields. The assignments
  // after it must stay after it, or a shared field with the same name would replace them.
  write_flattened_gift_detail(object, gift.detail);
  object["bindType"] = gift.bindType;
  object["sourceType"] = gift.sourceType;
  // Both ids go through put_or_null and both names through put_optional, so an id and its name do
  // not follow the same rule when they are empty.
  detail::put_or_null(object, "anchorId", gift.anchorId);
  detail::put_optional(object, "anchorName", gift.anchorName);
  detail::put_or_null(object, "gameplayGiftId", gift.gameplayGiftId);
  detail::put_optional(object, "gameplayGiftName", gift.gameplayGiftName);
  return object;
}



// Builds one finished round with all its lists and without looking at a lists setting. The mode
// writer skips the round records entirely when the lists are not full.
Json round_record_object(const StickerRoundRecord& record) {
  Json object = Json::object();
  object["id"] = record.id;
  object["roundNumber"] = record.roundNumber;
  object["startedAt"] = record.startedAt;
  object["endedAt"] = record.endedAt;
  object["totalDiamonds"] = record.totalDiamonds;
  write_sticker_gift_details_field(object, "giftDetails", record.giftDetails);
  write_sticker_anchor_ranks_field(object, "anchorLeaderboard", record.anchorLeaderboard);
  write_sticker_user_contributions_field(object, "userContributions", record.userContributions);
  // An empty list leaves the key out, and the gift quantities below follow the same rule. The mode
  // writer differs: it writes its own activeAnchorIds even when the list is empty.
  if (!record.activeAnchorIds.empty()) object["activeAnchorIds"] = write_text_list(record.activeAnchorIds);
  if (!record.gameplayGiftQuantities.empty()) {
    write_gift_quantities_field(object, "gameplayGiftQuantities", record.gameplayGiftQuantities);
  }
  return object;
}

}  // namespace

// Writes the voting settings, such as comments per vote and display times. The free part also has
// a key named "interactiveVote", but that object holds the vote counts, so the two need different
// readers.
Json write_interactive_vote_config(const InteractiveVoteConfig& config) {
  Json object = Json::object();
  object["enabled"] = config.enabled;
  object["commentsPerVote"] = config.commentsPerVote;
  object["commentCooldownSeconds"] = config.commentCooldownSeconds;
  object["commentKeywordMode"] = config.commentKeywordMode;
  // Each keyword is written as an object with its anchor id, which allows several keywords for one
  // anchor and keeps their order.
  object["commentKeywords"] = detail::list_of(config.commentKeywords, [](const RuntimeCommentKeyword& keyword) {
    Json item = Json::object();
    item["anchorId"] = keyword.anchorId;
    item["text"] = keyword.text;
    return item;
  });
  object["likeEnabled"] = config.likeEnabled;
  object["likesPerVote"] = config.likesPerVote;
  object["showVotes"] = config.showVotes;
  object["showIntervalSeconds"] = config.showIntervalSeconds;
  object["showDurationSeconds"] = config.showDurationSeconds;
  object["bubbleEnabled"] = config.bubbleEnabled;
  return object;
}

// Stores the list under the key chosen by the caller, replacing an earlier value. The element
// writer sees only the gift itself, so output that depended on the key or on the lists setting
// could not be added there without affecting each place that uses it.
void write_sticker_gift_details_field(Json& object, const char* key, const std::vector<StickerGiftDetail>& list) {
  object[key] = detail::cached_list(list, gift_detail_object);
}

void write_sticker_anchor_ranks_field(Json& object, const char* key, const std::vector<StickerAnchorRank>& list) {
  // Both this and the contributions writer below use the field tables through plain<T>, so their
  // element shape is changed in the table and not here.
  object[key] = detail::cached_list(list, plain<StickerAnchorRank>);
}

void write_sticker_user_contributions_field(Json& object, const char* key,
                                            const std::vector<StickerUserContribution>& list) {
  object[key] = detail::cached_list(list, plain<StickerUserContribution>);
}

// Turns the quantities into an object keyed by gift id: a quantity of 3 for id "g1" becomes {"g1":
// 3}. An empty map would give {}, but both callers in this file check for that first and leave the
// key out.
void write_gift_quantities_field(Json& object, const char* key, const StickerGiftQuantities& quantities) {
  Json map = Json::object();
  for (const auto& [gift_id, quantity] : quantities) map[gift_id] = quantity;
  object[key] = std::move(map);
}

// Builds the board object in one pass. Settings, pages and leaderboards are written in both modes;
// gift details, user contributions and round records only with full lists. Some keys are also
// dropped when their value is empty or has its default, so a reader has to handle missing keys
// even in a full snapshot.
Json write_sticker_mode_snapshot(const StickerModeSnapshot& part, SnapshotLists lists) {
  const bool full = lists == SnapshotLists::full;
  Json object = Json::object();
  object["type"] = part.type;
  object["layoutPreset"] = part.layoutPreset;
  // The only value ever written is "team". For any other model the key is absent, and a reader
  // must take that as the default.
  if (part.danceModel == "team") object["danceModel"] = "team";
  if (part.teamStyle) object["teamStyle"] = *part.teamStyle;
  if (part.interactiveVote) object["interactiveVote"] = write_interactive_vote_config(*part.interactiveVote);
  object["pages"] = detail::list_of(part.pages, plain<StickerPageSnapshot>);
  object["activeAnchorIds"] = write_text_list(part.activeAnchorIds);
  object["currentPage"] = part.currentPage;
  object["scoreDisplay"] = part.scoreDisplay;
  object["scoreBarEnabled"] = part.scoreBarEnabled;
  object["scoreBarTargetScore"] = part.scoreBarTargetScore;
  object["countdownEnabled"] = part.countdownEnabled;
  object["countdownDuration"] = part.countdownDuration;
  object["decayEnabled"] = part.decayEnabled;
  object["decayDuration"] = part.decayDuration;
  object["dynamicIconEnabled"] = part.dynamicIconEnabled;
  object["backgroundEffect"] = plain(part.backgroundEffect);
  object["countdownDarkBackground"] = part.countdownDarkBackground;
  object["countdownAlign"] = part.countdownAlign;
  object["gameplayQuantityVisible"] = part.gameplayQuantityVisible;
  object["gamesWidgetEnabled"] = part.gamesWidgetEnabled;
  detail::put_when_false(object, "scoreVisible", part.scoreVisible);
  object["autoFlipEnabled"] = part.autoFlipEnabled;
  object["flipInterval"] = part.flipInterval;
  if (full) {
    write_sticker_gift_details_field(object, "currentGiftDetails", part.currentGiftDetails);
    write_sticker_gift_details_field(object, "currentRoundGiftDetails", part.currentRoundGiftDetails);
  }
  // The leaderboards stand between the two blocks for full lists on purpose of the output shape:
  // they remain in the light form, where the detailed lists behind them are gone.
  write_sticker_anchor_ranks_field(object, "currentAnchorLeaderboard", part.currentAnchorLeaderboard);
  write_sticker_anchor_ranks_field(object, "currentRoundAnchorLeaderboard", part.currentRoundAnchorLeaderboard);
  if (full) {
    write_sticker_user_contributions_field(object, "currentUserContributions", part.currentUserContributions);
    write_sticker_user_contributions_field(object, "currentRoundUserContributions",
                                           part.currentRoundUserContributions);
  }
  // This depends on whether there are quantities and not on the lists setting, so the light form
  // can contain it too.
  if (!part.currentRoundGameplayGiftQuantities.empty()) {
    write_gift_quantities_field(object, "currentRoundGameplayGiftQuantities", part.currentRoundGameplayGiftQuantities);
  }
  if (full) object["roundRecords"] = detail::cached_list(part.roundRecords, round_record_object);
  // With no effect running the key stays and holds null, so a reader can tell that the effect is
  // over. The gameplay gifts below do the opposite and lose their key when the list is empty.
  object["activeGameplayEffect"] =
      part.activeGameplayEffect ? plain(*part.activeGameplayEffect) : Json(nullptr);
  if (!part.gameplayGifts.empty()) object["gameplayGifts"] = detail::list_of(part.gameplayGifts, plain<StickerGameplayGift>);
  object["exclusiveGiftAutoBindEnabled"] = part.exclusiveGiftAutoBindEnabled;
  object["bindingsSuspended"] = part.bindingsSuspended;
  object["autoSwitchAnchorIds"] = write_text_list(part.autoSwitchAnchorIds);
  return object;
}

// Writes null for an unset part. As with the other modes, the runtime writer checks the part first
// and so leaves the key out instead.
void write_sticker_mode_field(Json& snapshot, const std::optional<StickerModeSnapshot>& part, SnapshotLists lists) {
  snapshot["sticker"] = part ? write_sticker_mode_snapshot(*part, lists) : Json(nullptr);
}

}  // namespace zelto::engine
