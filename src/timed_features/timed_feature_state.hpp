#pragma once
// One registered timer or gift-rank goal as the timed-feature actor holds
// it: its configuration, its state as the page and the widgets see it, the
// clock that advances it, the change marking that feeds the snapshot sync
// and the arithmetic by which live gifts, likes and follows extend a
// marathon timer. Every operation takes "now" in Unix ms from its caller
// and runs on the actor's task; nothing here waits or locks.

#include "live/live_relay_support.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelto::app {

inline constexpr std::string_view kTimerFeature = "timer";
inline constexpr std::string_view kGiftRankFeature = "gift-rank";
/// Entries of a runtime's event log.
inline constexpr std::size_t kTimedFeatureEventLog = 20;
/// Live-event keys a runtime remembers.
inline constexpr std::size_t kTimedFeatureRecentKeys = 5000;

/// A gift-rank item action waiting for its due time.
struct DeferredItemAction {
  std::int64_t due_at = 0;
  std::uint64_t kind = 0;      ///< the completion action that scheduled it: 2 or 5
  std::int64_t carried = 0;    ///< gifts counted while it waits
};

/// The last message seen of one combo.
struct ComboProgress {
  std::int64_t last_repeat = 0;
  std::int64_t seen_at = 0;
};

struct TimedFeatureRuntime {
  std::string id;
  std::string room_tiktok_id;
  nlohmann::json widget_token;  ///< any JSON value, null when absent
  std::string feature;          ///< "timer" or "gift-rank"
  nlohmann::json config = nlohmann::json::object();
  nlohmann::json state = nlohmann::json::object();
  std::int64_t remaining_ms = 0;
  std::int64_t last_tick_at = 0;
  std::uint64_t event_seq = 0;
  std::deque<nlohmann::json> events;
  std::string coin_rule_key;
  std::int64_t coin_remainder = 0;
  /// Likes below one "likePer" step, carried to the next like under the same rule.
  std::string like_rule_key;
  std::int64_t like_remainder = 0;
  std::map<std::string, DeferredItemAction> deferred_item_actions;
  std::map<std::string, ComboProgress> combo_tracker;
  RecentKeySet recent_event_keys{kTimedFeatureRecentKeys};
  std::set<std::string> warned_zero_price_gifts;
  std::uint64_t revision = 0;
  std::int64_t sync_due_at = 0;
  bool dirty = false;
  std::uint32_t sync_failures = 0;
  std::int64_t sync_retry_at = 0;

  bool is_timer() const { return feature == kTimerFeature; }
  bool is_gift_rank() const { return feature == kGiftRankFeature; }
};

// --- Lenient reading ---------------------------------------------------------

/// An integer unchanged, a fraction rounded half away from zero (saturated to
/// signed 64 bits); anything else 0.
std::int64_t read_int(const nlohmann::json& value);
/// read_int of the member `key` (0 when `object` is no object or lacks it).
std::int64_t read_int_field(const nlohmann::json& object, std::string_view key);
/// A string unchanged, a number as its decimal text, anything else "".
std::string read_text(const nlohmann::json& value);
std::string read_text_field(const nlohmann::json& object, std::string_view key);
/// A number read as read_int, then clamped; anything else gives `fallback`.
std::int64_t read_clamped_int_field(const nlohmann::json& object, std::string_view key, std::int64_t fallback,
                                    std::int64_t min, std::int64_t max);
/// Whether the member `key` is the boolean true.
bool is_true_field(const nlohmann::json& object, std::string_view key);
/// The first `count` Unicode characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count);

// --- Timer configuration -----------------------------------------------------

/// The normalised timer configuration; never fails.
nlohmann::json parse_timer_config(const nlohmann::json& input);

// --- The runtime's clock and bookkeeping ------------------------------------

/// A runtime with empty tables, `last_tick_at` = now, reset at now.
TimedFeatureRuntime make_timed_feature_runtime(std::string feature, std::string id, std::string room,
                                               nlohmann::json widget_token, nlohmann::json config, std::int64_t now);
void reset_timed_feature_runtime(TimedFeatureRuntime& rt, std::int64_t now);
/// Advances the clock to now (never backwards) and runs due item actions.
void refresh_timed_feature_state(TimedFeatureRuntime& rt, std::int64_t now);
void mark_timed_feature_changed(TimedFeatureRuntime& rt, std::int64_t now, bool immediate);
bool is_timed_feature_running(const TimedFeatureRuntime& rt);
bool is_timed_feature_idle(const TimedFeatureRuntime& rt);
/// The configuration's "type" of a timer ("" for a gift-rank goal).
std::string_view timer_type(const TimedFeatureRuntime& rt);
/// True when the adjustment took effect (marathon timers only, within the add limit).
bool adjust_marathon_timer(TimedFeatureRuntime& rt, std::int64_t delta_ms, std::int64_t now);
void push_timed_feature_event(TimedFeatureRuntime& rt, nlohmann::json event);
const nlohmann::json* find_timer_gift_rule(const nlohmann::json& rules, std::string_view gift_id);
std::optional<std::size_t> find_gift_rank_item_index(const nlohmann::json& items, std::string_view gift_id);
std::optional<ComboProgress> get_combo_progress(const TimedFeatureRuntime& rt, const std::string& combo_key);

// --- Marathon extension by live events ---------------------------------------
// Each applies to a running marathon timer whose switch for the kind is on;
// the caller checks that.

void extend_timer_by_follow(TimedFeatureRuntime& rt, std::int64_t now);
/// `likePer` likes gain `likeSeconds`; likes below a step are carried.
void extend_timer_by_likes(TimedFeatureRuntime& rt, std::int64_t likes, std::int64_t now);
/// `count` gifts of the event's `gift` object, by the configured gift mode.
void extend_timer_by_gift(TimedFeatureRuntime& rt, std::int64_t count, const nlohmann::json& gift, std::int64_t now);

}  // namespace zelto::app
