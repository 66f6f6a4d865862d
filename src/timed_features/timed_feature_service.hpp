#pragma once
// The timed-feature service: timers and gift-rank goals for the live room.
// One actor task owns every runtime (TimedFeatureActor) and is reached only
// through its unbounded channel; a ticker posts its 100 ms tick into the
// same channel (at most one tick waits at a time, missed ticks are skipped).
// Live events queued one behind the other are applied as one run that
// shares one pair of state events.
// The service object holds the only lasting sender: when it is stopped or
// destroyed the actor ends after the queued messages, and nothing is flushed.

#include "live/live_fanout.hpp"
#include "live/live_ws_service.hpp"
#include "timed_features/timed_feature_actor.hpp"
#include "core/actor.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace zelto::app {

class App;

struct TimedFeatureMessage {
  struct Command {
    std::string feature;
    std::string action;
    nlohmann::json payload;
    OneShotSender<nlohmann::json> reply;
  };
  struct LiveEvent {
    std::string room;
    std::string kind;
    nlohmann::json payload;
    std::int64_t received_at = 0;
  };
  struct SessionContext {
    std::string room;
    std::string access_token;
    std::string server_base_url;
  };
  struct UpdateAccessToken {
    std::string access_token;
  };
  struct ClearUserState {};
};

/// The actor's handle: its messages, and the ticker's tick.
using TimedFeatureRef = ActorRef<TimedFeatureMessage::Command, TimedFeatureMessage::LiveEvent,
                                 TimedFeatureMessage::SessionContext, TimedFeatureMessage::UpdateAccessToken,
                                 TimedFeatureMessage::ClearUserState, TimedFeatureApiResult, Tick>;

struct TimedFeatureServiceOptions {
  boost::asio::any_io_executor executor;
  const Clock* clock = &SystemClock::instance();
  http::ClientOptions http{};
  /// State events for the page; empty: none.
  TimedFeatureActor::Emit emit;
};

class TimedFeatureService final : public TimedFeatureInput, public LiveTimedFeatureSink {
 public:
  /// Makes the channel and starts the actor and its ticker.
  explicit TimedFeatureService(TimedFeatureServiceOptions options);
  ~TimedFeatureService() override;
  TimedFeatureService(const TimedFeatureService&) = delete;
  TimedFeatureService& operator=(const TimedFeatureService&) = delete;

  /// Posts one command action and awaits the answer; a stopped actor gives
  /// {"success": false, "error": "附加功能运行态已停止"}.
  boost::asio::awaitable<nlohmann::json> send_command(std::string feature, std::string action,
                                                      nlohmann::json payload) const;
  /// Stamps the event with the current time and posts it.
  void push_live_event(std::string_view room_key, std::string_view kind, nlohmann::json payload) override;
  void post_session_context(const std::string& room_key, const std::string& access_token,
                            const std::string& server_base_url) override;
  void update_access_token(std::string token);
  void clear_user_state();
  /// Ends the ticker and lets the actor end after the queued messages.
  void stop();
  /// The actor task (for a test that waits for its end).
  const TaskHandle& actor_task() const { return actor_; }

  /// The actor's state around TimedFeatureActor (defined in the .cpp).
  struct Loop;

 private:
  template <class M>
  bool post(M message) const;

  const Clock* clock_;
  mutable std::mutex mutex_;
  /// The only lasting handle; empty once stopped.
  std::optional<TimedFeatureRef> actor_ref_;
  TaskHandle actor_;
  TaskHandle ticker_;
};

/// Creates the service over the application (state events to the page),
/// registers it as TimedFeatureService, TimedFeatureInput and
/// LiveTimedFeatureSink, and adds its stop to the shutdown hooks.
std::shared_ptr<TimedFeatureService> start_timed_feature_service(App& app);

}  // namespace zelto::app
