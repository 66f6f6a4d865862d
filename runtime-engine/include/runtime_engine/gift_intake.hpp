#pragma once
// One live gift as the live-room dispatcher hands it over, the loose reading
// rules for its raw values, and the engine's stored gift detail built from it.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime_engine/model/gift_detail.hpp"

namespace zelto::engine {

/// One live gift, as loosely typed as the platform sends it. Every "value"
/// member holds any JSON value (null when the platform gave nothing).
struct LiveGiftEvent {
  std::optional<std::int64_t> level;
  std::optional<std::string> userId;
  std::optional<std::string> uniqueId;
  std::optional<std::string> nickname;
  std::optional<std::string> displayName;
  std::optional<std::string> avatar;
  std::optional<std::string> messageId;
  std::optional<std::string> giftName;
  std::optional<std::string> giftId;
  std::optional<std::string> giftIcon;
  std::optional<std::string> groupId;
  std::optional<std::string> roomId;
  std::optional<std::string> logId;
  std::optional<std::string> msgId;
  std::optional<std::string> toMemberId;
  std::optional<std::string> toMemberNickname;
  nlohmann::json quantity;
  nlohmann::json repeatEnd;
  nlohmann::json repeatCount;
  nlohmann::json isCombo;
  nlohmann::json sendType;
  nlohmann::json unitPrice;
  nlohmann::json timestamp;
  nlohmann::json timestamp2;
  nlohmann::json timestamp3;
};

/// Number reading: a JSON number, or a trimmed text parsed as a decimal
/// (inf/nan words included); `fallback` for an unparsable text and any other
/// kind; then rounded down and saturated to signed 64-bit (NaN gives 0).
std::int64_t read_loose_integer(const nlohmann::json& value, double fallback);

/// Lenient flag: booleans themselves, numbers above 0, the trimmed
/// case-insensitive texts "1" and "true"; anything else false.
bool read_value_as_flag(const nlohmann::json& value);

/// The message time: the first non-null of the three timestamps; a number
/// gives its value, a text is parsed (0 when it does not parse); another kind,
/// no candidate, 0 or a non-finite value give `now`; below 1 gives 0.
std::int64_t read_message_timestamp(const LiveGiftEvent& gift, std::int64_t now);

/// The resolved sender key: trimmed `userId`, else trimmed `uniqueId`, else
/// empty.
std::string resolve_gift_user_key(const LiveGiftEvent& gift);
/// The sender name: first non-empty of trimmed display name, nickname,
/// unique id, user id; else empty.
std::string resolve_gift_user_name(const LiveGiftEvent& gift);
/// Trimmed `giftId`, else "unknown-gift".
std::string resolve_gift_key(const LiveGiftEvent& gift);

/// The stored detail of one gift; `now` is only the fallback message time;
/// `strictRepeatEnd` picks the strict flag rule for "repeatEnd".
RuntimeGiftDetail build_runtime_gift_detail(const LiveGiftEvent& gift, std::int64_t now, bool strictRepeatEnd);

/// "user:gift:group" of a combo detail with a group id; absent otherwise.
std::optional<std::string> make_combo_key(const RuntimeGiftDetail& detail);

/// Turns a tracking key ("room:user:gift:group…") into a mode combo key
/// ("user:gift:group…"); absent with fewer than four parts or an empty user,
/// gift or group part.
std::optional<std::string> normalize_combo_key(const std::optional<std::string>& key);

/// Merges a newer message of the same combo into a stored pending detail,
/// adding `score` to its total and `count` to its quantity (saturating).
void refresh_gift_detail(RuntimeGiftDetail& stored, const RuntimeGiftDetail& newer, std::int64_t score,
                         std::int64_t count);

/// A copy of the gift whose missing or empty room id is filled from the
/// session's non-empty `roomId`.
LiveGiftEvent fill_gift_room_id(const LiveGiftEvent& gift, const std::optional<std::string>& roomId);

}  // namespace zelto::engine
