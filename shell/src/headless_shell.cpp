/*
 * Runs the shell without a window system: a task queue stands in for the native loop, and window
 * calls, events, opened URLs and dialogs are recorded or handed to sinks and hooks. run() takes
 * the tasks in order on the window thread; start() gives run() its own thread and join() collects
 * the exit code. Commands enter through the invoke functions as queued tasks and answer through a
 * future. Closing the last window or calling request_exit() sets quit_, which ends the loop once
 * the queue is empty. mutex_ guards the state shared between threads.
 */
#include "shell/headless_shell.hpp"

#include "shell/opener.hpp"

#include <nlohmann/json.hpp>

namespace zelto::shell {

using nlohmann::json;

// A failed answer and a body that does not parse both give null, just like a body holding the JSON
// text null; look at ok and body to tell them apart. The false argument makes a parse error a
// discarded value instead of an exception.
json HeadlessShell::Answer::json() const {
  if (!ok) return nullptr;
  auto value = json::parse(body, nullptr, false);
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

HeadlessShell::HeadlessShell() : finished_future_(finished_.get_future().share()) {}

// The exit is queued, so tasks already waiting run first. If the loop has already quit, post()
// drops the request and the join just waits for the thread to end.
HeadlessShell::~HeadlessShell() {
  if (runner_.joinable()) {
    request_exit(0);
    runner_.join();
  }
}

// Runs the loop on the calling thread and returns the exit code when it ends. setup_done_ is a
// promise and takes one value, so a shell object can run only once.
Result<int> HeadlessShell::run(ShellConfig config, ShellHandlers handlers) {
  {
    // Recorded before any handler runs, so that a setup handler calling run_on_window_thread()
    // gets a direct call instead of waiting for a loop that has not begun.
    std::lock_guard lock(mutex_);
    window_thread_ = std::this_thread::get_id();
  }
  handlers_ = std::move(handlers);
  // Copied out first, because the next line moves config away.
  access_ = config.access;
  config_ = std::move(config);
  // An empty label means no main window. The window is made before the setup handler runs, so that
  // handler can already look it up.
  if (!config_.main_window.label.empty()) (void)create_window(config_.main_window);
  if (handlers_.setup) handlers_.setup(*this);
  if (handlers_.run_event) handlers_.run_event(*this, RunEvent::ready);
  // Releases start(). Tasks posted before this point stay in the queue until the loop below takes
  // them.
  setup_done_.set_value();

  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      // quit_ alone does not end the loop; only an empty queue does. If two tasks are waiting when
      // quit_ is set, both still run, and since post() takes no more by then, the queue can only
      // shrink.
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called without the lock, because tasks post further tasks, look up windows and take mutex_
    // themselves.
    task();
  }
  if (handlers_.run_event) handlers_.run_event(*this, RunEvent::exit);
  stop_plugins();
  std::lock_guard lock(mutex_);
  queue_.clear();
  return exit_code_;
}

// Blocks until run() has finished setup and the ready event on the new thread, so the main window
// can be used as soon as this returns.
void HeadlessShell::start(ShellConfig config, ShellHandlers handlers) {
  started_ = true;
  auto done = setup_done_.get_future();
  runner_ = std::thread([this, config = std::move(config), handlers = std::move(handlers)]() mutable {
    finished_.set_value(run(std::move(config), std::move(handlers)));
  });
  done.wait();
}

// Needs start() first, since the thread made there is what sets the result. The future is shared,
// so a repeated call returns the same result.
Result<int> HeadlessShell::join() {
  auto result = finished_future_.get();
  if (runner_.joinable()) runner_.join();
  return result;
}

// Once quit_ is set a task is dropped without running. For a command this destroys the last
// Responder, whose State then answers with a failure, so the caller's future still becomes ready.
void HeadlessShell::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (quit_) return;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

void HeadlessShell::deliver(std::function<void()> fn) { post(std::move(fn)); }

bool HeadlessShell::on_window_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == window_thread_;
}

void HeadlessShell::run_on_window_thread(const std::function<void()>& fn) {
  // Already on the window thread, a queued task could not run while this call waits for it, so fn
  // is called directly.
  if (on_window_thread()) return fn();
  std::promise<void> done;
  auto future = done.get_future();
  post([&] {
    fn();
    done.set_value();
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return;
  future.get();
}

// Posts a marker behind the tasks already queued. The loop takes tasks in order, so once the
// marker runs, the earlier ones have finished.
void HeadlessShell::drain() {
  std::promise<void> done;
  auto future = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (quit_) return;
  }
  post([&] { done.set_value(); });
  future.wait_for(std::chrono::seconds(10));
}

std::shared_ptr<Window> HeadlessShell::get_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<HeadlessWindow> HeadlessShell::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> HeadlessShell::windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

// The check and the insert share one lock, so two callers cannot both claim a label. A duplicate
// is refused and the existing window stays; close_window() erases the label, after which it can be
// used again.
Result<std::shared_ptr<Window>> HeadlessShell::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (windows_.count(config.label)) return fail("a window with label `" + config.label + "` already exists");
  auto window = std::make_shared<HeadlessWindow>(*this, config);
  windows_[config.label] = window;
  return std::shared_ptr<Window>(window);
}

// With a sink set the event goes there and is not recorded; without one it is kept for emitted(),
// the empty label marking an event not aimed at one window. The base class gets it either way. The
// sink is copied under the lock and called after it is released, so it may call back into the
// shell.
Status HeadlessShell::emit(const std::string& event, const json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    if (event_sink_) {
      sink = event_sink_;
    } else {
      emitted_.push_back({"", event, payload});
    }
  }
  if (sink) sink("", event, payload);
  return ShellBase::emit(event, payload);
}

Status HeadlessShell::emit_json_text(const std::string& event, const std::string& payload_json) {
  JsonPieces row;
  row.text() = payload_json;
  row.finish();
  return emit_json_pieces(event, row);
}

// The text sink counts only while event_sink_ is set too; it then takes precedence and spares
// parsing the payload. With a text sink alone the event is still recorded. Text that is not valid
// JSON is recorded or passed on as a discarded value rather than throwing.
Status HeadlessShell::emit_json_pieces(const std::string& event, const JsonPieces& payload) {
  EventSink sink;
  EventTextSink text_sink;
  {
    std::lock_guard lock(mutex_);
    if (event_sink_) {
      sink = event_sink_;
      text_sink = event_text_sink_;
    } else {
      emitted_.push_back({"", event, json::parse(payload.joined(), nullptr, false)});
    }
  }
  if (text_sink)
    text_sink(event, payload);
  else if (sink)
    sink("", event, json::parse(payload.joined(), nullptr, false));
  return ShellBase::emit_json_pieces(event, payload);
}

Status HeadlessShell::emit_to(const std::string& label, const std::string& event, const json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(mutex_);
    if (event_sink_) {
      sink = event_sink_;
    } else {
      emitted_.push_back({label, event, payload});
    }
  }
  if (sink) sink(label, event, payload);
  return ShellBase::emit_to(label, event, payload);
}

// The page sink gets the script in either case, but it is kept for page_scripts() only while no
// event sink is set.
void HeadlessShell::deliver_script(const std::string& label, std::string script) {
  PageSink sink;
  {
    std::lock_guard lock(mutex_);
    sink = page_sink_;
    if (!event_sink_) page_scripts_[label].push_back(script);
  }
  if (sink) sink(label, script);
}

void HeadlessShell::set_page_sink(PageSink sink) {
  std::lock_guard lock(mutex_);
  page_sink_ = std::move(sink);
}

std::vector<std::string> HeadlessShell::page_scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = page_scripts_.find(label);
  return it == page_scripts_.end() ? std::vector<std::string>{} : it->second;
}

// The first request to run does the closing; a later one only replaces the code. With
// request_exit(3) and request_exit(5) both queued, the first sets quit_, the second still runs
// because the queue is not empty, and run() returns 5.
void HeadlessShell::request_exit(int code) {
  post([this, code] {
    {
      std::lock_guard lock(mutex_);
      exit_code_ = code;
      if (exiting_) return;
      exiting_ = true;
    }
    if (handlers_.run_event) handlers_.run_event(*this, RunEvent::exit_requested);
    // windows() returns a copy, so close_window() can erase from windows_ during this walk.
    // exiting_ is already set, so the last window going does not raise exit_requested a second
    // time.
    for (const auto& w : windows()) close_window(w->label(), false);
    std::lock_guard lock(mutex_);
    quit_ = true;
    cv_.notify_all();
  });
}

// The callers here reach this from queued tasks, so the window handlers run on the window thread.
// An unknown label or a window already gone is ignored, which makes a second queued close
// harmless.
void HeadlessShell::close_window(const std::string& label, bool with_request) {
  auto window = this->window(label);
  if (!window || window->gone()) return;
  if (with_request && handlers_.window_event) handlers_.window_event(*window, WindowEvent::close_requested);
  // A requested close may stop here: with keep_open_on_close_request set, user_close() raises
  // close_requested and the window stays. destroy() and request_exit() pass false, so they skip
  // the event and cannot be held back.
  if (with_request && window->config_.keep_open_on_close_request) return;
  {
    std::lock_guard lock(window->mutex_);
    // Set before the label is freed, so anyone still holding the shared pointer gets errors from
    // it by the time a new window can take that label. The local pointer keeps the window alive
    // for the destroyed event below.
    window->gone_ = true;
  }
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  forget_listeners(label);
  if (handlers_.window_event) handlers_.window_event(*window, WindowEvent::destroyed);
  after_window_gone();
}

// Ends the loop when no window is left, unless an exit is already under way. exit_code_ is left as
// it was. Tasks that the exit_requested handler posts still run, because quit_ is set only after
// it returns.
void HeadlessShell::after_window_gone() {
  {
    std::lock_guard lock(mutex_);
    if (!windows_.empty() || exiting_) return;
    exiting_ = true;
  }
  // The last window went: the loop ends after the exit events.
  if (handlers_.run_event) handlers_.run_event(*this, RunEvent::exit_requested);
  std::lock_guard lock(mutex_);
  quit_ = true;
  cv_.notify_all();
}

void HeadlessShell::user_close(const std::string& label) {
  post([this, label] { close_window(label, true); });
}

std::future<HeadlessShell::Answer> HeadlessShell::invoke(const std::string& label, const std::string& origin,
                                                         const std::string& command, InvokeBody body) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.command = command;
  inv.body = std::move(body);
  inv.caller = Caller{label, origin, origin + "/index.html", origin == kAppOrigin};
  // A promise throws when set twice; Responder lets only the first answer through to this sink, so
  // a command that answers again does no harm.
  inv.responder = Responder([promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
  post([this, inv = std::move(inv)]() mutable { route(std::move(inv)); });
  return future;
}

std::future<HeadlessShell::Answer> HeadlessShell::invoke_as(Caller caller, const std::string& command,
                                                            InvokeBody body, InvokeHeaders headers) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.command = command;
  inv.body = std::move(body);
  inv.headers = std::move(headers);
  inv.caller = std::move(caller);
  inv.responder = Responder([promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
  post([this, inv = std::move(inv)]() mutable { route(std::move(inv)); });
  return future;
}

std::future<HeadlessShell::Answer> HeadlessShell::invoke_message(Caller caller, BridgeMessage message) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Responder responder([promise](bool ok, std::string text) { promise->set_value(Answer{ok, std::move(text)}); });
  post([this, caller = std::move(caller), message = std::move(message), responder = std::move(responder)]() mutable {
    route_message(std::move(message), std::move(caller), std::move(responder));
  });
  return future;
}

// Text that does not parse as a bridge message is answered with the parse error at once and never
// reaches the queue.
HeadlessShell::Answer HeadlessShell::call_message(const std::string& label, std::string_view text, std::string origin,
                                                  std::chrono::milliseconds limit) {
  auto message = parse_bridge_message(text);
  if (!message.ok()) return Answer{false, message.error()};
  Caller caller{label, origin, origin + "/index.html", origin == kAppOrigin};
  auto future = invoke_message(std::move(caller), std::move(*message));
  if (future.wait_for(limit) != std::future_status::ready) return Answer{false, "no answer in time"};
  return future.get();
}

// Waits for an answer that comes by way of the loop, so call it from a thread other than the
// window thread. Running out of time does not cancel the command; it may still run later, and its
// answer is then discarded.
HeadlessShell::Answer HeadlessShell::call(const std::string& label, const std::string& command, InvokeBody body,
                                          std::string origin, std::chrono::milliseconds limit) {
  auto future = invoke(label, origin, command, std::move(body));
  if (future.wait_for(limit) != std::future_status::ready) return Answer{false, "no answer in time"};
  return future.get();
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

void HeadlessShell::set_event_sink(EventSink sink) {
  std::lock_guard lock(mutex_);
  event_sink_ = std::move(sink);
}

void HeadlessShell::set_event_text_sink(EventTextSink sink) {
  std::lock_guard lock(mutex_);
  event_text_sink_ = std::move(sink);
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<MessageBox> HeadlessShell::message_boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

void HeadlessShell::set_message_box_answer(MessageBoxAnswer answer) {
  std::lock_guard lock(mutex_);
  box_answer_ = answer;
}

// Records the URL instead of launching anything. A refused URL is not recorded.
Status HeadlessShell::open_url(const std::string& url) {
  if (!is_link_url(url)) return fail("not a link URL: " + url);
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

// Returns the preset answer at once, so nothing waits for a user.
MessageBoxAnswer HeadlessShell::message_box(const MessageBox& box) {
  std::lock_guard lock(mutex_);
  boxes_.push_back(box);
  return box_answer_;
}

// done is called before this returns, on the calling thread, with the hook's choice or with
// nullopt when no hook is set. The hook runs outside the lock and may use the shell.
void HeadlessShell::show_file_dialog(FileDialogRequest request, FileDialogDone done) {
  FileDialogHook hook;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(request);
    hook = dialog_hook_;
  }
  done(hook ? hook(request) : std::nullopt);
}

void HeadlessShell::set_file_dialog_hook(FileDialogHook hook) {
  std::lock_guard lock(mutex_);
  dialog_hook_ = std::move(hook);
}

std::vector<FileDialogRequest> HeadlessShell::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

// --- HeadlessWindow ---

HeadlessWindow::HeadlessWindow(HeadlessShell& shell, WindowConfig config) : shell_(shell), config_(std::move(config)) {
  state_.visible = config_.visible;
  state_.title = config_.title;
  // A coordinate missing from the config becomes 0, so x = 40 without y gives (40, 0).
  state_.outer = {config_.x.value_or(0), config_.y.value_or(0)};
  state_.inner = {config_.width, config_.height};
}

// The caller must hold mutex_. Setting query_error through set_state() makes the queries that use
// this check fail while the window still exists; record() and is_maximized() look only at gone_.
Status HeadlessWindow::query_status() const {
  if (gone_) return fail("window `" + config_.label + "` is gone");
  if (state_.query_error) return fail(*state_.query_error);
  return {};
}

// Logs the call and refuses it once the window is gone. It takes mutex_ itself, so the setters
// call it first and lock afterwards to change the state.
Status HeadlessWindow::record(const char* call) {
  std::lock_guard lock(mutex_);
  if (gone_) return fail("window `" + config_.label + "` is gone");
  state_.calls.emplace_back(call);
  return {};
}

Status HeadlessWindow::show() {
  auto s = record("show");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.visible = true;
  }
  return s;
}
Status HeadlessWindow::hide() {
  auto s = record("hide");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.visible = false;
  }
  return s;
}
Status HeadlessWindow::minimize() {
  auto s = record("minimize");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.minimized = true;
  }
  return s;
}
Status HeadlessWindow::unminimize() {
  auto s = record("unminimize");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.minimized = false;
  }
  return s;
}
Status HeadlessWindow::toggle_maximize() {
  auto s = record("toggle_maximize");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.maximized = !state_.maximized;
  }
  return s;
}
Result<bool> HeadlessWindow::is_maximized() {
  std::lock_guard lock(mutex_);
  if (gone_) return fail("window `" + config_.label + "` is gone");
  return state_.maximized;
}
Status HeadlessWindow::set_focus() {
  auto s = record("set_focus");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.focused = true;
  }
  return s;
}
Status HeadlessWindow::set_title(const std::string& title) {
  auto s = record("set_title");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.title = title;
  }
  return s;
}
// Only queues the close; success means the call was recorded, not that the window has gone. The
// close handler may still keep it open.
Status HeadlessWindow::close() {
  auto s = record("close");
  if (s.ok()) shell_.post([this, label = config_.label] { shell_.close_window(label, true); });
  return s;
}
Status HeadlessWindow::destroy() {
  auto s = record("destroy");
  if (s.ok()) shell_.post([this, label = config_.label] { shell_.close_window(label, false); });
  return s;
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  std::lock_guard lock(mutex_);
  if (auto s = query_status(); !s.ok()) return fail(s.error());
  return state_.monitor;
}
Result<PhysicalPosition> HeadlessWindow::outer_position() {
  std::lock_guard lock(mutex_);
  if (auto s = query_status(); !s.ok()) return fail(s.error());
  return state_.outer;
}
Result<PhysicalPosition> HeadlessWindow::inner_position() {
  std::lock_guard lock(mutex_);
  if (auto s = query_status(); !s.ok()) return fail(s.error());
  // The content area starts at the frame offset from the outer corner: outer (100, 50) with offset
  // (8, 30) gives (108, 80).
  return PhysicalPosition{state_.outer.x + state_.frame_offset.x, state_.outer.y + state_.frame_offset.y};
}
Result<PhysicalSize> HeadlessWindow::inner_size() {
  std::lock_guard lock(mutex_);
  if (auto s = query_status(); !s.ok()) return fail(s.error());
  return state_.inner;
}
Status HeadlessWindow::set_outer_position(PhysicalPosition position) {
  auto s = record("set_outer_position");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.outer = position;
  }
  return s;
}
Result<bool> HeadlessWindow::is_minimized() {
  std::lock_guard lock(mutex_);
  if (auto s = query_status(); !s.ok()) return fail(s.error());
  return state_.minimized;
}
Result<double> HeadlessWindow::scale_factor() {
  std::lock_guard lock(mutex_);
  if (auto s = query_status(); !s.ok()) return fail(s.error());
  return state_.scale_factor;
}
Status HeadlessWindow::request_attention(bool critical) {
  return record(critical ? "request_attention:critical" : "request_attention:none");
}
Status HeadlessWindow::navigate(const std::string& url) {
  auto s = record("navigate");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.navigated = url;
  }
  return s;
}
std::string HeadlessWindow::url() const {
  {
    std::lock_guard lock(mutex_);
    if (!state_.navigated.empty()) return state_.navigated;
  }
  std::string url = config_.url;
  // A configured address without a scheme is a path inside the app, so index.html becomes
  // kAppOrigin followed by /index.html. An address containing a scheme separator is returned
  // unchanged.
  if (url.find("://") == std::string::npos) url = std::string(kAppOrigin) + "/" + url;
  return url;
}
Status HeadlessWindow::toggle_devtools() {
  auto s = record("toggle_devtools");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.devtools = !state_.devtools;
  }
  return s;
}

Status HeadlessWindow::start_dragging() { return record("start_dragging"); }

Status HeadlessWindow::open_devtools() {
  auto s = record("open_devtools");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    state_.devtools = true;
  }
  return s;
}

HeadlessWindow::State HeadlessWindow::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
// Replaces everything, including the recorded calls; start from a copy taken with state() to keep
// them. gone_ lives outside State, so this cannot bring a closed window back.
void HeadlessWindow::set_state(const State& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}
bool HeadlessWindow::gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

}  // namespace zelto::shell
