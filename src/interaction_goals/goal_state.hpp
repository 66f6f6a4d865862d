#pragma once
// Interaction goals as data: the three goal kinds, the normalised goal
// configuration, the bounded de-duplication list, the registration record
// with its counting and sync bookkeeping, the readers of registered
// configurations and state snapshots, and the state payload the service
// publishes. Plain functions on data the service's actor owns; none of them
// fails on bad input (every bad value falls back to its default or clamp).

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelto::app {

/// The goal kinds, always in this order: distinct gift senders, likes,
/// distinct followers.
inline constexpr std::array<std::string_view, 3> kGoalKinds{"gift", "like", "follow"};
/// The index of a kind in kGoalKinds; nothing for any other text (case matters).
std::optional<std::size_t> goal_kind_index(std::string_view kind);

/// The highest value a goal count or target takes.
inline constexpr std::int64_t kGoalValueMax = 999'999'999;
inline constexpr std::size_t kGoalUserListCapacity = 50'000;
inline constexpr std::size_t kLikeMessageIdCapacity = 5'000;

/// A JSON number as a signed 64-bit integer: floats rounded half away from
/// zero, everything saturated at the signed range. Nothing for a non-number
/// (a string of digits included).
std::optional<std::int64_t> goal_number(const nlohmann::json& value);
/// A JSON string unchanged, a number as its decimal text, else the empty text.
std::string goal_text(const nlohmann::json& value);
/// `goal_text` of the member `key` (the empty text when absent or no object).
std::string goal_text_member(const nlohmann::json& object, std::string_view key);
/// A goal label: trimmed of white space, then its longest prefix of at most
/// 20 UTF-16 code units, never splitting a character.
std::string cut_goal_label(std::string_view text);

/// An insertion-ordered set of texts with a fixed capacity: adding a new
/// text past the capacity drops the oldest one.
class GoalDedupeList {
 public:
  explicit GoalDedupeList(std::size_t capacity) : capacity_(capacity) {}
  GoalDedupeList(const GoalDedupeList& other);
  GoalDedupeList& operator=(const GoalDedupeList& other);
  GoalDedupeList(GoalDedupeList&&) noexcept = default;
  GoalDedupeList& operator=(GoalDedupeList&&) noexcept = default;

  /// False (and nothing changes) when the text is already present.
  bool add(std::string text);
  bool contains(const std::string& text) const { return set_.count(text) != 0; }
  std::size_t size() const { return order_.size(); }
  /// Empties the list; true when it held any entry.
  bool clear();
  /// The texts, oldest first.
  std::vector<std::string> entries() const;
  nlohmann::json to_json() const;

 private:
  std::size_t capacity_;
  std::unordered_set<std::string> set_;
  // Points into set_, whose elements keep their address.
  std::deque<const std::string*> order_;
};

/// Adds `key` to the list (a present key changes nothing).
void add_goal_dedupe_key(GoalDedupeList& list, std::string key);
/// Adds the trimmed, non-empty string elements of an array, in order.
void read_goal_dedupe_list(GoalDedupeList& list, const nlohmann::json& value);

/// The normalised configuration: exactly "goals" (gift, like, follow:
/// "enabled", "target", "text"), "direction", "opacity", "continue_counting".
nlohmann::json parse_interaction_goal_config(const nlohmann::json& input);

/// One registered goal configuration with its counting state.
struct InteractionGoalRegistration {
  // Identity and configuration.
  std::string id;
  std::string roomTiktokId;
  nlohmann::json widgetToken;
  nlohmann::json config = parse_interaction_goal_config(nullptr);

  // Counting state (carried by the snapshot).
  int status = 0;  ///< 0 idle, 1 counting, 2 paused
  std::string session_id;
  std::optional<std::int64_t> started_at;
  std::array<std::int64_t, 3> counts{};
  std::int64_t updatedAt = 0;
  nlohmann::json seq;
  GoalDedupeList gift_senders{kGoalUserListCapacity};
  GoalDedupeList followers{kGoalUserListCapacity};

  // Like intake memory (not in the snapshot).
  GoalDedupeList like_message_ids{kLikeMessageIdCapacity};
  std::optional<std::int64_t> like_total;
  std::string like_total_room;

  // Sync bookkeeping.
  bool restored = false;
  std::uint32_t restore_retries = 0;
  std::int64_t next_restore_at = 0;
  bool dirty = false;
  std::int64_t revision = 0;
  std::int64_t next_upload_at = 0;
  std::uint32_t upload_failures = 0;
  std::int64_t upload_backoff_until = 0;
  std::int64_t dedupe_version = 0;
  std::int64_t synced_dedupe_version = 0;
  std::int64_t next_dedupe_upload_at = 0;
};

/// The service's registrations by configuration id (byte order).
using GoalRegistrations = std::map<std::string, InteractionGoalRegistration>;

/// A new registration from a registered configuration ("id", "roomTiktokId",
/// "widgetToken", "config", "snapshot"); a snapshot whose "dedupe" is an
/// object is applied and makes it restored.
InteractionGoalRegistration read_goal_registration(const nlohmann::json& registered, std::int64_t now);
/// Overwrites the counting state from a snapshot; nothing else changes.
void read_goal_state_snapshot(InteractionGoalRegistration& reg, const nlohmann::json& snapshot);

/// The goal's target as an integer: an integer unchanged, a float by the
/// number rule, 0 when absent.
std::int64_t goal_target(const InteractionGoalRegistration& reg, std::size_t kind);
/// {"gift", "like", "follow"} → {"enabled", "current", "target", "text", "progress"}.
nlohmann::json write_goal_items(const InteractionGoalRegistration& reg);
/// The goal progress: 0 below target 1, else min(current / target, 1) with two decimals.
double goal_progress(std::int64_t current, std::int64_t target);

/// The state payload: {"roomTiktokId", "runtimes", "configs"}.
nlohmann::json build_interaction_goal_state(const std::string& room, const GoalRegistrations& registrations);

}  // namespace zelto::app
