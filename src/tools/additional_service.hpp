#pragma once
// `AdditionalService`: the handle of the interactive tools' actor (voting
// tool, lucky-draw wheel, like board; see tools/tools_actor.hpp). Every call
// is a message to the actor. The window's commands await the actor's answer
// as tasks; a caller outside the runtime (the account calls, exit, the live
// like board's reads) waits for it; the live intake and a caller on the
// runtime only post.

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

/// What a command answers when the actor has ended (and what a blocking call
/// gets when it does not answer in time).
inline constexpr std::string_view kToolsStopped = "additional service stopped";

/// 64 bits from the operating system's secure random generator.
std::uint64_t secure_draw_bits();

struct AdditionalServiceDeps {
  boost::asio::any_io_executor executor;
  const Clock* clock = &SystemClock::instance();
  std::optional<http::Client> client;
  DrawSource draw_source;  ///< empty: secure_draw_bits
  ToolStateEmitter emitter;
};

class AdditionalService final : public InteractiveToolsInput, public LiveLikeBoardControl {
 public:
  /// Starts the actor on the deps' executor.
  static std::shared_ptr<AdditionalService> create(AdditionalServiceDeps deps);
  ~AdditionalService() override;

  // --- commands ---
  /// The window's command `command` with its `payload` argument: the
  /// actor's answer, or {"error": "additional service stopped",
  /// "success": false} when the actor has ended.
  boost::asio::awaitable<nlohmann::json> command(ToolCommand command, nlohmann::json payload) const;

  // --- account ---
  /// A new access token for all three tools (trimmed; blank or unchanged
  /// changes nothing); changed tools resend their snapshots at once.
  void update_access_token(std::string_view token) const;
  /// Every tool back to its initial state, the queue emptied.
  void logout() const;
  /// Aborts every task of the tools (countdowns, spins, throttles, uploads,
  /// retries); used at exit.
  void stop() const;

  // --- live intake (InteractiveToolsInput, LiveLikeBoardControl) ---
  void take_like(const LiveLikeRecord& like, std::int64_t now) override;
  void take_chat(const LiveChatRecord& chat, std::int64_t now) override;
  void end_running_like_board(std::int64_t now_ms) override;

  /// The like board's state value ({} without a configuration).
  nlohmann::json build_like_board_snapshot() override;
  /// A copy of the upload queue, for inspection.
  SnapshotSyncState sync_state() const;
  const ToolsActor::Ref& actor() const { return actor_; }

 private:
  AdditionalService(ToolsActor::Ref actor, boost::asio::any_io_executor executor);
  /// True on a thread of the runtime the actor runs on: post, never wait there.
  bool on_runtime() const;
  /// Posts `make(done)`; off the runtime, waits until the actor has handled it.
  template <class Make>
  void deliver(Make make) const;
  /// What `read_state` reads from the state between two messages; a
  /// `fallback` when the actor does not answer.
  template <class T, class Read>
  T read(Read read_state, T fallback = T{}) const;

  ToolsActor::Ref actor_;
  boost::asio::any_io_executor executor_;
};

/// The service with the application's runtime, clock, an HTTP client of
/// default settings and the runtime service's state emitters, which push to
/// the widget server through `widgets` (absent: to the pages only).
std::shared_ptr<AdditionalService> make_additional_service(App& app, std::shared_ptr<widget::LocalWidgetState> widgets);

}  // namespace zelto::app
