#pragma once
// The check-in registration of the current room and what is done to it on
// the actor's task: construction from a configuration entry, the one-time
// restore of the stored snapshot, the published views, the acceptance of
// live viewer actions, the server's upload answers, the display rotation and
// the sample data of the test command. Nothing here sends or waits.

#include "check_in/check_in_dates.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zelto::app {

/// One viewer action as the live room pushed it.
struct PendingCheckInAction {
  std::string room_tiktok_id;
  std::string gift_id;    ///< empty unless a gift
  std::string gift_icon;  ///< empty unless a gift
  /// {"userId", "uniqueId", "name", "avatar"}.
  nlohmann::json user;
  std::string kind;  ///< "comment", "gift" or "share"
  LocalDate local_date;
};

/// A display event waiting to be shown, with the configuration it came with.
struct CheckInDisplayEntry {
  nlohmann::json event;
  std::optional<nlohmann::json> config;
};

/// At most this many display events wait; the oldest go first.
inline constexpr std::size_t kCheckInDisplayQueueLimit = 20;
/// At this many viewer records a new viewer clears the map.
inline constexpr std::size_t kCheckInViewerRecordLimit = 100'000;
/// At most this many actions go up in one upload.
inline constexpr std::size_t kCheckInBatchLimit = 2000;

struct CheckInRuntime {
  std::string config_id;
  std::string room_tiktok_id;
  std::deque<PendingCheckInAction> pending_actions;
  std::deque<CheckInDisplayEntry> display_events;
  nlohmann::json widget_token;
  nlohmann::json display_config;
  nlohmann::json display_state;
  std::optional<nlohmann::json> event_display_config;
  std::unordered_map<std::string, nlohmann::json> viewer_records;
  std::int64_t display_hold_until_ms = 0;
  std::int64_t last_full_snapshot_at_ms = 0;
  bool snapshot_ready = false;
  bool display_dirty = true;
  bool full_snapshot_pending = false;
  /// (viewer id, kind, date) of every action in `pending_actions` or in the
  /// batch being uploaded, so that the once-a-day check is one lookup.
  std::unordered_set<std::string> pending_keys;
};

/// A runtime for `room_key` from the entry {"id", "widgetToken", "config",
/// "snapshot"}; the entry's snapshot is restored last. Never fails.
CheckInRuntime build_check_in_runtime(const nlohmann::json& entry, std::string room_key, std::int64_t now_ms);
/// Copies the stored keys of an object snapshot into the display state, once
/// per runtime; a snapshot that is no object restores nothing.
void restore_check_in_snapshot(CheckInRuntime& runtime, const nlohmann::json& snapshot);
/// The display state with "status" ("running" / "idle") and "queued" filled in.
nlohmann::json check_in_runtime_view(const CheckInRuntime& runtime);
/// {"configs", "roomTiktokId", "runtimes"} for the service's room key.
nlohmann::json build_check_in_state_payload(std::string_view room_key, const CheckInRuntime* runtime);

/// Appends the action to the runtime's queue when it passes the trigger
/// rules and the once-per-viewer-kind-and-day checks; true when appended.
bool queue_check_in_action(std::string_view actor_room, CheckInRuntime* runtime, std::int64_t next_auto_load_at_ms,
                           PendingCheckInAction action);
/// Applies the server's answer `data` to one uploaded batch: viewer records,
/// room streak, display events, counters, both snapshot flags.
void apply_check_in_upload_result(CheckInRuntime& runtime, const std::vector<PendingCheckInAction>& batch,
                                  const nlohmann::json& data, std::int64_t now_ms);
/// Appends one display event, keeping the newest twenty.
void push_check_in_display_event(CheckInRuntime& runtime, nlohmann::json event, std::optional<nlohmann::json> config);
/// Shows the next queued event once the hold has passed, or hides the display.
void update_check_in_display_state(CheckInRuntime& runtime, std::int64_t now_ms);

/// The oldest actions of one date (at most 2000), taken off the queue; their
/// keys stay pending until finish_check_in_batch.
std::vector<PendingCheckInAction> take_check_in_batch(CheckInRuntime& runtime);
/// A failed upload: the batch goes back to the front, in its order.
void return_check_in_batch(CheckInRuntime& runtime, std::vector<PendingCheckInAction> batch);
/// An applied upload: the batch's keys are no longer pending.
void finish_check_in_batch(CheckInRuntime& runtime, const std::vector<PendingCheckInAction>& batch);
/// {"boardKey": "current", "today", "yesterday", "users"} of one batch.
nlohmann::json build_check_in_upload_body(const std::vector<PendingCheckInAction>& batch);

/// The boolean `commentEnabled`, `giftEnabled` or `shareEnabled` of the kind.
bool check_in_kind_enabled(const nlohmann::json& display_config, std::string_view kind);
/// An integer member as a non-negative value; 0 when missing, not an integer or negative.
std::int64_t read_check_in_count(const nlohmann::json& object, std::string_view key);
/// Up to three invented earlier days of the current week (Monday first).
nlohmann::json build_sample_check_in_week(const LocalDate& today, const nlohmann::json& display_config);
/// The sample event of the test command for `today`.
nlohmann::json build_check_in_test_event(const LocalDate& today, const nlohmann::json& display_config,
                                         const nlohmann::json& display_state);

}  // namespace zelto::app
