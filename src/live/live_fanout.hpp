#pragma once
// The live event fan-out: after the dispatcher has decoded and shown a like,
// chat or social message, each service that reacts to live traffic gets its
// copy, in a fixed order, through a handle that never makes the session wait.
// The services themselves are reached through the small interfaces below;
// a missing one loses only its own share. Each kind's fan-out is a file of
// its own (live_fanout_like.cpp, _chat, _follow, _share; the gift's in
// live_fanout_gift.hpp).

#include "live/live_relay_support.hpp"
#include "live/live_frame_dispatch.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::engine {
struct LiveViewerFields;
}
namespace zelto::widget {
class LocalWidgetState;
}

namespace zelto::app {

class App;
class LabelPrinterPort;
class LabelPrinterRelay;
struct LabelRecord;

/// The live-event input of the timed-feature or the interaction-goal actor:
/// posts (room key, kind "like" / "gift" / "follow", payload) without waiting.
class LiveEventInput {
 public:
  virtual ~LiveEventInput() = default;
  virtual void push_live_event(std::string_view room_key, std::string_view kind, nlohmann::json payload) = 0;
};
/// Registered by the timed-feature service.
class TimedFeatureInput : public LiveEventInput {};
/// Registered by the interaction-goal service.
class InteractionGoalInput : public LiveEventInput {};

/// One viewer action for the check-in actor.
struct CheckInUserAction {
  std::string userId;  ///< the user id when not empty, else the handle
  std::optional<std::string> uniqueId;
  std::optional<std::string> name;  ///< the display name, else the nickname
  std::optional<std::string> avatar;
  std::string kind;  ///< "comment", "gift" or "share"
  std::string extra1;
  std::string extra2;
  std::int64_t at_ms = 0;
};
/// The live input of the check-in actor; posts without waiting.
class CheckInInput {
 public:
  virtual ~CheckInInput() = default;
  virtual void push_user_action(std::string_view room_key, CheckInUserAction action) = 0;
};

/// The throttle state of one state emission of the interactive tools.
struct ThrottleSlot {
  std::mutex mutex;
  std::uint64_t generation = 0;
  TaskHandle task;  ///< empty when none
  bool running = false;
  bool dirty = false;
};

/// The live side of the interactive tools (like board and vote). An input
/// either takes whole events (overrides take_like and take_chat, as the
/// tools' actor does, which posts them on) or answers step by step in the
/// caller's thread (overrides the steps below; the default take_like and
/// take_chat then count, publish at once, throttle the next publications
/// through the slots and request the uploads).
class InteractiveToolsInput {
 public:
  virtual ~InteractiveToolsInput() = default;
  /// A like, for the running board.
  virtual void take_like(const LiveLikeRecord& like, std::int64_t now);
  /// A chat, for the running vote.
  virtual void take_chat(const LiveChatRecord& chat, std::int64_t now);

  // --- the steps ---
  /// Counts the likes on the running board; true when the board changed.
  virtual bool apply_like_board_event(const LiveLikeRecord&, std::int64_t) { return false; }
  virtual nlohmann::json build_like_board_snapshot() { return nlohmann::json::object(); }
  virtual void emit_like_board_state(const nlohmann::json&) {}
  virtual ThrottleSlot& like_board_emit_slot() { return like_board_slot_; }
  /// Starts the task that emits the board again every 250 ms while dirty.
  virtual TaskHandle start_like_board_emit_throttle(std::uint64_t) { return {}; }
  virtual void request_like_board_snapshot_sync() {}
  virtual void request_like_board_likers_sync() {}
  /// Counts the comment on the running vote; the new voting state when it changed.
  virtual std::optional<nlohmann::json> apply_voting_event(const LiveChatRecord&, std::int64_t) {
    return std::nullopt;
  }
  virtual void emit_voting_state(const nlohmann::json&) {}
  virtual ThrottleSlot& voting_emit_slot() { return voting_slot_; }
  virtual TaskHandle start_voting_emit_throttle(std::uint64_t) { return {}; }

 private:
  ThrottleSlot like_board_slot_, voting_slot_;
};

/// The gift record of the collector log.
struct CollectorGiftRecord {
  std::optional<std::int64_t> gift_type;
  LiveGiftRecord gift;
};
/// The collector log's bounded gift queue and its two drop counters.
class CollectorGiftLog {
 public:
  virtual ~CollectorGiftLog() = default;
  virtual std::size_t free_places() const = 0;
  virtual TrySend try_send(CollectorGiftRecord record) = 0;
  /// The sampled drop counter (printed) and the diagnostics' counter.
  virtual std::atomic<std::uint64_t>& dropped_sampled() = 0;
  virtual std::atomic<std::uint64_t>& dropped_total() = 0;
};

/// The overlay relays as the fan-out reaches them.
class LiveRelays {
 public:
  virtual ~LiveRelays() = default;
  /// The widget server is ready and a fountain page is connected.
  virtual bool fountain_active() const = 0;
  /// Try-sends one frame to the fountain queue (the room trimmed; blank means none).
  virtual void queue_fountain_frame(std::string_view room_key, nlohmann::json payload) = 0;
  /// The label-printer relay while the widget server is ready, a label-printer
  /// page is connected and the relay is registered; else null. Its labels
  /// reach the label-printer queue in the order they were posted.
  virtual std::shared_ptr<LabelPrinterPort> find_label_printer_relay() = 0;
};

/// How many chat label keys are remembered.
inline constexpr std::size_t kRecentChatLabelKeys = 2000;
/// Gift records enter the collector log only while more free places remain.
inline constexpr std::size_t kCollectorGiftQueueReserve = 64;

struct LiveDispatchState {
  std::shared_ptr<TimedFeatureInput> timed_features;
  std::shared_ptr<InteractionGoalInput> interaction_goals;
  std::shared_ptr<CheckInInput> check_in;
  std::shared_ptr<InteractiveToolsInput> tools;
  std::shared_ptr<CollectorGiftLog> collector_gift_log;
  std::shared_ptr<LiveRelays> relays;
  const Clock* clock = &SystemClock::instance();

  /// The chat labels already printed ("chat" U+001F id).
  std::mutex chat_label_mutex;
  RecentKeySet chat_label_keys{kRecentChatLabelKeys};
};

/// The services fed from live traffic and the relays' targets, built before
/// the live room by the composition root and handed to it. Each may be
/// absent (a test starts only the services it looks at): a missing one
/// loses only its own share.
struct LiveDispatchServices {
  std::shared_ptr<TimedFeatureInput> timed_features{};
  std::shared_ptr<InteractionGoalInput> interaction_goals{};
  std::shared_ptr<CheckInInput> check_in{};
  std::shared_ptr<InteractiveToolsInput> tools{};
  std::shared_ptr<CollectorGiftLog> collector_gift_log{};
  /// The widget server's cell: the fountain and the label-printer pages.
  std::shared_ptr<widget::LocalWidgetState> widgets{};
  std::shared_ptr<LabelPrinterRelay> label_printer{};
};

/// The relays of the application over the widget server's cell and the
/// label-printer relay (either may be absent: its relay then does nothing).
std::shared_ptr<LiveRelays> make_app_live_relays(std::shared_ptr<widget::LocalWidgetState> widgets,
                                                 std::shared_ptr<LabelPrinterRelay> label_printer);
/// A state with the application's relays, the clock and the given live inputs.
std::shared_ptr<LiveDispatchState> make_live_dispatch_state(const LiveDispatchServices& services, const Clock& clock);

/// The check-in action of a user with the two extra texts (gift id and
/// icon); nothing is posted when the user has neither a non-empty user id
/// nor a non-empty handle.
void push_check_in_live_event(CheckInInput* check_in, std::string_view room_key, const LiveUserRef& user,
                              std::string_view kind, std::string extra1, std::string extra2, std::int64_t now);

/// The trimmed room key, or nothing when it is blank.
std::optional<std::string> trimmed_room_key(std::string_view room_key);
/// The dispatch state's clock now, else the system's.
std::int64_t live_dispatch_now(const LiveDispatchContext& ctx);
/// The viewer fields the runtime's like and comment jobs read.
engine::LiveViewerFields live_viewer_fields(const LiveUserRef& user);

/// A like: timed features, like board, goals, fountain, runtime.
void fan_out_like(const LiveDispatchContext& ctx, const LiveLikeRecord& like);
/// A chat: vote, runtime, check-in, label printer.
void fan_out_chat(const LiveDispatchContext& ctx, const LiveChatRecord& chat);
/// A follow: timed features, goals, label printer; `msg_id` is the collector's.
void fan_out_follow(const LiveDispatchContext& ctx, const LiveUserRef& user, std::int64_t msg_id);
/// A share: check-in.
void fan_out_share(const LiveDispatchContext& ctx, const LiveUserRef& user);

/// A record's optional text as JSON: the text, or null.
nlohmann::json record_text_or_null(const std::optional<std::string>& text);
/// A record's optional text trimmed; empty when it is not there.
std::string record_text_trimmed(const std::optional<std::string>& text);

}  // namespace zelto::app
