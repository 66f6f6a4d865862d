#pragma once
// The interactive tools' actor: one state that owns the three tools (voting
// tool, lucky-draw wheel, like board), their credentials, countdowns, spins
// and throttles, and the snapshot upload queue. Commands, the live intake,
// the account calls and the actor's own timers all arrive as messages, in
// order of arrival; nothing else touches the state.

#include "core/actor.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"
#include "live/live_records.hpp"
#include "runtime_engine/tools/like_board.hpp"
#include "runtime_engine/tools/lucky_draw.hpp"
#include "runtime_engine/tools/voting.hpp"
#include "tools/config_tasks.hpp"
#include "tools/snapshot_sync.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

/// One tool's access to the vendor service, as the user interface sent it.
struct ToolCredentials {
  std::string accessToken;
  std::string serverBaseUrl;
  bool usable() const { return !accessToken.empty() && !serverBaseUrl.empty(); }
  /// From the payload's "accessToken" and "serverBaseUrl" (a non-text reads as empty).
  static ToolCredentials of(const nlohmann::json& payload);
  /// Takes the payload's pair only when both texts are non-empty.
  void replace_if_present(const nlohmann::json& payload);
};

/// Where the tools' state events go (the user interface and the widgets).
struct ToolStateEmitter {
  std::function<void(const engine::VotingToolRuntimeState&)> voting;
  std::function<void(const engine::LuckyDrawRuntimeState&)> lucky_draw;
  /// An empty view (no configuration) is written as {}.
  std::function<void(const engine::LikeBoardRuntimeState&)> like_board;
};

/// The draw input of the lucky-draw wheel: 64 random bits per draw.
using DrawSource = std::function<std::uint64_t()>;

/// The tools' commands, one per user-interface command.
enum class ToolCommand : std::uint8_t {
  voting_configure,
  voting_upsert_config,
  voting_remove_config,
  voting_start,
  voting_clear,
  voting_reset,
  lucky_draw_configure,
  lucky_draw_upsert_config,
  lucky_draw_remove_config,
  lucky_draw_start,
  lucky_draw_reset,
  like_board_configure,
  like_board_start,
  like_board_end,
  like_board_reset,
};

/// The throttles of the tools' publications and uploads.
enum class ToolThrottleId : std::uint8_t { voting_emit, like_emit, like_sync, like_likers };

/// A throttle: a request while idle runs at once and opens an interval; the
/// requests inside it fold into one run at its end, which opens the next.
/// A cancel ends the interval; its timer's late message is told apart by
/// the generation.
struct ToolThrottle {
  std::uint64_t generation = 0;
  bool running = false;
  bool dirty = false;
  TaskHandle timer;
};

struct ToolsActorState;

struct ToolsMessage {
  struct Command {
    ToolCommand command;
    nlohmann::json payload;
    OneShotSender<nlohmann::json> reply;
  };
  struct LiveLike {
    LiveLikeRecord like;
    std::int64_t now = 0;
  };
  struct LiveChat {
    LiveChatRecord chat;
    std::int64_t now = 0;
  };
  // The account calls and the live room's end of the like board are posted:
  // nobody waits for them.
  struct UpdateAccessToken {
    std::string token;
  };
  struct Logout {};
  /// Ends every task of the tools; later commands still answer, start none.
  struct Stop {
    OneShotSender<bool> done;
  };
  struct EndRunningLikeBoard {
    std::int64_t now = 0;
  };
  /// Runs `visit` on the state between two messages.
  struct Inspect {
    std::function<void(ToolsActorState&)> visit;
    OneShotSender<bool> done;
  };
  // The actor's own timers and uploads.
  struct CountdownTick {
    std::string id;
    std::uint64_t token = 0;
  };
  struct SpinEnd {
    std::string id;
    std::uint64_t token = 0;
  };
  struct ThrottleDue {
    ToolThrottleId throttle;
    std::uint64_t generation = 0;
  };
  struct UploadDone {
    SnapshotUpload upload;
    UploadOutcome outcome;
  };
  struct RetryDue {};
};

using ToolsActor =
    Actor<ToolsActorState, ToolsMessage::Command, ToolsMessage::LiveLike, ToolsMessage::LiveChat,
          ToolsMessage::UpdateAccessToken, ToolsMessage::Logout, ToolsMessage::Stop, ToolsMessage::EndRunningLikeBoard,
          ToolsMessage::Inspect, ToolsMessage::CountdownTick, ToolsMessage::SpinEnd, ToolsMessage::ThrottleDue,
          ToolsMessage::UploadDone, ToolsMessage::RetryDue>;

/// The voting tool: its registry, the countdown of each vote and the
/// throttle of its live publications.
struct VotingToolPart {
  ToolCredentials credentials;
  engine::VotingToolRegistry registry;
  ConfigTaskMap countdowns;
  ToolThrottle emit;
};

/// The lucky-draw wheel: its registry and the end of each spin.
struct LuckyDrawToolPart {
  ToolCredentials credentials;
  engine::LuckyDrawRegistry registry;
  ConfigTaskMap spins;
};

/// The like board: its state, the throttles of its publication, snapshot
/// and liker uploads, and the text of the last snapshot handed to the queue.
struct LikeBoardToolPart {
  ToolCredentials credentials;
  engine::LikeBoardState board = engine::new_like_board_state();
  ToolThrottle emit, sync, likers;
  std::optional<std::string> last_sync_text;
};

struct ToolsActorDeps {
  boost::asio::any_io_executor executor;
  const Clock* clock = &SystemClock::instance();
  std::shared_ptr<const http::Client> client;  ///< null: uploads fail
  DrawSource draw_source;
  ToolStateEmitter emitter;
};

struct ToolsActorState {
  void handle(ToolsMessage::Command& m);
  void handle(ToolsMessage::LiveLike& m);
  void handle(ToolsMessage::LiveChat& m);
  void handle(ToolsMessage::UpdateAccessToken& m);
  void handle(ToolsMessage::Logout& m);
  void handle(ToolsMessage::Stop& m);
  void handle(ToolsMessage::EndRunningLikeBoard& m);
  void handle(ToolsMessage::Inspect& m);
  void handle(ToolsMessage::CountdownTick& m);
  void handle(ToolsMessage::SpinEnd& m);
  void handle(ToolsMessage::ThrottleDue& m);
  void handle(ToolsMessage::UploadDone& m);
  void handle(ToolsMessage::RetryDue& m);
  /// A handler that threw: the failure is logged once, a command is answered
  /// {"error": what, "success": false}, and the actor goes on with its state.
  void handler_failed(ToolsMessage::Command& m, const std::exception& e);
  template <class M>
  void handler_failed(M&, const std::exception& e) {
    log_handler_failure(e);
  }
  static void log_handler_failure(const std::exception& e);

  ToolsActorState(ToolsActorDeps deps, ToolsActor::Ref::Weak self);
  ToolsActorState(ToolsActorState&&) noexcept = default;
  ToolsActorState& operator=(ToolsActorState&&) noexcept = default;
  /// The actor's end aborts what its tasks still wait for.
  ~ToolsActorState();

  // voting (tools_voting.cpp)
  nlohmann::json voting_configure(const nlohmann::json& payload);
  nlohmann::json voting_upsert_config(const nlohmann::json& payload);
  nlohmann::json voting_remove_config(const nlohmann::json& payload);
  nlohmann::json voting_start(const nlohmann::json& payload);
  nlohmann::json voting_clear(const nlohmann::json& payload);
  nlohmann::json voting_reset(const nlohmann::json& payload);
  void take_chat(const LiveChatRecord& chat, std::int64_t now);
  void emit_voting();
  void sync_voting_snapshot(const std::string& id, bool force);
  void start_countdown(const std::string& id);

  // lucky draw (tools_lucky_draw.cpp)
  nlohmann::json lucky_draw_configure(const nlohmann::json& payload);
  nlohmann::json lucky_draw_upsert_config(const nlohmann::json& payload);
  nlohmann::json lucky_draw_remove_config(const nlohmann::json& payload);
  nlohmann::json lucky_draw_start(const nlohmann::json& payload);
  nlohmann::json lucky_draw_reset(const nlohmann::json& payload);
  void sync_lucky_draw_snapshot(const std::string& id, bool force);
  void start_spin_end(const std::string& id, std::int64_t seconds);

  // like board (tools_like_board.cpp)
  nlohmann::json like_board_configure(const nlohmann::json& payload);
  nlohmann::json like_board_start(const nlohmann::json& payload);
  nlohmann::json like_board_end(const nlohmann::json& payload);
  nlohmann::json like_board_reset(const nlohmann::json& payload);
  void take_like(const LiveLikeRecord& like, std::int64_t now);
  void end_running_like_board(std::int64_t now);
  /// The board's state value; {} without a configuration.
  nlohmann::json like_board_value();
  void publish_like_board();
  void sync_like_board_snapshot(bool force);
  void sync_like_board_likers();
  void cancel_like_board_throttles();
  /// The board's uploads after a change: the snapshot now, the likers throttled.
  void sync_like_board_after_change();

  // throttles, uploads, account (tools_actor.cpp)
  ToolThrottle& throttle(ToolThrottleId id);
  void schedule(ToolThrottleId id);
  void cancel_throttle(ToolThrottleId id);
  void run_throttled(ToolThrottleId id);
  void start_throttle_timer(ToolThrottleId id);
  /// Hands out one upload for every due snapshot.
  void run_upload_queue();
  void apply_server_seq(const SnapshotKey& key, std::int64_t seq);
  void start_retry_timer(Duration delay);
  void track(TaskHandle handle);
  void abort_all_tasks();
  std::int64_t now() const { return deps.clock->now_ms(); }

  ToolsActorDeps deps;
  ToolsActor::Ref::Weak self;
  VotingToolPart voting;
  LuckyDrawToolPart lucky_draw;
  LikeBoardToolPart like_board;
  SnapshotSyncState sync;
  /// Uploads and retry timers, so that a stop can end them.
  std::vector<TaskHandle> background;
  std::uint64_t tokens = 0;
  bool stopped = false;
};

}  // namespace zelto::app
