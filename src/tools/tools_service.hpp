#pragma once
// `ToolsService`: the handle of the interactive tools' actor (voting
// tool, lucky-draw wheel, like board; see tools/tools_actor.hpp). Every call
// is a message to the actor, and nothing waits for the actor on a thread:
// the window's commands, the exit's stop and the reads await its answer as
// tasks; the account calls, the live intake and the live room's end of the
// like board only post, so they take their place among the commands by
// arrival.

#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"
#include "live/live_fanout.hpp"
#include "live/live_ws_service.hpp"
#include "tools/tools_actor.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::widget {
class LocalWidgetState;
}

namespace zelto::app {

class App;

/// What a command answers when the actor has ended or dropped it unanswered.
inline constexpr std::string_view kToolsStopped = "additional service stopped";

/// 64 bits from the operating system's secure random generator.
std::uint64_t secure_draw_bits();

struct ToolsServiceDeps {
  boost::asio::any_io_executor executor;
  const Clock* clock = &SystemClock::instance();
  std::optional<http::Client> client;
  DrawSource draw_source;  ///< empty: secure_draw_bits
  ToolStateEmitter emitter;
};

class ToolsService final : public InteractiveToolsInput, public LiveLikeBoardControl {
 public:
  /// Starts the actor on the deps' executor.
  static std::shared_ptr<ToolsService> create(ToolsServiceDeps deps);
  ~ToolsService() override;

  // --- commands ---
  /// The window's command `command` with its `payload` argument: the
  /// actor's answer, or {"error": "additional service stopped",
  /// "success": false} when the actor has ended.
  boost::asio::awaitable<nlohmann::json> command(ToolCommand command, nlohmann::json payload) const;

  // --- account ---
  /// A new access token for all three tools (trimmed; blank or unchanged
  /// changes nothing); changed tools resend their snapshots at once. Posts;
  /// an ended actor ignores it.
  void update_access_token(std::string_view token) const;
  /// Every tool back to its initial state, the queue emptied. Posts, as
  /// update_access_token does.
  void logout() const;
  /// Aborts every task of the tools (countdowns, spins, throttles, uploads,
  /// retries); used at exit. Completes once the actor has handled what was
  /// queued before it and the stop, or at once when the actor has ended;
  /// later commands still answer.
  boost::asio::awaitable<void> stop() const;

  // --- live intake (InteractiveToolsInput, LiveLikeBoardControl) ---
  // The service takes whole events: the step-by-step members of
  // InteractiveToolsInput keep their defaults and are never called.
  void take_like(const LiveLikeRecord& like, std::int64_t now) override;
  void take_chat(const LiveChatRecord& chat, std::int64_t now) override;
  /// Posts the end; the likes that arrive after it find the board ended.
  void end_running_like_board(std::int64_t now_ms) override;

  // --- reads, between two messages, for inspection ---
  /// The like board's state value ({} without a configuration, or when the
  /// actor has ended).
  boost::asio::awaitable<nlohmann::json> like_board_value() const;
  /// A copy of the upload queue (empty when the actor has ended).
  boost::asio::awaitable<SnapshotSyncState> sync_state() const;
  const ToolsActor::Ref& actor() const { return actor_; }

 private:
  explicit ToolsService(ToolsActor::Ref actor);

  ToolsActor::Ref actor_;
};

/// The service with the application's runtime, clock, an HTTP client of
/// default settings and the runtime service's state emitters, which push to
/// the widget server through `widgets` (absent: to the pages only).
std::shared_ptr<ToolsService> make_tools_service(App& app, std::shared_ptr<widget::LocalWidgetState> widgets);

}  // namespace zelto::app
