/*
 * Holds the widget server's shared state: a store behind an async mutex, and a proxy target and a
 * table of runtime links, each behind its own shared mutex. Code that needs the store awaits
 * lock_store and works through the guard it gets; while that guard holds the lock, writer starts
 * are queued, and releasing it posts them to the executor. Relay events take a longer path: the
 * push functions put them on bounded queues without waiting, and one pump per queue moves them
 * into the store under the lock. start_widget_server creates the server, queues and pumps, and
 * hands the listener's command receiver back to its caller.
 */
#include "widget_server/lib.hpp"

#include "core/log/log.hpp"
#include "core/text.hpp"
#include "log_target.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <set>

namespace zelto::widget {

namespace asio = boost::asio;

namespace {
}

// --- WriterStarts ---------------------------------------------------------

void WriterStarts::add(Start start) {
  // While a store guard holds the starts back, this one only joins the queue; otherwise it is
  // posted at once. Either way it runs later on the executor, not inside this call.
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(start));
  if (!held_) post_locked();
}

void WriterStarts::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void WriterStarts::let_go() {
  std::lock_guard lock(mutex_);
  held_ = false;
  post_locked();
}

// Needs mutex_ held by the caller. The exchange leaves the queue empty, so a start is posted once,
// and one handler runs the whole batch in the order it was added.
void WriterStarts::post_locked() {
  if (pending_.empty()) return;
  asio::post(executor_, [starts = std::exchange(pending_, {})]() mutable {
    for (Start& start : starts) start();
  });
}

// --- StoreGuard -----------------------------------------------------------

StoreGuard& StoreGuard::operator=(StoreGuard&& other) noexcept {
  if (this != &other) {
    // The lock this guard already holds must be given up before its members are overwritten, as
    // release needs the old server and lock together.
    release();
    server_ = std::move(other.server_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

WidgetStore& StoreGuard::operator*() const { return server_->store_; }
WidgetStore* StoreGuard::operator->() const { return &server_->store_; }

// Without the lock this does nothing, so a repeated call is harmless. The order matters: the
// store's flag is read while the lock is still held, and let_go comes before unlock, since a late
// let_go could undo the hold of the next task to get the lock.
void StoreGuard::release() {
  if (!lock_.owns_lock()) return;
  const bool start_timer = server_->store_.take_user_rank_task_needed();
  server_->writer_starts_->let_go();
  lock_.unlock();
  auto server = std::move(server_);
  // Spawned after the lock is released, so the timer never waits on its starter.
  if (start_timer) spawn(server->executor(), flush_runtime_state_after_delay(server), "widget-user-rank-refresh");
}

// --- WidgetServer -----------------------------------------------------------

WidgetServer::WidgetServer(asio::any_io_executor executor, const Clock& clock, WidgetServerOptions options)
    : executor_(std::move(executor)),
      clock_(clock),
      options_(std::move(options)),
      writer_starts_(std::make_shared<WriterStarts>(executor_)),
      store_(clock) {}

std::shared_ptr<WidgetServer> WidgetServer::create(asio::any_io_executor executor, const Clock& clock,
                                                   WidgetServerOptions options) {
  return std::shared_ptr<WidgetServer>(new WidgetServer(std::move(executor), clock, std::move(options)));
}

asio::awaitable<StoreGuard> WidgetServer::lock_store() {
  // The guard shares ownership of the server, so the store outlives the guard; this needs the
  // server to be owned by a shared_ptr, as create arranges.
  auto self = shared_from_this();
  AsyncMutexLock lock = co_await store_mutex_.lock();
  writer_starts_->hold();
  co_return StoreGuard(std::move(self), std::move(lock));
}

std::optional<std::string> WidgetServer::proxy_target() const {
  std::shared_lock lock(proxy_mutex_);
  return proxy_target_;
}

void WidgetServer::set_proxy_target(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::unique_lock lock(proxy_mutex_);
  proxy_target_ = std::string(origin);
}

std::optional<RuntimeLink> WidgetServer::find_runtime_link(std::string_view code) const {
  std::shared_lock lock(links_mutex_);
  auto it = runtime_links_.find(std::string(code));
  if (it == runtime_links_.end()) return std::nullopt;
  return it->second;
}

// Swaps in the whole table and returns the codes whose link changed, in sorted order. With old
// links A and B, and new ones A (other token) and C, only A is returned: B has left and C is new.
// Links with a blank code or token are skipped, and the last of several with the same code wins.
std::vector<std::string> WidgetServer::replace_runtime_links(const std::vector<RuntimeLink>& links) {
  std::set<std::string> rebound;
  std::size_t entries = 0;
  {
    std::unique_lock lock(links_mutex_);
    auto old = std::move(runtime_links_);
    runtime_links_.clear();
    for (const RuntimeLink& link : links) {
      if (text::trim(link.code).empty() || text::trim(link.token).empty()) continue;
      runtime_links_.insert_or_assign(link.code, link);
    }
    // A code whose entry changed in any field is rebound; a code that left
    // the table keeps its connected widgets.
    for (const auto& [code, link] : runtime_links_) {
      auto it = old.find(code);
      if (it != old.end() && !(it->second == link)) rebound.insert(code);
    }
    entries = runtime_links_.size();
  }
  ZLOG_DEBUG(kLogTarget, fmt::format("runtime links synced: {} entries, {} rebound", entries, rebound.size()));
  return {rebound.begin(), rebound.end()};
}

std::size_t WidgetServer::runtime_link_count() const {
  std::shared_lock lock(links_mutex_);
  return runtime_links_.size();
}

LinkKey WidgetServer::derive_link_key(std::string_view code) const {
  return derive_link_envelope_key(options_.link_key_prefix, code);
}

// --- Timer, queues, pumps ---------------------------------------------------

asio::awaitable<void> flush_runtime_state_after_delay(std::shared_ptr<WidgetServer> server) {
  // Sleeps before taking the lock, so the store stays available to others during the delay.
  co_await server->clock().sleep_for(kUserRankRefreshDelay);
  StoreGuard guard = co_await server->lock_store();
  guard->run_user_rank_refresh();
}

void push_label_printer_record(const Sender<RelayEvent>& queue, Json record, std::optional<std::string> room) {
  // A full queue drops the new event instead of making the caller wait.
  if (queue.try_send(RelayEvent{std::move(record), std::move(room)}) == TrySend::full)
    ZLOG_WARN(kLogTarget, "label printer event queue full, frame dropped");
}

void queue_fountain_frame(const Sender<RelayEvent>& queue, std::optional<std::string> room, Json payload) {
  if (room) {
    // A blank room counts as no room, and " hall " becomes "hall".
    std::string_view trimmed = text::trim(*room);
    if (trimmed.empty())
      room.reset();
    else
      room = std::string(trimmed);
  }
  if (queue.try_send(RelayEvent{std::move(payload), std::move(room)}) == TrySend::full)
    ZLOG_DEBUG(kLogTarget, "fountain event queue full, frame dropped");
}

asio::awaitable<void> run_relay_event_pump(std::shared_ptr<WidgetServer> server, Receiver<RelayEvent> queue,
                                           RelayKind kind) {
  // The lock is taken only once an event has arrived and is let go after each one, so a waiting
  // pump doesn't block the store. The loop ends when recv yields nothing.
  while (auto event = co_await queue.recv()) {
    StoreGuard guard = co_await server->lock_store();
    guard->push_relay_event(kind, event->payload, event->room);
    guard->refresh_relay_flags();
  }
}

StartedWidgetServer start_widget_server(asio::any_io_executor executor, const Clock& clock,
                                        WidgetServerOptions options) {
  auto server = WidgetServer::create(executor, clock, std::move(options));
  auto [listener_tx, listener_rx] = channel<ListenerCommand>();
  auto [fountain_tx, fountain_rx] = bounded_channel<RelayEvent>(kFountainQueueCapacity);
  auto [printer_tx, printer_rx] = bounded_channel<RelayEvent>(kLabelPrinterQueueCapacity);
  spawn(executor, run_relay_event_pump(server, std::move(fountain_rx), RelayKind::fountain), "widget-fountain-pump");
  spawn(executor, run_relay_event_pump(server, std::move(printer_rx), RelayKind::label_printer),
        "widget-label-printer-pump");
  StartedWidgetServer started;
  started.handle = WidgetServerHandle{server, std::move(listener_tx), std::move(fountain_tx), std::move(printer_tx)};
  started.listener_commands = std::move(listener_rx);
  return started;
}

// --- LocalWidgetState -------------------------------------------------------

bool LocalWidgetState::set(WidgetServerHandle handle) {
  // The first handle stays: a later call returns false and changes nothing.
  std::lock_guard lock(mutex_);
  if (handle_) return false;
  handle_ = std::move(handle);
  return true;
}

std::optional<WidgetServerHandle> LocalWidgetState::handle() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

bool LocalWidgetState::ready() const {
  std::lock_guard lock(mutex_);
  return handle_.has_value();
}

}  // namespace zelto::widget
