#pragma once
// The application's side of the live events: the names of the live room's
// emissions, the emission to the main window, and the small helpers of the
// overlay relays (loose value reads, bounded key sets, label names).

#include "live/live_records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

/// Event names of the live dispatcher's emissions.
inline constexpr std::string_view kLiveWsMessageEvent = "live-ws-message";
inline constexpr std::string_view kAvatarCandidateEvent = "live-ws-profile-border-avatar-candidate";

// ---------------------------------------------------------------------------
// Values

/// A number, or a text that trimmed reads as one, floored and saturated to
/// signed 64-bit; `fallback` for non-finite values, unreadable texts and
/// every other kind.
std::int64_t read_value_as_i64(const nlohmann::json& value, std::int64_t fallback);
inline std::int64_t read_value_as_floored_int(const nlohmann::json& value, std::int64_t fallback) {
  return read_value_as_i64(value, fallback);
}

// ---------------------------------------------------------------------------
// Emission

/// Emits `payload` under `event` to the window "main" only; a failure is one
/// "[LiveWs] emit <event> 失败: <error>" line on standard error. A null
/// handle emits nothing.
void emit_live_ws_event_to_main(shell::AppHandle* app, std::string_view event, const nlohmann::json& payload);

// ---------------------------------------------------------------------------
// Relay helpers

/// A bounded set of keys that forgets the oldest first.
struct RecentKeySet {
  explicit RecentKeySet(std::size_t limit_) : limit(limit_) {}
  std::deque<std::string> order;
  std::unordered_set<std::string> keys;
  std::size_t limit;
};
/// True when `key` was new (and is now kept); false when it was present.
bool insert_recent_key(RecentKeySet& set, std::string key);

/// The trimmed `userId`, else the trimmed `uniqueId`, else nothing.
std::optional<std::string> label_printer_user_key(const LiveUserRecord& user);
/// The first non-blank of `nickname`, `displayName`, `uniqueId`, trimmed; else "".
std::string label_printer_user_name(const LiveUserRecord& user);
/// The name printed for a user on labels.
inline std::string event_user_display_name(const LiveUserRecord& user) { return label_printer_user_name(user); }

}  // namespace zelto::app
