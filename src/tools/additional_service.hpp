#pragma once
// `AdditionalService`: the interactive tools (voting tool, lucky-draw wheel,
// like board) with their credentials, task maps, throttles and the snapshot
// upload queue. Not an actor: each part sits behind its own mutex, and no
// lock is held across a wait. Commands, the live intake, the service's own
// tasks and the account commands reach it from any thread.
//
// Lock order: a tool's slice lock may be held while the upload queue's lock
// is taken, never the reverse; credentials and throttle locks are never held
// together with another lock.

#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/runtime.hpp"
#include "live/live_fanout.hpp"
#include "live/live_ws_service.hpp"
#include "runtime_engine/tools/like_board.hpp"
#include "runtime_engine/tools/lucky_draw.hpp"
#include "runtime_engine/tools/voting.hpp"
#include "tools/config_tasks.hpp"
#include "tools/snapshot_sync.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelto::app {

class App;

/// One tool's access to the vendor service, as the user interface sent it.
struct ToolCredentials {
  std::string accessToken;
  std::string serverBaseUrl;
  bool usable() const { return !accessToken.empty() && !serverBaseUrl.empty(); }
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
/// 64 bits from the operating system's secure random generator.
std::uint64_t secure_draw_bits();

struct AdditionalServiceDeps {
  boost::asio::any_io_executor executor;
  const Clock* clock = &SystemClock::instance();
  std::optional<http::Client> client;
  DrawSource draw_source;  ///< empty: secure_draw_bits
  ToolStateEmitter emitter;
};

class AdditionalService final : public std::enable_shared_from_this<AdditionalService>,
                                public InteractiveToolsInput,
                                public LiveLikeBoardControl {
 public:
  static std::shared_ptr<AdditionalService> create(AdditionalServiceDeps deps);
  ~AdditionalService() override;

  // --- commands: each takes the `payload` argument and answers JSON ---
  nlohmann::json voting_configure(const nlohmann::json& payload);
  nlohmann::json voting_upsert_config(const nlohmann::json& payload);
  nlohmann::json voting_remove_config(const nlohmann::json& payload);
  nlohmann::json voting_start(const nlohmann::json& payload);
  nlohmann::json voting_clear(const nlohmann::json& payload);
  nlohmann::json voting_reset(const nlohmann::json& payload);
  nlohmann::json lucky_draw_configure(const nlohmann::json& payload);
  nlohmann::json lucky_draw_upsert_config(const nlohmann::json& payload);
  nlohmann::json lucky_draw_remove_config(const nlohmann::json& payload);
  nlohmann::json lucky_draw_start(const nlohmann::json& payload);
  nlohmann::json lucky_draw_reset(const nlohmann::json& payload);
  nlohmann::json like_board_configure(const nlohmann::json& payload);
  nlohmann::json like_board_start(const nlohmann::json& payload);
  nlohmann::json like_board_end(const nlohmann::json& payload);
  nlohmann::json like_board_reset(const nlohmann::json& payload);

  // --- account ---
  /// A new access token for all three tools (trimmed; blank or unchanged
  /// changes nothing); changed tools resend their snapshots at once.
  void update_access_token(std::string_view token);
  /// Every tool back to its initial state, the queue emptied.
  void logout();
  /// Aborts every task the service started (countdowns, spins, throttles,
  /// uploads, retries); used at exit.
  void stop();

  // --- live intake (InteractiveToolsInput, LiveLikeBoardControl) ---
  bool apply_like_board_event(const LiveLikeRecord& like, std::int64_t now) override;
  nlohmann::json build_like_board_snapshot() override;
  void emit_like_board_state(const nlohmann::json& snapshot) override;
  ThrottleSlot& like_board_emit_slot() override { return like_emit_; }
  TaskHandle start_like_board_emit_throttle(std::uint64_t generation) override;
  void request_like_board_snapshot_sync() override;
  void request_like_board_likers_sync() override;
  std::optional<nlohmann::json> apply_voting_event(const LiveChatRecord& chat, std::int64_t now) override;
  void emit_voting_state(const nlohmann::json& state) override;
  ThrottleSlot& voting_emit_slot() override { return voting_emit_; }
  TaskHandle start_voting_emit_throttle(std::uint64_t generation) override;
  void end_running_like_board(std::int64_t now_ms) override;

  /// Runs the upload queue: one upload for every due snapshot.
  void queue_additional_snapshot_sync();
  /// A copy of the upload queue, for inspection.
  SnapshotSyncState sync_state() const;

 private:
  struct Credentials {
    mutable std::mutex mutex;
    ToolCredentials value;
  };

  explicit AdditionalService(AdditionalServiceDeps deps);

  std::int64_t now() const { return deps_.clock->now_ms(); }
  ToolCredentials read_credentials(const Credentials& c) const;
  /// From the payload's "accessToken" and "serverBaseUrl" (non-text reads as empty).
  static void set_feature_credentials(Credentials& c, const nlohmann::json& payload);
  /// Only when both texts are non-empty.
  static void set_feature_credentials_if_present(Credentials& c, const nlohmann::json& payload);
  static void clear_credentials(Credentials& c);
  std::uint64_t next_token();

  // throttles
  void cancel_throttle(ThrottleSlot& slot);
  void cancel_like_board_throttles();
  void schedule(ThrottleSlot& slot, Duration interval, void (AdditionalService::*action)());
  TaskHandle start_throttle(ThrottleSlot& slot, Duration interval, std::uint64_t generation,
                            void (AdditionalService::*action)());

  // voting
  void emit_voting_now();
  void sync_voting_snapshot(const std::string& id, bool force);
  void start_countdown(const std::string& id);

  // lucky draw
  void emit_lucky_draw(const engine::LuckyDrawRuntimeState& state);
  void sync_lucky_draw_snapshot(const std::string& id, bool force);
  void start_spin_end(const std::string& id, std::int64_t seconds);

  // like board
  std::optional<engine::LikeBoardRuntimeState> like_board_view();
  void emit_like_board(const std::optional<engine::LikeBoardRuntimeState>& view);
  void publish_like_board();
  void sync_like_board_snapshot(bool force);
  void sync_like_board_snapshot_unforced() { sync_like_board_snapshot(false); }
  void sync_like_board_likers();
  void schedule_like_board_sync();
  void schedule_like_board_likers_sync();

  // uploads
  void run_upload(SnapshotUpload upload, ToolCredentials credentials);
  void complete_upload(const SnapshotUpload& upload, const UploadOutcome& outcome);
  void apply_server_seq(const SnapshotKey& key, std::int64_t seq);
  void start_retry_timer(Duration delay);
  void track(TaskHandle handle);

  friend struct AdditionalServiceTasks;

  AdditionalServiceDeps deps_;

  Credentials voting_credentials_, lucky_draw_credentials_, like_board_credentials_;

  std::mutex voting_mutex_;
  engine::VotingToolRegistry voting_;
  ConfigTaskMap voting_tasks_;
  ThrottleSlot voting_emit_;

  std::mutex lucky_draw_mutex_;
  engine::LuckyDrawRegistry lucky_draw_;
  ConfigTaskMap lucky_draw_tasks_;

  std::mutex like_board_mutex_;
  engine::LikeBoardState like_board_;
  ThrottleSlot like_emit_, like_sync_, like_likers_;
  std::mutex last_sync_text_mutex_;
  std::optional<std::string> last_sync_text_;

  mutable std::mutex sync_mutex_;
  SnapshotSyncState sync_;

  // Uploads and retry timers, so that stop() can end them.
  std::mutex background_mutex_;
  std::vector<TaskHandle> background_;
  std::atomic<std::uint64_t> tokens_{0};
  std::atomic<bool> stopped_{false};
};

/// The service with the application's runtime, clock, an HTTP client of
/// default settings and the runtime service's state emitters.
std::shared_ptr<AdditionalService> make_additional_service(App& app);

}  // namespace zelto::app
