#pragma once
// The daily check-in service: one actor that owns the current room's
// check-in registration, reached only through its unbounded channel. It
// takes the host's configure, reset and test commands, the live room's
// session context and viewer actions, token changes and logout; on its
// 500 ms tick it loads the room's configuration from the vendor server when
// that is due and runs one sync attempt. It publishes its state as the event
// "additional-runtime-check-in-state" and keeps a copy as `last_state`.

#include "check_in/check_in_runtime.hpp"
#include "core/actor.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "live/live_fanout.hpp"
#include "live/live_ws_service.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelto::http {
class Client;
}

namespace zelto::app {

class App;

inline constexpr std::string_view kCheckInStateEvent = "additional-runtime-check-in-state";
inline constexpr std::string_view kCheckInLogTarget = "zelto_desk::check_in_service";
inline constexpr std::string_view kCheckInStopped = "签到服务已停止";
inline constexpr std::string_view kCheckInNotLoaded = "签到配置未装载";
inline constexpr std::string_view kCheckInNeedCondition = "need-condition";
inline constexpr std::string_view kCheckInNotSynced = "签到尚未同步，请稍后重试";
/// The tick of the actor; the flush before a runtime is dropped is bounded.
inline constexpr std::chrono::milliseconds kCheckInTick{500};
inline constexpr std::chrono::milliseconds kCheckInFlushLimit{5000};

/// The vendor call the actor makes: (method, route, body, access token,
/// server base URL) → the answer's data or the error text.
using CheckInApi = std::function<boost::asio::awaitable<Result<nlohmann::json>>(
    std::string method, std::string route, std::optional<nlohmann::json> body, std::string access_token,
    std::string server_base_url)>;
/// A warn record: the message and one field (a text or a number; none when
/// the value is null).
using CheckInWarn = std::function<void(std::string_view message, std::string_view field, const nlohmann::json& value)>;

struct CheckInActorState;

struct CheckInMessage {
  struct Configure {
    nlohmann::json payload;
    OneShotSender<nlohmann::json> reply;
  };
  struct Command {
    nlohmann::json payload;
    std::string action;  ///< "reset" or "test"
    OneShotSender<nlohmann::json> reply;
  };
  struct SessionContext {
    std::string room_key;
    std::string access_token;
    std::string server_base_url;
  };
  struct UpdateAccessToken {
    std::string access_token;
  };
  struct ClearUserState {};
  struct LiveEvent {
    PendingCheckInAction action;
  };
  /// At exit: one last attempt bounded like a room change's; answers when done.
  struct Flush {
    OneShotSender<bool> done;
  };
  /// Runs `visit` on the actor's state between two messages (tests).
  struct Inspect {
    std::function<void(CheckInActorState&)> visit;
    OneShotSender<bool> done;
  };
};

/// What the actor is built with; each part has a working default in
/// start_check_in_service.
struct CheckInDeps {
  const Clock* clock = nullptr;
  /// Emits the state event; a failure is ignored.
  std::function<void(const nlohmann::json&)> emit;
  CheckInApi api;
  CheckInWarn warn;
  /// Without the tick task, ticks come only from post_tick (tests).
  bool start_ticker = true;
};

/// The vendor feature call of the check-in over `client`, timed on `clock`.
CheckInApi make_check_in_api(std::shared_ptr<const http::Client> client, const Clock& clock);

/// The shared copy of the last published state.
class CheckInLastState {
 public:
  CheckInLastState();
  nlohmann::json get() const;
  void set(nlohmann::json state);

 private:
  mutable std::mutex mutex_;
  nlohmann::json state_;
};

struct CheckInActorState {
  // The handlers, one per message; the 500 ms tick (at most one waits)
  // loads the configuration when due and runs one sync attempt.
  boost::asio::awaitable<void> handle(CheckInMessage::Configure& m);
  boost::asio::awaitable<void> handle(CheckInMessage::Command& m);
  boost::asio::awaitable<void> handle(CheckInMessage::SessionContext& m);
  void handle(CheckInMessage::UpdateAccessToken& m);
  boost::asio::awaitable<void> handle(CheckInMessage::ClearUserState& m);
  void handle(CheckInMessage::LiveEvent& m);
  boost::asio::awaitable<void> handle(Tick& m);
  boost::asio::awaitable<void> handle(CheckInMessage::Flush& m);
  void handle(CheckInMessage::Inspect& m);

  CheckInDeps deps;
  std::string room_tiktok_id;
  std::string access_token;
  std::string server_base_url;
  std::optional<CheckInRuntime> runtime;
  std::shared_ptr<CheckInLastState> last_state;
  std::uint64_t auto_load_failures = 0;
  std::int64_t next_auto_load_at_ms = 0;
  std::int64_t next_sync_at_ms = 0;
  std::uint32_t sync_failures = 0;
};

using CheckInActor = Actor<CheckInActorState, CheckInMessage::Configure, CheckInMessage::Command,
                           CheckInMessage::SessionContext, CheckInMessage::UpdateAccessToken,
                           CheckInMessage::ClearUserState, CheckInMessage::LiveEvent, Tick, CheckInMessage::Flush,
                           CheckInMessage::Inspect>;
/// The check-in ticker: every 500 ms from the start, late ticks skipped.
inline constexpr TickerPolicy kCheckInTicker{kCheckInTick, true, LateTicks::skip, true};

/// The handle every caller shares; also the live room's check-in input and
/// session-context sink. Every post is dropped silently once the actor is gone.
class CheckInService final : public CheckInInput, public LiveCheckInSink {
 public:
  CheckInService(CheckInActor::Ref actor, std::shared_ptr<CheckInLastState> last_state);

  /// Applies a configure payload; the state published after it, or a copy
  /// of `last_state` when the actor has stopped.
  boost::asio::awaitable<nlohmann::json> configure(nlohmann::json payload) const;
  /// The reset ("reset") or test (any other action) command's reply, or
  /// {"error": "签到服务已停止", "state": last state, "success": false}.
  boost::asio::awaitable<nlohmann::json> send_command(nlohmann::json payload, std::string action) const;
  /// A new access token (the caller has checked that it is not blank).
  void update_access_token(std::string access_token) const;
  /// Logout: one sync attempt with the old credentials, then everything goes.
  void clear_user_state() const;
  /// The exit flush: one last attempt (at most 5 s); returns at once when the
  /// actor has stopped.
  boost::asio::awaitable<void> flush_for_exit() const;
  /// Runs `visit` on the actor's state; false when the actor has stopped.
  boost::asio::awaitable<bool> inspect(std::function<void(CheckInActorState&)> visit) const;

  void push_user_action(std::string_view room_key, CheckInUserAction action) override;
  void post_session_context(const std::string& room_key, const std::string& access_token,
                            const std::string& server_base_url) override;

  nlohmann::json last_state() const { return last_state_->get(); }
  /// Posts one message; false when the actor is gone.
  bool post(CheckInActor::Message message) const;
  /// The tick task's post: skipped while an earlier tick still waits.
  bool post_tick() const;
  const CheckInActor::Ref& actor() const { return actor_; }

 private:
  CheckInActor::Ref actor_;
  std::shared_ptr<CheckInLastState> last_state_;
};

/// The viewer action as pushed by the live room: user id (else handle),
/// {"userId", "uniqueId", "name", "avatar"}, kind, gift id and icon, and the
/// local date at `action.at_ms`. Nothing when the user has no id at all.
std::optional<PendingCheckInAction> make_pending_check_in_action(std::string_view room_key,
                                                                 const CheckInUserAction& action);

/// Publishes the state: replaces `last_state`, emits the event, returns the payload.
nlohmann::json publish_check_in_state(CheckInActorState& state);
/// One sync attempt: a batch of actions, the display, both snapshots, back-off.
boost::asio::awaitable<void> upload_check_in_actions(CheckInActorState& state);
/// The last attempt before the runtime goes, bounded to 5 s.
boost::asio::awaitable<void> flush_check_in_actions(CheckInActorState& state, bool ignore_backoff);
/// The reset or test command.
boost::asio::awaitable<nlohmann::json> handle_check_in_command(CheckInActorState& state, std::string_view action,
                                                               const nlohmann::json& payload);

/// The running service: its handle and its two tasks.
struct CheckInServiceParts {
  std::shared_ptr<CheckInService> service;
  TaskHandle actor;
  TaskHandle ticker;
};
/// Creates the channel, the shared state, the actor and its ticker on the
/// app's runtime; `deps` parts left empty get the app's clock, the app's
/// event emission, the vendor feature call with a default HTTP client and the
/// log. The caller registers the handle.
CheckInServiceParts make_check_in_service(App& app, CheckInDeps deps = {});
/// Set-up step: makes the service and registers it as CheckInService,
/// CheckInInput and LiveCheckInSink, with its exit flush in the shutdown hooks.
CheckInServiceParts start_check_in_service(App& app, CheckInDeps deps = {});

}  // namespace zelto::app
