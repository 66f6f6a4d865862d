#pragma once
// The interaction goal service: one actor owns every goal registration of
// the followed room. It takes the host's four goal actions, counts the live
// room's likes, gifts and follows, restores and uploads each registration's
// snapshot on the vendor service, and publishes its state to the user
// interface as "additional-runtime-interaction-goal-state".

#include "core/actor.hpp"
#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

class App;
class InteractionGoalInput;
class LiveInteractionGoalSink;

inline constexpr const char* kInteractionGoalStateEvent = "additional-runtime-interaction-goal-state";
/// The answer of a command whose actor is gone.
inline constexpr std::string_view kInteractionGoalStopped = "互动目标运行态已停止";
/// The log target of every record of the service.
inline constexpr const char* kInteractionGoalLogTarget = "zelto_desk::interaction_goal_service";

/// One message to the goal actor.
struct InteractionGoalMessage {
  /// One of the four user-interface actions, answered on `reply`.
  struct Command {
    std::string action;
    nlohmann::json payload;
    OneShotSender<nlohmann::json> reply;
  };
  struct LiveEvent {
    std::string room;
    std::string kind;  ///< "gift", "like" or "follow"
    nlohmann::json payload;
    std::int64_t received_at = 0;
  };
  /// The live connection is up: its room key and credentials.
  struct SessionContext {
    std::string room;
    std::string access_token;
    std::string server_base_url;
  };
  struct UpdateAccessToken {
    std::string token;
  };
  /// Logout.
  struct ClearUserState {};
  /// A restore task's answer.
  struct RestoreResult {
    std::string id;
    Result<nlohmann::json> result;
    std::uint64_t generation = 0;
  };
  /// An upload task's answer, with what the upload carried.
  struct UploadResult {
    bool lists = false;
    std::int64_t dedupe_version = 0;
    std::string id;
    Result<nlohmann::json> result;
    std::int64_t revision = 0;
    std::uint64_t generation = 0;
  };
  /// What the actor reads: these, and its 500 ms tick.
  using Kind = std::variant<Command, LiveEvent, SessionContext, UpdateAccessToken, ClearUserState, RestoreResult,
                            UploadResult, Tick>;
};

/// The goal actor's handle.
using InteractionGoalRef =
    ActorRef<InteractionGoalMessage::Command, InteractionGoalMessage::LiveEvent, InteractionGoalMessage::SessionContext,
             InteractionGoalMessage::UpdateAccessToken, InteractionGoalMessage::ClearUserState,
             InteractionGoalMessage::RestoreResult, InteractionGoalMessage::UploadResult, Tick>;
static_assert(std::is_same_v<InteractionGoalRef::Message, InteractionGoalMessage::Kind>);

/// The index of a message kind in InteractionGoalMessage::Kind.
template <class T, std::size_t I = 0>
constexpr std::size_t interaction_goal_kind_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, InteractionGoalMessage::Kind>, T>)
    return I;
  else
    return interaction_goal_kind_of<T, I + 1>();
}

/// The registered handle of the goal actor: the sending end of its queue.
/// Posts to a stopped actor are dropped.
class InteractionGoalService {
 public:
  InteractionGoalService(InteractionGoalRef actor, const Clock& clock) : actor_(std::move(actor)), clock_(&clock) {}

  /// Runs one action ("configure", "upsert-config", "command", "set-current")
  /// and answers the actor's reply, or {"success": false, "error":
  /// "互动目标运行态已停止"} when the actor is gone. Arguments are moved from
  /// before the first suspension.
  boost::asio::awaitable<nlohmann::json> send_command(std::string&& action, nlohmann::json&& payload) const;
  /// A live like, gift or follow of the connection whose room key is `room`.
  void push_live_event(std::string_view room, std::string_view kind, nlohmann::json payload) const;
  void post_session_context(std::string room, std::string access_token, std::string server_base_url) const;
  /// A new access token, taken unchanged (empty included).
  void update_access_token(std::string token) const;
  /// Logout: a last flush of pending changes, then everything is forgotten.
  void clear_user_state() const;

  const InteractionGoalRef& actor() const { return actor_; }

 private:
  InteractionGoalRef actor_;
  const Clock* clock_;
};

/// What the actor works with besides its queue.
struct InteractionGoalDeps {
  /// Receives the state events; may be null.
  shell::AppHandle* app = nullptr;
  const Clock* clock = &SystemClock::instance();
  /// The options of the actor's HTTP client.
  http::ClientOptions http{};
  /// A new counting-session id; empty: a random version-4 UUID in 32
  /// lower-case hexadecimal digits.
  std::function<std::string()> new_session_id;
  /// Called after each message other than the tick has been handled, with
  /// the index of its kind in InteractionGoalMessage::Kind; may be empty
  /// (tests follow the actor's results with it).
  std::function<void(std::size_t kind)> on_handled;
};

/// The running actor: its handle, its loop and its ticker.
struct InteractionGoalParts {
  std::shared_ptr<InteractionGoalService> service;
  TaskHandle loop;
  TaskHandle ticker;
};
/// Starts the actor on `executor`: one message at a time, and a 500 ms tick
/// (the first at once, late ones skipped, at most one waiting) for restores
/// and uploads. The actor keeps a handle of its own for its restore and
/// upload tasks' reports, so it runs until its tasks are stopped.
InteractionGoalParts start_interaction_goal_actor(const boost::asio::any_io_executor& executor,
                                                  InteractionGoalDeps deps);

/// A random version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_goal_session_id();

/// The service with its live-event input and its session-context sink, as
/// the live room takes them.
struct InteractionGoalServiceParts {
  std::shared_ptr<InteractionGoalService> service;
  std::shared_ptr<InteractionGoalInput> live_input;
  std::shared_ptr<LiveInteractionGoalSink> session_sink;
};

/// Registers the service, its live-event input (InteractionGoalInput) and
/// its session-context sink (LiveInteractionGoalSink); answers all three.
InteractionGoalServiceParts register_interaction_goal_service(App& app, std::shared_ptr<InteractionGoalService> service);
/// Creates the channel, starts the actor on the application's runtime and
/// registers the service.
InteractionGoalServiceParts start_interaction_goal_service(App& app);

}  // namespace zelto::app
