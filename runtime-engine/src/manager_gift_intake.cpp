/*
 * Reads the loosely typed fields of a live gift event and settles which of several candidates
 * counts for user, name, gift and time. The resolve functions and the timestamp reader serve both
 * make_tracked_gift and build_runtime_gift_detail, so the two agree on them, though they clamp
 * counts differently. The detail built here is keyed by user, gift and group for a combo and by
 * message id otherwise. refresh_gift_detail then folds later messages into a stored detail.
 */
#include "runtime_engine/gift_intake.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/json/loose_numbers.hpp"

namespace zelto::engine {
namespace {

}  // namespace

// The fallback stands in only when no number can be read. A readable zero or negative value is
// kept, so callers clamp the result themselves.
std::int64_t read_loose_integer(const nlohmann::json& value, double fallback) {
  const double number = loose::number_of(value).value_or(fallback);
  return loose::floor_i64(number);
}

bool read_value_as_flag(const nlohmann::json& value) { return loose::lenient_flag(value); }

// The first field that is not null decides, even if it proves unusable: with timestamp "abc" and a
// valid timestamp2 the result is now, not timestamp2.
std::int64_t read_message_timestamp(const LiveGiftEvent& gift, std::int64_t now) {
  const nlohmann::json* candidate = nullptr;
  for (const auto* value : {&gift.timestamp, &gift.timestamp2, &gift.timestamp3}) {
    if (!value->is_null()) {
      candidate = value;
      break;
    }
  }
  std::int64_t result = now;
  if (candidate && (candidate->is_number() || candidate->is_string())) {
    const double number = loose::number_of(*candidate).value_or(0.0);
    if (number != 0.0 && std::isfinite(number)) result = loose::floor_i64(number);
  }
  // Applies to both sources, so a negative timestamp becomes 0 instead of falling back to now.
  return result < 1 ? 0 : result;
}

// Empty when both ids are blank. book_gift drops a combo in that case, while
// build_runtime_gift_detail makes up an anonymous key.
std::string resolve_gift_user_key(const LiveGiftEvent& gift) {
  auto key = loose::trimmed(gift.userId);
  if (key.empty()) key = loose::trimmed(gift.uniqueId);
  return std::string(key);
}

std::string resolve_gift_user_name(const LiveGiftEvent& gift) {
  for (const auto* text : {&gift.displayName, &gift.nickname, &gift.uniqueId, &gift.userId}) {
    const auto t = loose::trimmed(*text);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

// Never empty, so keys built from it always have a gift part. Gifts without an id share this one
// fallback.
std::string resolve_gift_key(const LiveGiftEvent& gift) {
  const auto key = loose::trimmed(gift.giftId);
  return key.empty() ? std::string("unknown-gift") : std::string(key);
}

RuntimeGiftDetail build_runtime_gift_detail(const LiveGiftEvent& gift, std::int64_t now, bool strictRepeatEnd) {
  RuntimeGiftDetail detail;
  detail.userId = resolve_gift_user_key(gift);
  // The message id keeps unknown senders apart. Without one they all share the bare prefix.
  if (detail.userId.empty()) {
    detail.userId = "anonymous-";
    if (gift.messageId) detail.userId += *gift.messageId;
  }
  detail.userName = resolve_gift_user_name(gift);
  detail.senderTiktokId = loose::trimmed_or_absent(gift.uniqueId);
  detail.userAvatar = gift.avatar;
  detail.level = gift.level;
  // msgId is trimmed, while messageId is taken as it stands, so one made of blanks is kept here.
  if (auto msg = loose::trimmed(gift.msgId); !msg.empty()) {
    detail.messageId = std::string(msg);
  } else if (gift.messageId && !gift.messageId->empty()) {
    detail.messageId = *gift.messageId;
  }
  detail.messageTimestamp = read_message_timestamp(gift, now);
  detail.giftId = resolve_gift_key(gift);
  const auto name = loose::trimmed(gift.giftName);
  detail.giftName = name.empty() ? detail.giftId : SharedText(name);
  detail.giftIcon = loose::trimmed_or_absent(gift.giftIcon);
  detail.groupId = loose::trimmed_or_absent(gift.groupId);
  // Counts start at 1 here, not at 0 as in make_tracked_gift. The quantity comes first because a
  // missing repeat count falls back to it: quantity 4 alone gives repeatCount 4.
  detail.quantity = std::max<std::int64_t>(read_loose_integer(gift.quantity, 1.0), 1);
  detail.repeatCount =
      std::max<std::int64_t>(read_loose_integer(gift.repeatCount, static_cast<double>(detail.quantity)), 1);
  detail.displayQuantity = detail.repeatCount;
  detail.unitPrice = std::max<std::int64_t>(read_loose_integer(gift.unitPrice, 0.0), 0);
  // Priced by quantity, not by the repeats shown: unitPrice 10, quantity 1 and repeatCount 5 give
  // totalPrice 10 and displayQuantity 5.
  detail.totalPrice = loose::sat_mul(detail.unitPrice, detail.quantity);
  detail.isCombo = loose::truthy(gift.isCombo);
  detail.repeatEnd = strictRepeatEnd ? loose::strict_flag(gift.repeatEnd) : loose::lenient_flag(gift.repeatEnd);
  // An unreadable value leaves sendType absent here, where make_tracked_gift would store 0.
  if (gift.sendType.is_number() || gift.sendType.is_string()) {
    if (auto number = loose::number_of(gift.sendType); number && std::isfinite(*number)) {
      detail.sendType = loose::floor_i64(*number);
    }
  }
  // Must keep the same form as make_combo_key, or a detail could not be matched to its streak by
  // key.
  if (detail.isCombo && detail.groupId) {
    detail.giftDetailKey = detail.userId + ":" + detail.giftId + ":" + *detail.groupId;
  } else {
    detail.giftDetailKey = detail.messageId;
  }
  detail.logId = gift.logId;
  detail.msgId = gift.msgId;
  detail.toMemberId = gift.toMemberId;
  detail.toMemberNickname = gift.toMemberNickname;
  detail.tiktokRoomId = gift.roomId;
  detail.pack_texts();
  return detail;
}

std::optional<std::string> make_combo_key(const RuntimeGiftDetail& detail) {
  if (!detail.isCombo || !detail.groupId) return std::nullopt;
  return detail.userId + ":" + detail.giftId + ":" + *detail.groupId;
}

// Cuts the room off a pending gift's key: "r1:u1:g1:a:b" becomes "u1:g1:a:b". A plain
// user:gift:group key has too few separators and yields nothing, so the function must not be
// applied twice.
std::optional<std::string> normalize_combo_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  const std::string_view text = *key;
  // Only the first three separators matter: room, user, gift, then the rest
  // (which may hold further separators) as the group.
  std::size_t cuts[3];
  std::size_t from = 0;
  for (auto& cut : cuts) {
    cut = text.find(':', from);
    if (cut == std::string_view::npos) return std::nullopt;
    from = cut + 1;
  }
  const auto user = text.substr(cuts[0] + 1, cuts[1] - cuts[0] - 1);
  const auto giftKey = text.substr(cuts[1] + 1, cuts[2] - cuts[1] - 1);
  const auto rest = text.substr(cuts[2] + 1);
  // The room is not checked, since it is dropped anyway.
  if (user.empty() || giftKey.empty() || rest.empty()) return std::nullopt;
  std::string out;
  out.reserve(user.size() + giftKey.size() + rest.size() + 2);
  out.append(user).append(":").append(giftKey).append(":").append(rest);
  return out;
}

// Folds a newer message of the same streak into the stored detail. score and count are the rises
// to add, not totals: quantity 3 with count 2 becomes 5. Avatar, level and icon survive a message
// that lacks them, whereas sendType is overwritten even by an absent one.
void refresh_gift_detail(RuntimeGiftDetail& stored, const RuntimeGiftDetail& newer, std::int64_t score,
                         std::int64_t count) {
  stored.messageId = newer.messageId;
  stored.messageTimestamp = newer.messageTimestamp;
  if (newer.userAvatar) stored.userAvatar = newer.userAvatar;
  if (newer.level) stored.level = newer.level;
  if (newer.giftIcon) stored.giftIcon = newer.giftIcon;
  stored.quantity = loose::sat_add(stored.quantity, count);
  stored.totalPrice = loose::sat_add(stored.totalPrice, score);
  stored.displayQuantity = stored.quantity;
  // Takes the maximum, so a message arriving late with a lower count cannot turn it back.
  stored.repeatCount = std::max(stored.repeatCount, newer.repeatCount);
  stored.repeatEnd = false;
  stored.sendType = newer.sendType;
  stored.pending = true;
}

// Works on a copy and leaves the caller's gift alone. A room id the gift already carries wins, and
// one made only of blanks counts as present.
LiveGiftEvent fill_gift_room_id(const LiveGiftEvent& gift, const std::optional<std::string>& roomId) {
  LiveGiftEvent copy = gift;
  if ((!copy.roomId || copy.roomId->empty()) && roomId && !roomId->empty()) copy.roomId = roomId;
  return copy;
}

}  // namespace zelto::engine
