#pragma once
// The runtime service: one actor owns the runtime engine's manager and runs
// every runtime command, live event and the one-second tick as a job, one at
// a time, then publishes what the job produced to the user interface, the
// local widget server and the cloud uplink.

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/log/log_files.hpp"
#include "runtime_engine/manager.hpp"
#include "runtime_engine/model/tool_state.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "uplink/payload.hpp"
#include "uplink/uplink_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zelto::widget {
class LocalWidgetState;
}
namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

class App;

/// Payload of "runtime-status" and "runtime-uplink-status": the uplink's
/// status record, which the runtime uses for its own status too; absent
/// fields are left out when written.
using RuntimeStatusPayload = uplink::UplinkStatusEvent;
nlohmann::json write_runtime_status_payload(const RuntimeStatusPayload& payload);

/// What the uplink client is told to connect with.
using UplinkConfig = uplink::UplinkConfig;

/// The commands the runtime service gives the cloud uplink client. Every
/// command but the connected query is a post that never waits.
class UplinkClient {
 public:
  virtual ~UplinkClient() = default;
  virtual void connect(UplinkConfig config) = 0;
  /// Closes and forgets the configuration; with `notify` the client reports
  /// status "idle" with the reason as detail.
  virtual void disconnect(std::string reason, bool notify) = 0;
  /// The snapshot JSON is written once per job and shared by every consumer
  /// (never changed once sent); a client copies what it keeps beyond the call.
  /// It comes trimmed already (as `strip_snapshot_detail_lists` leaves it;
  /// trimming it again changes nothing).
  virtual void send_queue_state(std::shared_ptr<const nlohmann::json> snapshot) = 0;
  /// The snapshot given with an event is the trimmed state when the job's
  /// state was written, else only what queuing an event reads of it
  /// (`uplink::uplink_event_context`).
  virtual void queue_event(std::shared_ptr<const nlohmann::json> snapshot, nlohmann::json event) = 0;
  virtual void set_diagnostics_enabled(bool enabled) = 0;
  /// Whether the client is joined; false when it cannot answer.
  virtual boost::asio::awaitable<bool> query_connected() = 0;
  /// Starts the shutdown flush; `reply` gets the number of events given up.
  /// False when the command could not be delivered.
  virtual bool shutdown(OneShotSender<std::uint64_t> reply, Duration ack_wait) = 0;
};

/// The two callbacks through which the uplink client reports back; both run
/// on the client's task.
struct UplinkCallbacks {
  std::function<void(const RuntimeStatusPayload&)> status;
  std::function<void(std::string line)> dropped_event;
};
using UplinkClientFactory = std::function<std::shared_ptr<UplinkClient>(UplinkCallbacks)>;

/// The runtime service's side of the local widget server: each call takes
/// the server's state lock for one store or relay and the sends that follow,
/// and starts the server's flush task when it asked for one.
class RuntimeWidgetSink {
 public:
  virtual ~RuntimeWidgetSink() = default;
  /// Stores the trimmed snapshot, shared with the other consumers and never
  /// changed, as the current runtime state and publishes it to the widgets
  /// of its token. The argument is moved from before the first suspension.
  virtual boost::asio::awaitable<void> publish_runtime_state(
      std::shared_ptr<const nlohmann::json>&& trimmed_snapshot) = 0;
  /// Relays one (stripped) runtime event to the main and effect widgets; the
  /// event lives until the relay has finished.
  virtual boost::asio::awaitable<void> relay_runtime_event(const nlohmann::json& stripped_event) = 0;
};

/// One request to the runtime actor.
struct RuntimeServiceMessage {
  struct Job {};
  struct Configure {
    std::optional<std::string> accessToken;
    std::optional<std::string> serverBaseUrl;
    std::optional<std::string> deviceId;
    std::optional<std::string> deviceName;
  };
  struct Dispose {
    std::string reason;
    bool notify_status = true;
  };
  struct SetCollectorStatus {
    std::string status;
  };
  /// An empty token is the sign-out: the uplink goes down until a new one.
  struct UpdateAccessToken {
    std::string token;
  };
  struct SetUplinkDiagnosticsEnabled {
    bool enabled = false;
  };
  struct Shutdown {
    OneShotSender<std::uint64_t> done;
    Duration ack_wait{};
  };
  using Kind = std::variant<Job, Configure, Dispose, SetCollectorStatus, UpdateAccessToken,
                            SetUplinkDiagnosticsEnabled, Shutdown>;

  /// Set when the caller awaits the reply object.
  OneShotSender<nlohmann::json> reply;
  Kind kind;
  /// Always run first.
  engine::RuntimeJob job;
};

/// "runtime actor stopped" / "runtime actor dropped reply".
inline constexpr std::string_view kRuntimeActorStopped = "runtime actor stopped";
inline constexpr std::string_view kRuntimeActorDroppedReply = "runtime actor dropped reply";

/// {"success", "error" when set, "snapshot" when produced (null when it
/// cannot be written)}.
nlohmann::json build_runtime_reply(const engine::RuntimeJobOutput& output);

/// The handle of the runtime actor: the sending end of its queue. Every
/// operation posts exactly one message.
class RuntimeService {
 public:
  explicit RuntimeService(Sender<RuntimeServiceMessage> sender) : sender_(std::move(sender)) {}

  /// Runs `job` and answers the reply object; the error is "runtime actor
  /// stopped" or "runtime actor dropped reply".
  /// Arguments by rvalue reference (moved from before the first suspension),
  /// so that no temporary lives inside the caller's co_await.
  boost::asio::awaitable<Result<nlohmann::json>> call(engine::RuntimeJob&& job) const;
  /// The configure job with the uplink credentials; answers as call().
  boost::asio::awaitable<Result<nlohmann::json>> configure(engine::RuntimeJob&& job,
                                                           RuntimeServiceMessage::Configure&& credentials) const;
  /// Dispose ("runtime disposed", notify) with the dispose job; answers as call().
  boost::asio::awaitable<Result<nlohmann::json>> dispose() const;
  /// A job without reply (tick, gift, like, comment); false when the actor is gone.
  bool post_job(engine::RuntimeJob job) const;
  /// The like job owning `like`, without reply; a closed actor drops it
  /// silently (false).
  bool post_like_event_job(engine::LiveLikeEvent like) const;
  /// The comment job owning `comment`, the same way.
  bool post_comment_event_job(engine::LiveCommentEvent comment) const;
  void set_collector_status(std::string_view status) const;
  /// Posts the trimmed token; an empty one posts nothing.
  void update_access_token(std::string_view token) const;
  /// Forgets the access token, which disconnects the cloud uplink ("runtime
  /// uplink disabled", no status) until a new token arrives.
  void clear_access_token() const;
  void set_uplink_diagnostics_enabled(bool enabled) const;
  /// Completes when the uplink's shutdown flush answered (its count of
  /// events given up) or was dropped (0); at once when the actor is gone.
  boost::asio::awaitable<std::uint64_t> shutdown(Duration ack_wait) const;

  const Sender<RuntimeServiceMessage>& sender() const { return sender_; }

 private:
  Sender<RuntimeServiceMessage> sender_;
};

/// What the actor works with besides its queue.
struct RuntimeServiceDeps {
  shell::AppHandle* app = nullptr;
  const Clock* clock = nullptr;
  /// Starts the local widget server; called once before the loop. Empty or
  /// answering null: no widget pushes.
  std::function<std::shared_ptr<RuntimeWidgetSink>()> start_widgets;
  /// Creates the uplink client; empty: no uplink (it stays disconnected).
  UplinkClientFactory uplink_factory;
  /// Posts a record to the collector log (code, message); may be empty.
  std::function<void(std::string code, std::string message)> post_collector_log;
  /// The log folder of "dropped-uplink-events.jsonl".
  log::LogFolderResolver log_folder = &log::default_log_folder;
  /// The engine's game modes.
  engine::ModeBuilders builders = engine::default_mode_builders();
};

/// The actor. Ends when every sender of `queue` is gone, or when a job stops
/// the engine (the error is logged and answered to that job's caller; from
/// then on every post fails, "runtime actor stopped").
boost::asio::awaitable<void> run_runtime_service(RuntimeServiceDeps deps, Receiver<RuntimeServiceMessage> queue);

/// Posts the tick job once a second (the first about 1 s after the start;
/// missed ticks come back to back); ends when the actor is gone.
boost::asio::awaitable<void> run_runtime_tick_task(RuntimeService service, const Clock& clock);

/// Set-up step of the runtime service: the queue, the actor, the tick task,
/// the registered RuntimeService and the exit path's shutdown hook (1.5 s
/// acknowledgement wait). Answers the registered handle.
std::shared_ptr<RuntimeService> start_runtime_service(App& app, RuntimeServiceDeps deps = {});

/// The uplink status callback: an account-busy report goes to the collector
/// log, then "runtime-uplink-status" and "runtime-status" are emitted.
void map_uplink_status(shell::AppHandle& app, const std::function<void(std::string, std::string)>& post_collector_log,
                       const RuntimeStatusPayload& payload);

/// The interactive tools' state events: each emits its event
/// ("additional-runtime-voting-state", "additional-runtime-lucky-draw-state",
/// "additional-runtime-like-board-state") to every page, then, when the local
/// widget server has started, a task stores the state in the server's slot of
/// that tool and sends it to the tool's widgets (the store keeps the newest of
/// pushes that overtake one another). Never fails and never waits for the push.
/// `widgets`, the widget server's cell, may be absent (a test without one):
/// then only the pages get the state.
void emit_voting_state(App& app, const widget::LocalWidgetState* widgets, const engine::VotingToolRuntimeState& state);
void emit_lucky_draw_state(App& app, const widget::LocalWidgetState* widgets,
                           const engine::LuckyDrawRuntimeState& state);
void emit_like_board_state(App& app, const widget::LocalWidgetState* widgets,
                           const engine::LikeBoardRuntimeState& state);

/// Copies without the heavy detail lists of the mode parts / of an event's
/// "revive" object (the cloud uplink's own trimming).
using uplink::strip_event_detail_lists;
using uplink::strip_snapshot_detail_lists;

}  // namespace zelto::app
