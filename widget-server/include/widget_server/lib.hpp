#pragma once
// The widget server's shared object and handle: the store behind its
// asynchronous lock, the runtime-link table and the proxy target each behind
// a reader-writer lock of their own, the listening flag, the relay queues and
// their pumps, and the 400 ms user-rank refresh timer.

#include "core/async_mutex.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "widget_server/state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelto::widget {

/// Settings of the widget server. The link key prefix must match the one the
/// widget pages use.
struct WidgetServerOptions {
  std::string link_key_prefix{kDefaultLinkKeyPrefix};
};

/// The user-rank refresh window.
inline constexpr std::chrono::milliseconds kUserRankRefreshDelay{400};
/// The relay queues' capacities.
inline constexpr std::size_t kFountainQueueCapacity = 2048;
inline constexpr std::size_t kLabelPrinterQueueCapacity = 1024;
/// The local widget server's address.
inline constexpr std::string_view kWidgetServerHost = "127.0.0.1";
inline constexpr std::uint16_t kWidgetServerPort = 38521;

/// One-byte commands to the listener task; only the user-token command sends them.
enum class ListenerCommand : std::uint8_t {
  TokenChanged = 0,     ///< a new non-empty user token: (re)bind, attempt count reset
  EnsureListening = 1,  ///< the same non-empty token while not listening: bind again
  StopListening = 2,    ///< the token was cleared: stop listening
};

/// One item of a relay queue: the event and the room it belongs to (none
/// leaves the choice of clients to the relay configuration).
struct RelayEvent {
  Json payload;
  std::optional<std::string> room;
};

class WidgetServer;

/// Ownership of the store lock. Releasing it (destruction or release())
/// starts the user-rank refresh timer when the work done under the lock
/// asked for it, so no caller can leave the refresh armed without a timer.
/// Widget writers to start once the store lock is let go. Frames are
/// queued under the lock; the writers of a publication's widgets start
/// together, in one job, when it ends, rather than each waking a thread of
/// its own while the publication goes on.
class WriterStarts {
 public:
  using Start = std::function<void()>;
  explicit WriterStarts(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  /// Runs `start` in the job after the lock's holder lets go, or in a job
  /// of its own when nobody holds the lock.
  void add(Start start);
  void hold();
  void let_go();

 private:
  void post_locked();
  boost::asio::any_io_executor executor_;
  std::mutex mutex_;
  std::vector<Start> pending_;
  bool held_ = false;
};

class StoreGuard {
 public:
  StoreGuard() = default;
  StoreGuard(StoreGuard&&) noexcept = default;
  StoreGuard& operator=(StoreGuard&& other) noexcept;
  StoreGuard(const StoreGuard&) = delete;
  StoreGuard& operator=(const StoreGuard&) = delete;
  ~StoreGuard() { release(); }

  WidgetStore& operator*() const;
  WidgetStore* operator->() const;
  explicit operator bool() const { return lock_.owns_lock(); }
  void release();

 private:
  friend class WidgetServer;
  StoreGuard(std::shared_ptr<WidgetServer> server, AsyncMutexLock lock)
      : server_(std::move(server)), lock_(std::move(lock)) {}
  std::shared_ptr<WidgetServer> server_;
  AsyncMutexLock lock_;
};

/// The shared object of the widget server, one per process.
class WidgetServer : public std::enable_shared_from_this<WidgetServer> {
 public:
  /// `executor` runs the refresh timer; `clock` gives frame times and the delay.
  static std::shared_ptr<WidgetServer> create(boost::asio::any_io_executor executor, const Clock& clock,
                                              WidgetServerOptions options = {});

  /// Waits for the store lock (never blocking a thread).
  boost::asio::awaitable<StoreGuard> lock_store();
  /// Where the sessions' writers start when a frame comes for them.
  const std::shared_ptr<WriterStarts>& writer_starts() const { return writer_starts_; }

  // Outside the store lock.
  bool has_fountain_clients() const { return store_.has_fountain_clients(); }
  bool has_label_printer_clients() const { return store_.has_label_printer_clients(); }
  /// The number of a tool state push made now (WidgetStore::accept_tool_state).
  std::uint64_t issue_tool_push(ToolFeature feature) { return store_.issue_tool_push(feature); }
  /// Set by the listener once bound, cleared when serving ends.
  std::atomic<bool>& listening() { return listening_; }
  bool is_listening() const { return listening_.load(); }
  /// The port served on 127.0.0.1 while listening; 0 otherwise.
  std::uint16_t listening_port() const { return listening_port_.load(); }
  /// Marks the server listening on `port`, or not listening for 0 (the
  /// listener's own bookkeeping).
  void set_listening_port(std::uint16_t port) {
    if (port == 0) listening_.store(false);
    listening_port_.store(port);
    if (port != 0) listening_.store(true);
  }

  /// The remote origin page requests are forwarded to, if set.
  std::optional<std::string> proxy_target() const;
  /// Stores `origin` without its trailing "/" characters.
  void set_proxy_target(std::string_view origin);

  /// The link registered under exactly `code`, copied.
  std::optional<RuntimeLink> find_runtime_link(std::string_view code) const;
  /// Replaces the link table (a later link of a code wins) and answers the
  /// codes that the new table gives a different entry. Takes only the
  /// table's own lock.
  std::vector<std::string> replace_runtime_links(const std::vector<RuntimeLink>& links);
  std::size_t runtime_link_count() const;

  /// The envelope key of a connection made through the link `code`.
  LinkKey derive_link_key(std::string_view code) const;

  const Clock& clock() const { return clock_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const WidgetServerOptions& options() const { return options_; }

 private:
  friend class StoreGuard;
  WidgetServer(boost::asio::any_io_executor executor, const Clock& clock, WidgetServerOptions options);

  boost::asio::any_io_executor executor_;
  const Clock& clock_;
  WidgetServerOptions options_;
  AsyncMutex store_mutex_;
  std::shared_ptr<WriterStarts> writer_starts_;
  WidgetStore store_;
  std::atomic<bool> listening_{false};
  std::atomic<std::uint16_t> listening_port_{0};
  mutable std::shared_mutex proxy_mutex_;
  std::optional<std::string> proxy_target_;
  mutable std::shared_mutex links_mutex_;
  std::unordered_map<std::string, RuntimeLink> runtime_links_;
};

/// The user-rank refresh timer: waits 400 ms, then runs the refresh under the lock.
boost::asio::awaitable<void> flush_runtime_state_after_delay(std::shared_ptr<WidgetServer> server);

/// Puts a label record on the label-printer queue without waiting; a full
/// queue drops it with a warning, a closed one silently.
void push_label_printer_record(const Sender<RelayEvent>& queue, Json record, std::optional<std::string> room);
/// Puts a fountain event on the fountain queue without waiting (a blank room
/// counts as none); a full queue drops it with a debug line.
void queue_fountain_frame(const Sender<RelayEvent>& queue, std::optional<std::string> room, Json payload);

/// One relay queue's consumer: each event goes to the relay's clients under
/// the store lock, and the relay flags are rewritten. Ends with its queue.
boost::asio::awaitable<void> run_relay_event_pump(std::shared_ptr<WidgetServer> server, Receiver<RelayEvent> queue,
                                                  RelayKind kind);

/// What the local-widget commands hold once the widget server exists.
struct WidgetServerHandle {
  std::shared_ptr<WidgetServer> server;
  Sender<ListenerCommand> listener;
  Sender<RelayEvent> fountain;
  Sender<RelayEvent> label_printer;
};

/// A started widget server: its handle, and the command queue the listener
/// task reads.
struct StartedWidgetServer {
  WidgetServerHandle handle;
  Receiver<ListenerCommand> listener_commands;
};

/// Creates the shared object and the three queues and spawns both relay
/// pumps on `executor`.
StartedWidgetServer start_widget_server(boost::asio::any_io_executor executor, const Clock& clock,
                                        WidgetServerOptions options = {});

/// The managed object of the local-widget commands: a cell that the runtime
/// service sets once with the widget server's handle; empty means the
/// widget server is not ready.
class LocalWidgetState {
 public:
  /// Sets the handle; false (and the handle is dropped) when already set.
  bool set(WidgetServerHandle handle);
  /// A copy of the handle, or nothing while not ready.
  std::optional<WidgetServerHandle> handle() const;
  bool ready() const;

 private:
  mutable std::mutex mutex_;
  std::optional<WidgetServerHandle> handle_;
};

}  // namespace zelto::widget
