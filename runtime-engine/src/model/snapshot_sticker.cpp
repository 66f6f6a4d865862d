#include "runtime_engine/model/snapshot_sticker.hpp"

#include "snapshot_writing.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

Json slot_object(const StickerSlotSnapshot& slot) {
  Json object = Json::object();
  object["slotIndex"] = slot.slotIndex;
  object["sourceType"] = slot.sourceType;
  detail::put_optional(object, "anchorId", slot.anchorId);
  detail::put_optional(object, "gameplayGiftId", slot.gameplayGiftId);
  object["label"] = slot.label;
  detail::put_optional(object, "giftId", slot.giftId);
  detail::put_optional(object, "giftName", slot.giftName);
  detail::put_optional(object, "giftIcon", slot.giftIcon);
  detail::put_optional(object, "dynamicGiftIcon", slot.dynamicGiftIcon);
  detail::put_optional(object, "dynamicAssetKey", slot.dynamicAssetKey);
  detail::put_optional(object, "effectImageUrl", slot.effectImageUrl);
  detail::put_optional(object, "effectId", slot.effectId);
  detail::put_optional(object, "anchorName", slot.anchorName);
  detail::put_optional(object, "anchorAvatar", slot.anchorAvatar);
  detail::put_optional(object, "autoSwitchEnabled", slot.autoSwitchEnabled);
  object["quantity"] = slot.quantity;
  object["roundScore"] = slot.roundScore;
  object["score"] = slot.score;
  object["commentVotes"] = slot.commentVotes;
  object["likeVotes"] = slot.likeVotes;
  object["effectRank"] = slot.effectRank;
  object["decayProgress"] = slot.decayProgress ? finite_or_null(*slot.decayProgress) : Json(nullptr);
  detail::put_or_null(object, "decayEndsAt", slot.decayEndsAt);
  detail::put_or_null(object, "lastTriggeredAt", slot.lastTriggeredAt);
  return object;
}

Json page_object(const StickerPageSnapshot& page) {
  Json object = Json::object();
  object["page"] = page.page;
  object["slots"] = detail::list_of(page.slots, slot_object);
  return object;
}

Json background_object(const StickerBackgroundEffect& effect) {
  Json object = Json::object();
  object["enabled"] = effect.enabled;
  object["basis"] = effect.basis;
  object["range"] = effect.range;
  object["color"] = effect.color;
  return object;
}

Json tally_object(const RuntimeGiftTally& tally) {
  Json object = Json::object();
  object["giftId"] = tally.giftId;
  object["giftName"] = tally.giftName;
  detail::put_optional(object, "giftIcon", tally.giftIcon);
  object["quantity"] = tally.quantity;
  object["score"] = tally.score;
  return object;
}

Json anchor_rank_object(const StickerAnchorRank& rank) {
  Json object = Json::object();
  object["id"] = rank.id;
  object["name"] = rank.name;
  detail::put_optional(object, "avatar", rank.avatar);
  object["score"] = rank.score;
  object["rank"] = rank.rank;
  object["roundCount"] = rank.roundCount;
  object["gapToPrevious"] = rank.gapToPrevious;
  object["supporterCount"] = rank.supporterCount;
  object["exclusiveGiftQuantity"] = rank.exclusiveGiftQuantity;
  object["giftCount"] = rank.giftCount;
  object["giftScore"] = rank.giftScore;
  object["commentVotes"] = rank.commentVotes;
  object["likeVotes"] = rank.likeVotes;
  object["otherGifts"] = detail::list_of(rank.otherGifts, tally_object);
  return object;
}

Json anchor_score_object(const RuntimeAnchorScore& score) {
  Json object = Json::object();
  object["anchorId"] = score.anchorId;
  object["anchorName"] = score.anchorName;
  detail::put_optional(object, "anchorAvatar", score.anchorAvatar);
  object["score"] = score.score;
  return object;
}

Json user_contribution_object(const StickerUserContribution& user) {
  Json object = Json::object();
  object["rank"] = user.rank;
  object["userId"] = user.userId;
  detail::put_optional(object, "senderTiktokId", user.senderTiktokId);
  object["userName"] = user.userName;
  detail::put_optional(object, "userAvatar", user.userAvatar);
  object["score"] = user.score;
  object["giftCount"] = user.giftCount;
  object["anchors"] = detail::list_of(user.anchors, anchor_score_object);
  return object;
}

Json gift_detail_object(const StickerGiftDetail& gift) {
  Json object = Json::object();
  write_flattened_gift_detail(object, gift.detail);
  object["bindType"] = gift.bindType;
  object["sourceType"] = gift.sourceType;
  detail::put_or_null(object, "anchorId", gift.anchorId);
  detail::put_optional(object, "anchorName", gift.anchorName);
  detail::put_or_null(object, "gameplayGiftId", gift.gameplayGiftId);
  detail::put_optional(object, "gameplayGiftName", gift.gameplayGiftName);
  return object;
}

Json gameplay_gift_object(const StickerGameplayGift& gift) {
  Json object = Json::object();
  object["giftId"] = gift.giftId;
  object["giftName"] = gift.giftName;
  object["displayName"] = gift.displayName;
  object["giftIcon"] = gift.giftIcon;
  detail::put_optional(object, "effectId", gift.effectId);
  object["effectImageUrl"] = gift.effectImageUrl;
  object["durationSeconds"] = gift.durationSeconds;
  detail::put_optional(object, "gridIndex", gift.gridIndex);
  detail::put_or_null(object, "endsAt", gift.endsAt);
  return object;
}

Json gameplay_effect_object(const StickerGameplayEffect& effect) {
  Json object = Json::object();
  object["giftId"] = effect.giftId;
  object["gameplayGiftId"] = effect.gameplayGiftId;
  object["giftName"] = effect.giftName;
  object["displayName"] = effect.displayName;
  object["effectImageUrl"] = effect.effectImageUrl;
  detail::put_optional(object, "effectId", effect.effectId);
  object["expiresAt"] = effect.expiresAt;
  object["durationSeconds"] = effect.durationSeconds;
  object["startedAt"] = effect.startedAt;
  object["endsAt"] = effect.endsAt;
  return object;
}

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
  if (!record.activeAnchorIds.empty()) object["activeAnchorIds"] = write_text_list(record.activeAnchorIds);
  if (!record.gameplayGiftQuantities.empty()) {
    write_gift_quantities_field(object, "gameplayGiftQuantities", record.gameplayGiftQuantities);
  }
  return object;
}

}  // namespace

Json write_interactive_vote_config(const InteractiveVoteConfig& config) {
  Json object = Json::object();
  object["enabled"] = config.enabled;
  object["commentsPerVote"] = config.commentsPerVote;
  object["commentCooldownSeconds"] = config.commentCooldownSeconds;
  object["commentKeywordMode"] = config.commentKeywordMode;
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

void write_sticker_gift_details_field(Json& object, const char* key, const std::vector<StickerGiftDetail>& list) {
  object[key] = detail::cached_list(list, gift_detail_object);
}

void write_sticker_anchor_ranks_field(Json& object, const char* key, const std::vector<StickerAnchorRank>& list) {
  object[key] = detail::cached_list(list, anchor_rank_object);
}

void write_sticker_user_contributions_field(Json& object, const char* key,
                                            const std::vector<StickerUserContribution>& list) {
  object[key] = detail::cached_list(list, user_contribution_object);
}

void write_gift_quantities_field(Json& object, const char* key, const StickerGiftQuantities& quantities) {
  Json map = Json::object();
  for (const auto& [gift_id, quantity] : quantities) map[gift_id] = quantity;
  object[key] = std::move(map);
}

Json write_sticker_mode_snapshot(const StickerModeSnapshot& part, SnapshotLists lists) {
  const bool full = lists == SnapshotLists::full;
  Json object = Json::object();
  object["type"] = part.type;
  object["layoutPreset"] = part.layoutPreset;
  if (part.danceModel == "team") object["danceModel"] = "team";
  if (part.teamStyle) object["teamStyle"] = *part.teamStyle;
  if (part.interactiveVote) object["interactiveVote"] = write_interactive_vote_config(*part.interactiveVote);
  object["pages"] = detail::list_of(part.pages, page_object);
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
  object["backgroundEffect"] = background_object(part.backgroundEffect);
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
  write_sticker_anchor_ranks_field(object, "currentAnchorLeaderboard", part.currentAnchorLeaderboard);
  write_sticker_anchor_ranks_field(object, "currentRoundAnchorLeaderboard", part.currentRoundAnchorLeaderboard);
  if (full) {
    write_sticker_user_contributions_field(object, "currentUserContributions", part.currentUserContributions);
    write_sticker_user_contributions_field(object, "currentRoundUserContributions",
                                           part.currentRoundUserContributions);
  }
  if (!part.currentRoundGameplayGiftQuantities.empty()) {
    write_gift_quantities_field(object, "currentRoundGameplayGiftQuantities", part.currentRoundGameplayGiftQuantities);
  }
  if (full) object["roundRecords"] = detail::cached_list(part.roundRecords, round_record_object);
  object["activeGameplayEffect"] =
      part.activeGameplayEffect ? gameplay_effect_object(*part.activeGameplayEffect) : Json(nullptr);
  if (!part.gameplayGifts.empty()) object["gameplayGifts"] = detail::list_of(part.gameplayGifts, gameplay_gift_object);
  object["exclusiveGiftAutoBindEnabled"] = part.exclusiveGiftAutoBindEnabled;
  object["bindingsSuspended"] = part.bindingsSuspended;
  object["autoSwitchAnchorIds"] = write_text_list(part.autoSwitchAnchorIds);
  return object;
}

void write_sticker_mode_field(Json& snapshot, const std::optional<StickerModeSnapshot>& part, SnapshotLists lists) {
  snapshot["sticker"] = part ? write_sticker_mode_snapshot(*part, lists) : Json(nullptr);
}

}  // namespace zelto::engine
