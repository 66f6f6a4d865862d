/*
 * Runs the desktop shell on GTK and WebKitGTK: windows with one web view each, a URI scheme for
 * the embedded assets, a bridge between page and program, dialogs and the exit. GTK work belongs
 * to the thread that calls run; other threads reach it through a locked queue that an idle source
 * empties. Page messages are routed with their caller's origin, while answers and events go back
 * as scripts gathered per window. Closing the last window, an exit request or a close signal ends
 * the main loop, after which run takes everything down in a fixed order.
 */
#include "shell/gtk_shell.hpp"

#include "core/log/console.hpp"
#include "core/random.hpp"
#include "shell/opener.hpp"
#include "shell/shell_base.hpp"
#include "shell/single_instance.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace zelto::shell {

namespace {

// Without a GPU render node Mesa can only draw in software (llvmpipe), and
// drawing the page's composited layers there cost the web process several
// times what the page's own script and layout do (about half of its CPU
// under Xvfb); painting without compositing is then the cheaper way.
bool has_gpu_render_node() {
  // The error_code form makes a missing /dev/dri an empty range instead of an exception, so the
  // answer is then false. An entry such as renderD128 counts; card0 alone does not.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Development runs against a loopback vendor stand-in over HTTPS
// (ZELTO_DEV_API_BASE_URL on 127.0.0.1): the web view accepts the
// stand-in's certificate (ZELTO_DEV_CA_FILE) for that host alone.
void trust_dev_vendor_certificate(WebKitWebContext* context) {
  const std::string base = dev_api_base_url();
  const char* file = std::getenv("ZELTO_DEV_CA_FILE");
  // The colon that ends the prefix demands an explicit port, and it keeps a longer host name that
  // merely begins with the same digits from matching.
  if (base.rfind("https://127.0.0.1:", 0) != 0 || file == nullptr || *file == '\0') return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(file, &error);
  if (certificate == nullptr) {
    log::console_line(std::string("development certificate not loaded: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
  g_object_unref(certificate);
}

std::string random_key() { return random_hex_id(16); }

// A URL with a scheme passes unchanged; anything else is a path under the app's origin. "settings"
// and "//settings" both become kAppOrigin + "/settings", and an empty string becomes the root.
std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string path = url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kAppOrigin) + "/" + path;
}

// Only an absolute path is taken from the environment. An unset, empty or relative value gives the
// fallback, as the XDG rules for base directories ask.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : fallback;
}

class GtkShell;

// SIGTERM and SIGINT (the session logging out, `kill`, Ctrl-C) are the system
// asking the program to close. GLib turns them into main-loop callbacks, so no
// work runs in the raw signal handler. The watch is installed once and stays
// for the life of the process: a signal that comes while the exit runs, or
// after the loop has ended, is taken and dropped instead of ending the process
// half-way through its exit.
GtkShell* close_signal_target = nullptr;  // window thread only
// Declared ahead because its body calls into GtkShell, which is complete only further down.
gboolean on_close_signal(gpointer);
// The one set that hold_close_signals blocks and watch_close_signals unblocks. A signal added here
// also needs its handler in both of them, or it would be unblocked with nothing to take it.
sigset_t close_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// A close signal taken before the watch exists, by a thread that does not
// hold it (see hold_close_signals); 0 when none came.
volatile sig_atomic_t early_close_signal = 0;
// Stores one value and nothing else, which is about all that a signal handler may do. A later
// signal overwrites an earlier one: that a close was asked for is remembered, not how often.
extern "C" void note_early_close_signal(int signal) { early_close_signal = signal; }

void watch_close_signals() {
  // The static's initializer runs once per process, so a second shell does not add a second set of
  // watches; the unblocking below it runs on each call.
  static const bool installed = [] {
    g_unix_signal_add(SIGTERM, &on_close_signal, nullptr);
    g_unix_signal_add(SIGINT, &on_close_signal, nullptr);
    g_unix_signal_add(SIGHUP, &on_close_signal, nullptr);
    // GLib's handler is in place now: one that came before goes to it,
    // through this thread once it stops holding the signals below.
    if (const int early = early_close_signal) {
      early_close_signal = 0;
      raise(early);
    }
    return true;
  }();
  (void)installed;
  // Held since main began (hold_close_signals); the handler is ready now, so
  // a signal that came meanwhile is delivered here. The other threads keep
  // them held, so they all come to this one.
  const sigset_t set = close_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// One top-level window and its web view. The Window methods work from any thread: nearly all hop
// to the window thread through on_gtk, and url reads a copy under a lock of its own. The object
// can outlive its widget, because callers hold shared pointers; those methods then fail instead of
// touching GTK.
class GtkWin final : public Window {
 public:
  // The key is drawn once and stays the same across navigations, because build puts it into the
  // bridge script a single time. page_message compares it with the key in each incoming message.
  GtkWin(GtkShell& shell, WindowConfig config) : shell_(shell), config_(std::move(config)), key_(random_key()) {}

  const std::string& label() const override { return config_.label; }
  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status toggle_maximize() override;
  Result<bool> is_maximized() override;
  Status set_focus() override;
  Status set_title(const std::string& title) override;
  Status close() override;
  Status destroy() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalPosition> inner_position() override;
  Result<PhysicalSize> inner_size() override;
  Status set_outer_position(PhysicalPosition position) override;
  Result<bool> is_minimized() override;
  Result<double> scale_factor() override;
  Status request_attention(bool critical) override;
  Status navigate(const std::string& url) override;
  std::string url() const override;
  Status open_devtools() override;
  Status toggle_devtools() override;
  Status start_dragging() override;

  // Window thread only.
  void build(WebKitWebContext* context);
  // Does nothing once the view is gone. No callback is given, so neither the script's result nor
  // an error from it is reported.
  void evaluate(const std::string& script) {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }
  bool alive() const { return window_ != nullptr; }

 private:
  template <class F>
  auto on_gtk(F&& fn) -> decltype(fn());
  Status ensure_alive() const {
    if (!window_) return fail("window `" + config_.label + "` is gone");
    return {};
  }
  // GTK 3 measures in logical units, while the shell's interface speaks of physical pixels; this
  // factor converts between them. At scale 2 a logical width of 800 is 1600 physical pixels. A
  // window that is gone counts as 1.
  double scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  // Returning null refuses the new web view, so window.open and links that ask for a window of
  // their own open nothing.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  GtkShell& shell_;
  WindowConfig config_;
  std::string key_;
  // Neither pointer is a counted reference: GTK owns the top-level window, and the window owns the
  // view. on_destroy sets both to null together, so a test of one holds for the other once build
  // is done.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The last values reported to the handlers; on_configure compares against them to tell a move
  // from a resize.
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  // Guards uri_, which the window thread writes when a load commits and any thread may read
  // through url. It is mutable so that the const reader can lock it.
  mutable std::mutex uri_mutex_;
  std::string uri_;
  friend class GtkShell;
};

// Holds the windows, the task queue and the web context. mutex_ guards windows_; queue_mutex_
// guards queue_, pump_source_ and loop_ended_. The two are never held together, and no task or
// handler is called under either, so such code may freely call back into the shell. The remaining
// state that changes while the loop runs belongs to the window thread and has no lock.
class GtkShell final : public ShellBase {
 public:
  GtkShell() = default;

  Result<int> run(ShellConfig config, ShellHandlers handlers) override;

  // The shared pointer keeps the object valid for the caller even if the window is closed right
  // afterwards.
  std::shared_ptr<Window> get_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<Window>> windows() override {
    std::lock_guard lock(mutex_);
    // A copy, so that request_exit can destroy windows while walking it, although each destruction
    // erases its entry from windows_.
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& [label, w] : windows_) out.push_back(w);
    return out;
  }
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override {
    // The lambda may capture config by reference because call waits for it. The check and the
    // insertion take the lock separately, yet no equal label can slip in between: both run on the
    // window thread, the only one that adds windows.
    return call([&]() -> Result<std::shared_ptr<Window>> {
      {
        std::lock_guard lock(mutex_);
        if (windows_.count(config.label)) return fail("a window with label `" + config.label + "` already exists");
      }
      auto window = std::make_shared<GtkWin>(*this, config);
      {
        std::lock_guard lock(mutex_);
        // Registered before it is built, so that whatever GTK or WebKit calls back during build
        // already finds the window under its label.
        windows_[config.label] = window;
      }
      window->build(context_);
      return std::shared_ptr<Window>(window);
    });
  }

  // Once the loop has ended the task is dropped without notice; code that must know uses call,
  // which turns the refusal into a failure.
  void post(std::function<void()> fn) override { (void)enqueue(std::move(fn)); }
  // Until run stores the id it is the empty one, which no running thread has. A question asked
  // before that is therefore answered with false on every thread.
  bool on_window_thread() const override { return std::this_thread::get_id() == window_thread_.load(); }

  void request_exit(int code) override {
    // Posted even from the window thread, so the caller's own stack has unwound before any window
    // is destroyed.
    post([this, code] {
      // Set before the early return: a second request while the exit runs changes the code and
      // nothing else. After request_exit(0) and then request_exit(3), both served, run returns 3.
      exit_code_ = code;
      if (exiting_) return;
      // Set before the windows go, since window_destroyed would otherwise take the last of them
      // for a fresh reason to exit and announce it again.
      exiting_ = true;
      if (handlers_.run_event) handlers_.run_event(*this, RunEvent::exit_requested);
      for (const auto& w : windows()) (void)w->destroy();
      gtk_main_quit();
    });
  }

  Status open_url(const std::string& url) override { return launch_url(url); }
  MessageBoxAnswer message_box(const MessageBox& box) override;
  void show_file_dialog(FileDialogRequest request, FileDialogDone done) override;

  /// Runs fn on the window thread and waits for its result.
  template <class F>
  auto call(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    // On the window thread the function runs directly. Queueing it and waiting there would block
    // the very loop that has to run it.
    if (on_window_thread()) return fn();
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // fn is captured by reference, which holds because this frame stays in get until the task has
    // run. A task that enqueue accepts is run by the pump or by the last drain in run, so the wait
    // ends.
    if (!enqueue([promise, &fn] { promise->set_value(fn()); })) return R(fail("the window loop has ended"));
    return future.get();
  }

  // Window thread only.
  void window_event(GtkWin& window, WindowEvent event) {
    if (handlers_.window_event) handlers_.window_event(window, event);
  }
  void window_destroyed(GtkWin& window) {
    // Takes over the map's reference until this method returns. Without it the erase could free
    // the window while its own destroy callback is still using it.
    std::shared_ptr<GtkWin> keep;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(window.label());
      if (it != windows_.end()) {
        keep = it->second;
        windows_.erase(it);
      }
    }
    forget_listeners(window.label());
    window_event(window, WindowEvent::destroyed);
    // Asked only after the handler has run: a window it opens in answer to the destruction of the
    // last one keeps the program going.
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = windows_.empty();
    }
    // During request_exit the flag is already set, and that method quits the loop itself. This
    // branch serves the user closing the last window, and it leaves the exit code as it is, 0 by
    // default.
    if (last && !exiting_) {
      exiting_ = true;
      if (handlers_.run_event) handlers_.run_event(*this, RunEvent::exit_requested);
      gtk_main_quit();
    }
  }
  void page_message(GtkWin& window, const std::string& text) {
    auto message = parse_bridge_message(text);
    // Without the window's key the message did not come from its own bridge
    // (a frame inside the page, say): there is no caller to answer.
    if (!message.ok() || message->key != window.key_) return;
    // The caller's address is taken from the view and not from the message, so the origin and the
    // local flag derived from it do not rest on what the page says about itself.
    const char* uri = window.view_ ? webkit_web_view_get_uri(window.view_) : nullptr;
    Caller caller;
    caller.window_label = window.label();
    caller.url = uri ? uri : "";
    caller.origin = origin_of(caller.url);
    caller.local = caller.origin == kAppOrigin;
    // Weak, so that a request still waiting for its answer does not keep a closed window in
    // memory. The answer to such a window is dropped.
    std::weak_ptr<Window> target = get_window(window.label());
    const std::uint64_t id = message->id;
    Responder responder([this, target, id](bool ok, std::string body) {
      // The script text is built on whichever thread answers; only its delivery moves to the
      // window thread.
      post([this, target, script = settle_script(id, ok, body)]() mutable {
        // An answer does not wait, and the events sent before it go first.
        if (auto w = target.lock()) {
          gather_script(w->label(), std::move(script));
          evaluate_gathered();
        }
      });
    });
    route_message(std::move(*message), std::move(caller), std::move(responder));
  }
  /// The system asks the program to close: the main window is closed as the
  /// user closes it, and the exit follows from there. Windows still open once
  /// their close requests have been served do not hold the exit up. A second
  /// signal while this runs changes nothing.
  void close_on_signal() {
    if (exiting_ || closing_on_signal_) return;
    closing_on_signal_ = true;
    std::shared_ptr<GtkWin> main;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find("main");
      if (it != windows_.end()) main = it->second;
    }
    // This asks and does not destroy: the request passes through on_delete, where a window with
    // keep_open_on_close_request refuses it. The idle source below ends the program even then.
    if (main && main->alive()) gtk_window_close(GTK_WINDOW(main->window_));
    // Below the idle priority at which GTK delivers the close requests.
    signal_exit_source_ = g_idle_add_full(G_PRIORITY_LOW, &GtkShell::exit_after_signal, this, nullptr);
  }
  static gboolean exit_after_signal(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Returning G_SOURCE_REMOVE drops this source, so its id is cleared first; run would otherwise
    // try to remove a source that no longer exists.
    shell->signal_exit_source_ = 0;
    // If closing the main window emptied the map, window_destroyed has already begun the exit and
    // there is nothing left to ask for.
    if (!shell->exiting_) shell->request_exit(0);
    return G_SOURCE_REMOVE;
  }
  void page_loaded(const std::string& label) {
    // What was gathered for the document before this one is not for this one.
    gathered_.erase(label);
    forget_listeners(label);
  }
  void resized(const std::string& label, PhysicalSize size) { notify_resized(label, size); }
  void serve(WebKitURISchemeRequest* request);

 private:
  void deliver_script(const std::string& label, std::string script) override {
    post([this, label, script = std::move(script)]() mutable {
      gather_script(label, std::move(script));
      // The first script of a burst starts the timer and later ones join without moving it, so
      // none waits longer for it than kScriptGatherMs, however many follow.
      if (gather_source_ == 0) gather_source_ = g_timeout_add(kScriptGatherMs, &GtkShell::evaluate_gathered_later, this);
    });
  }

  // Window thread only. Each script is one statement that catches what its
  // listeners throw, so those of a burst run as one script in their order.
  void gather_script(const std::string& label, std::string script) {
    std::string& gathered = gathered_[label];
    if (gathered.empty()) {
      gathered = std::move(script);
    } else {
      gathered += '\n';
      gathered += script;
    }
  }
  void evaluate_gathered() {
    // An answer from page_message can come here before the timer has fired. The timer is then
    // cancelled, because its scripts leave with this batch.
    if (gather_source_ != 0) g_source_remove(gather_source_);
    gather_source_ = 0;
    // Moved out before evaluating, so a script gathered meanwhile starts a new batch and does not
    // alter the map being walked. The clear is needed because a moved-from map has no promised
    // content. Scripts for a label whose window is gone are dropped.
    auto scripts = std::move(gathered_);
    gathered_.clear();
    for (const auto& [label, script] : scripts)
      if (auto w = get_window(label)) static_cast<GtkWin&>(*w).evaluate(script);
  }
  static gboolean evaluate_gathered_later(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Cleared first, so that evaluate_gathered does not remove the source that is being dispatched
    // right now.
    shell->gather_source_ = 0;
    shell->evaluate_gathered();
    return G_SOURCE_REMOVE;
  }

  // False means that the loop has ended and fn will not run; true promises that it will. The pump
  // runs at the default priority, level with GTK's input events and ahead of redraws, so posted
  // work is not starved by painting.
  bool enqueue(std::function<void()> fn) {
    std::lock_guard lock(queue_mutex_);
    if (loop_ended_) return false;
    queue_.push_back(std::move(fn));
    // One pending pump is enough for all tasks queued before it runs.
    if (pump_source_ != 0) return true;
    // Scheduled under the lock, so that the loop's end finds every pump it
    // has to take back.
    pump_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::pump, this, nullptr);
    return true;
  }
  static gboolean pump(gpointer self) {
    static_cast<GtkShell*>(self)->drain_queue();
    return G_SOURCE_REMOVE;
  }
  void drain_queue() {
    // The tasks are swapped out and run without the lock, so they may post more themselves.
    // pump_source_ is reset in the same locked step, so such a post schedules a new pump instead
    // of relying on this one.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_mutex_);
      batch.swap(queue_);
      pump_source_ = 0;
    }
    for (auto& task : batch) task();
  }
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShell*>(self)->serve(request);
  }

  ShellConfig config_;
  WebKitWebContext* context_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkWin>> windows_;
  std::atomic<std::thread::id> window_thread_{};
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  // GLib never gives out 0 as a source id, so 0 stands for "nothing scheduled" here and in the
  // other source fields.
  guint pump_source_ = 0;
  // Goes to true once in run and is never reset, so one GtkShell object serves one run.
  bool loop_ended_ = false;
  // Window thread only: the scripts waiting for each window's next evaluation.
  std::map<std::string, std::string> gathered_;
  guint gather_source_ = 0;
  int exit_code_ = 0;
  bool exiting_ = false;
  bool closing_on_signal_ = false;
  guint signal_exit_source_ = 0;
  std::unique_ptr<SingleInstanceGuard> instance_;
};

}  // namespace

void hold_close_signals() {
  // Libraries start threads of their own before main (the JavaScript
  // engine's heap threads), and those hold nothing: a close signal that the
  // system hands to one of them would end the process the default way. Until
  // the watch takes over, such a signal is only noted. The handler comes
  // before the mask: once this thread holds the signals, nothing in the
  // process takes one in the default way any more.
  struct sigaction noted {};
  noted.sa_handler = &note_early_close_signal;
  sigemptyset(&noted.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &noted, nullptr);
  const sigset_t set = close_signals();
  // A new thread inherits the mask of the thread that creates it. This therefore has to run before
  // the program starts threads, so that they hold the signals as well.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

gboolean on_close_signal(gpointer) {
  // The target is null outside run's main loop, and the signal is then dropped. Returning
  // G_SOURCE_CONTINUE keeps the watch for the next one.
  if (close_signal_target) close_signal_target->close_on_signal();
  return G_SOURCE_CONTINUE;
}

// --- GtkWin ---

template <class F>
auto GtkWin::on_gtk(F&& fn) -> decltype(fn()) {
  // The test for a living window sits inside the lambda, on the window thread, because the window
  // may be destroyed between the call and its turn in the queue. fn can therefore use window_ and
  // view_ without a check of its own. Its return type must be one that a failure converts to.
  return shell_.call([&]() -> decltype(fn()) {
    if (!window_) return fail("window `" + config_.label + "` is gone");
    return fn();
  });
}

// Runs once, on the window thread. The user scripts, the message handler and the signals all have
// to be in place before the load near the end, or the first document would start without its
// bridge and its events would be missed.
void GtkWin::build(WebKitWebContext* context) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, config_.title.c_str());
  // A new window opens on the primary monitor (else the first), whose work
  // area may be smaller than the configured size.
  PhysicalSize work;
  GdkDisplay* display = gdk_display_get_default();
  // Wayland has no notion of a primary monitor, so GDK returns null there and the first monitor is
  // used.
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    work = {area.width, area.height};
  }
  const PhysicalSize opening = opening_size(config_, work);
  gtk_window_set_default_size(win, opening.width, opening.height);
  gtk_window_set_resizable(win, config_.resizable);
  gtk_window_set_decorated(win, config_.decorations);
  gtk_window_set_role(win, config_.label.c_str());
  // The hint covers both dimensions at once, so an unset one becomes 1: a minimum width of 400
  // alone gives 400 by 1.
  if (config_.min_width || config_.min_height) {
    GdkGeometry hints{};
    hints.min_width = config_.min_width.value_or(1);
    hints.min_height = config_.min_height.value_or(1);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!config_.focused) gtk_window_set_focus_on_map(win, FALSE);
  // A position counts only with both coordinates and then wins over centring. With x alone, the
  // window is centred if that is configured and is otherwise left to the window manager.
  if (config_.x && config_.y)
    gtk_window_move(win, *config_.x, *config_.y);
  else if (config_.center)
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge goes into the top frame alone, so frames inside the page do not receive the key
  // written in it. It is added before the other scripts, which are injected at the same moment and
  // may build on it.
  std::string bridge = bridge_script(config_.label, key_);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!config_.all_frames_script.empty()) {
    WebKitUserScript* every =
        webkit_user_script_new(config_.all_frames_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, every);
    webkit_user_script_unref(every);
  }
  if (!config_.initialization_script.empty()) {
    WebKitUserScript* init =
        webkit_user_script_new(config_.initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, init);
    webkit_user_script_unref(init);
  }
  // Connected before the channel is registered, the order WebKit recommends, so that no message
  // arrives without a listener.
  g_signal_connect(content, (std::string("script-message-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(&GtkWin::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kBridgeChannel);

  // The context and the content manager can be given only at construction, hence g_object_new with
  // properties instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  // The view holds its own reference to the manager; this releases the one from its creation.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // The inspector that open_devtools and toggle_devtools show is available only with this setting.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (config_.muted) webkit_web_view_set_is_muted(view_, TRUE);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWin::on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWin::on_create), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The callbacks carry a bare this pointer, so the object must stay alive until its widget is
  // destroyed; the entry in the shell's windows_ map provides for that.
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWin::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWin::on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWin::on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWin::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWin::on_focus_out), this);

  webkit_web_view_load_uri(view_, page_url(config_.url).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  // A window that starts hidden is still realized, because the position, size and monitor queries
  // need its GdkWindow and fail without one.
  if (config_.visible) gtk_widget_show(window_); else gtk_widget_realize(window_);
}

// The handlers hear of the request first, whatever the answer. FALSE lets GTK go on to destroy the
// window, which leads to on_destroy; TRUE stops it there.
gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  w->shell_.window_event(*w, WindowEvent::close_requested);
  // Only a window made to stay open refuses; the handlers never keep one.
  return w->config_.keep_open_on_close_request ? TRUE : FALSE;
}

void GtkWin::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  // Cleared before the shell is told, so a handler that calls this window during the destroyed
  // event gets a failure and does not touch a dying widget. Nothing may use w after
  // window_destroyed, which can release the last reference to it.
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->shell_.window_destroyed(*w);
}

gboolean GtkWin::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  double s = w->scale();
  // The event carries logical units: 800 by 600 at scale 2 is reported as 1600 by 1200.
  PhysicalSize size{static_cast<std::int32_t>(event->width * s), static_cast<std::int32_t>(event->height * s)};
  PhysicalPosition pos{static_cast<std::int32_t>(event->x * s), static_cast<std::int32_t>(event->y * s)};
  // GTK sends the same event for moves and resizes, and also when nothing changed. Comparing with
  // the stored values reports each change once, and storing before calling the handlers keeps a
  // nested event from reporting it again.
  if (!(size == w->last_size_)) {
    w->last_size_ = size;
    w->shell_.window_event(*w, WindowEvent::resized);
    w->shell_.resized(w->label(), size);
  }
  if (!(pos == w->last_position_)) {
    w->last_position_ = pos;
    w->shell_.window_event(*w, WindowEvent::moved);
  }
  return FALSE;
}

// Like the other event callbacks here it returns FALSE, so that GTK's own handling, which passes
// the keyboard focus on to the view, still runs.
gboolean GtkWin::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  w->shell_.window_event(*w, WindowEvent::focused);
  return FALSE;
}

gboolean GtkWin::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  w->shell_.window_event(*w, WindowEvent::blurred);
  return FALSE;
}

void GtkWin::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document starts without subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* w = static_cast<GtkWin*>(self);
    // At the commit the address is final; in the earlier load stages a redirect may still replace
    // it. Until then url keeps giving the previous document's address.
    const char* uri = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
    {
      std::lock_guard lock(w->uri_mutex_);
      w->uri_ = uri ? uri : "";
    }
    w->shell_.page_loaded(w->label());
  }
}

void GtkWin::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<GtkWin*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Script in the page may post any kind of value on the channel. Bridge messages are text, so
  // everything else is dropped unanswered.
  if (!value || !jsc_value_is_string(value)) return;
  // The text is a copy that must be released with g_free, whereas value belongs to result and must
  // not be released here.
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  w->shell_.page_message(*w, message);
}

Status GtkWin::show() {
  return on_gtk([&]() -> Status {
    gtk_widget_show(window_);
    return {};
  });
}
Status GtkWin::hide() {
  return on_gtk([&]() -> Status {
    gtk_widget_hide(window_);
    return {};
  });
}
// This only asks the window manager. is_minimized reads the state that the window system last
// reported, so it may lag behind the call.
Status GtkWin::minimize() {
  return on_gtk([&]() -> Status {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  });
}
Status GtkWin::unminimize() {
  return on_gtk([&]() -> Status {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}
Status GtkWin::toggle_maximize() {
  return on_gtk([&]() -> Status {
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
      gtk_window_unmaximize(GTK_WINDOW(window_));
    else
      gtk_window_maximize(GTK_WINDOW(window_));
    return {};
  });
}
Result<bool> GtkWin::is_maximized() {
  return on_gtk([&]() -> Result<bool> { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; });
}
Status GtkWin::set_focus() {
  return on_gtk([&]() -> Status {
    // Presenting does more than focus: GTK also shows a hidden window and restores a minimized
    // one.
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}
Status GtkWin::set_title(const std::string& title) {
  return on_gtk([&]() -> Status {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return {};
  });
}
// A request like the user's own, so on_delete decides and a window made to stay open stays.
// Success means that the request was made, not that the window is gone.
Status GtkWin::close() {
  return on_gtk([&]() -> Status {
    gtk_window_close(GTK_WINDOW(window_));
    return {};
  });
}
// Skips the delete event, so keep_open_on_close_request has no say. on_destroy has run by the time
// gtk_widget_destroy returns, and window_ is null from then on.
Status GtkWin::destroy() {
  return on_gtk([&]() -> Status {
    gtk_widget_destroy(window_);
    return {};
  });
}

Result<std::optional<Monitor>> GtkWin::current_monitor() {
  return on_gtk([&]() -> Result<std::optional<Monitor>> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return fail("window is not realised");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
    // Being on no known monitor is a valid, empty answer; only a window without a GdkWindow is a
    // failure.
    if (!monitor) return std::optional<Monitor>{};
    double s = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // Uses the scale of the monitor itself: a logical 1920 by 1080 at scale 2 is returned as 3840
    // by 2160, and the work area is converted the same way.
    auto px = [s](int v) { return static_cast<std::int32_t>(v * s); };
    return std::optional<Monitor>(Monitor{{px(area.x), px(area.y)},
                                          {px(area.width), px(area.height)},
                                          {px(work.x), px(work.y)},
                                          {px(work.width), px(work.height)},
                                          s});
  });
}
Result<PhysicalPosition> GtkWin::outer_position() {
  return on_gtk([&]() -> Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return fail("window is not realised");
    GdkRectangle frame;
    // The frame extents include the decorations drawn by the window manager, which inner_position
    // leaves out. With a title bar 30 pixels high at scale 1, an outer y of 100 goes with an inner
    // y of 130.
    gdk_window_get_frame_extents(gdk, &frame);
    double s = scale();
    return PhysicalPosition{static_cast<std::int32_t>(frame.x * s), static_cast<std::int32_t>(frame.y * s)};
  });
}
Result<PhysicalPosition> GtkWin::inner_position() {
  return on_gtk([&]() -> Result<PhysicalPosition> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return fail("window is not realised");
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    double s = scale();
    return PhysicalPosition{static_cast<std::int32_t>(x * s), static_cast<std::int32_t>(y * s)};
  });
}
Result<PhysicalSize> GtkWin::inner_size() {
  return on_gtk([&]() -> Result<PhysicalSize> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return fail("window is not realised");
    double s = scale();
    return PhysicalSize{static_cast<std::int32_t>(gdk_window_get_width(gdk) * s),
                        static_cast<std::int32_t>(gdk_window_get_height(gdk) * s)};
  });
}
Status GtkWin::set_outer_position(PhysicalPosition position) {
  return on_gtk([&]() -> Status {
    double s = scale();
    // The reverse of the conversion in outer_position, cut to whole logical units: at scale 2 a
    // physical x of 300 moves the window to 150, and 301 does so too.
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(position.x / s), static_cast<int>(position.y / s));
    return {};
  });
}
Result<bool> GtkWin::is_minimized() {
  return on_gtk([&]() -> Result<bool> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return fail("window is not realised");
    return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}
Result<double> GtkWin::scale_factor() {
  return on_gtk([&]() -> Result<double> { return scale(); });
}
Status GtkWin::request_attention(bool critical) {
  return on_gtk([&]() -> Status {
    // Only a critical request sets the hint; any other one takes a hint set earlier away.
    gtk_window_set_urgency_hint(GTK_WINDOW(window_), critical ? TRUE : FALSE);
    return {};
  });
}
// Resolves the address by the same rules as the first load, so a bare path stays within the app.
// It returns once the load has been asked for, and url changes only when that load commits.
Status GtkWin::navigate(const std::string& url) {
  return on_gtk([&]() -> Status {
    webkit_web_view_load_uri(view_, page_url(url).c_str());
    return {};
  });
}
// Answers from the stored copy without going to the window thread, so it does not wait for the
// loop. It is empty before the first commit and keeps the last address after the window is gone.
std::string GtkWin::url() const {
  std::lock_guard lock(uri_mutex_);
  return uri_;
}
Status GtkWin::open_devtools() {
  return on_gtk([&]() -> Status {
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    return {};
  });
}

Status GtkWin::toggle_devtools() {
  return on_gtk([&]() -> Status {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    // The inspector has a view of its own only while it is open, which makes this the test for
    // being open.
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    return {};
  });
}

// The page asks once its title bar has the button down; by then the press
// itself is gone, so the drag starts from where the pointer is now.
Status GtkWin::start_dragging() {
  return on_gtk([&]() -> Status {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag the window with");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is named outright and GDK_CURRENT_TIME stands in for a timestamp, since there is no
    // press event to take them from. The coordinates are relative to the root window, as both
    // calls expect.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

// --- GtkShell ---

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the callback that show_file_dialog put on the heap, so it is freed on every path
  // out of here.
  std::unique_ptr<FileDialogDone> done(static_cast<FileDialogDone*>(data));
  FileDialogAnswer answer;
  // Any other response, such as cancel or closing the dialog, leaves the answer empty, which the
  // receiver can tell from an accepted one.
  if (response == GTK_RESPONSE_ACCEPT) {
    answer.emplace();
    // Both the list and each name in it belong to the caller, hence the two kinds of release.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      answer->emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
  }
  // Drops the reference from gtk_file_chooser_native_new, which kept the dialog alive until now.
  // The names are already copied, so the callback needs nothing from the dialog.
  g_object_unref(dialog);
  (*done)(std::move(answer));
}

// Returns at once; done is called from the dialog's response. It uses GTK directly and does not
// hop threads as the GtkWin methods do, so it must be called on the window thread.
void GtkShell::show_file_dialog(FileDialogRequest request, FileDialogDone done) {
  namespace fs = std::filesystem;
  GtkWindow* parent = nullptr;
  // An unknown label or a window already gone is no error: the dialog then opens without a parent.
  if (auto w = get_window(request.window_label); w && static_cast<GtkWin&>(*w).window_)
    parent = GTK_WINDOW(static_cast<GtkWin&>(*w).window_);
  const bool save = request.kind == FileDialogRequest::Kind::save;
  // Saving takes precedence, so the directory flag matters only when opening.
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // Each option fits one direction only: the overwrite question belongs to saving, and choosing
  // several files belongs to opening.
  if (save)
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  else
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const auto& filter : request.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Extensions are given without a dot: "png" becomes the pattern "*.png".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, f);
  }
  if (!request.default_path.empty()) {
    const fs::path path(request.default_path);
    std::error_code ec;
    // When opening, an existing folder is entered. Otherwise the path is split: saving to
    // /tmp/a/report.pdf opens /tmp/a with report.pdf as the suggested name, and a bare report.pdf
    // sets only the name. The error_code turns a path that cannot be examined into "not a folder"
    // instead of an exception.
    if (!save && fs::is_directory(path, ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.is_absolute() && path.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  // The callback moves to the heap because it must outlive this call; the response handler takes
  // ownership of it.
  g_signal_connect(native, "response", G_CALLBACK(&on_file_dialog_response), new FileDialogDone(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  // Without configured assets every request ends in the 404 below. A null path is treated as the
  // root.
  if (config_.assets) asset = serve_asset(*config_.assets, path ? path : "/", config_.content_security_policy);
  if (!asset) {
    // An answer rather than a load error, so that the page sees a 404.
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    return;
  }
  // Taken before the move, which leaves the asset's body without its content.
  const auto length = static_cast<gint64>(asset->body.size());
  // The stream is read after this method has returned, so the body moves to the heap. GBytes
  // points into it without copying, and the lambda deletes it when the last reference to the bytes
  // goes.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
  // Names the app's own origin and no wildcard, so pages of other origins cannot read the asset
  // through a cross-origin fetch.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

Result<int> GtkShell::run(ShellConfig config, ShellHandlers handlers) {
  config_ = std::move(config);
  handlers_ = std::move(handlers);
  access_ = config_.access;
  // Stored before anything can post or call, since on_window_thread decides by it whether work
  // runs directly or is queued.
  window_thread_ = std::this_thread::get_id();

  // A second start hands over before anything else starts.
  if (config_.single_instance) {
    auto folder = runtime_folder(config_.identifier);
    if (!folder.ok()) return fail("single instance: " + folder.error());
    SecondStart self{config_.args, config_.cwd};
    auto claim = claim_single_instance(*folder, config_.identifier, self, [this](SecondStart start) {
      // Goes through post so that the handler runs on the window thread, whichever thread brings
      // the hand-over.
      post([this, start = std::move(start)] {
        if (handlers_.second_instance) handlers_.second_instance(*this, start);
      });
    });
    if (!claim.ok()) {
      log::console_line("single instance: " + claim.error());
      // Another instance holds the lock but did not take the hand-over.
      return 0;
    }
    // The running instance has taken this start, so the process ends successfully without having
    // initialized GTK.
    if (claim->handed_over) return 0;
    instance_ = std::move(claim->guard);
  }

  // The windows' class (X11) and application id (Wayland) are the program's
  // identifier, the name of its desktop entry, so that the desktop shows
  // them under the entry's name and icon. GTK's start sets the class to the
  // name with a capital first letter, so the class is set after it.
  if (!config_.identifier.empty()) g_set_prgname(config_.identifier.c_str());
  // The checking form returns false without a display, where plain gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK (no display available)");
  if (!config_.identifier.empty()) gdk_set_program_class(config_.identifier.c_str());

  const std::string home = env_or("HOME", "/tmp");
  // With XDG_DATA_HOME unset, HOME at /home/user and the identifier "app", this gives
  // /home/user/.local/share/app/webview. The cache path is formed the same way.
  const std::string data = env_or("XDG_DATA_HOME", home + "/.local/share") + "/" + config_.identifier + "/webview";
  const std::string cache = env_or("XDG_CACHE_HOME", home + "/.cache") + "/" + config_.identifier + "/webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(context_, kAppScheme, &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Marked as secure, the scheme's resources do not count as mixed content; marked as
  // CORS-enabled, they can be fetched by script under the header that serve adds.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  trust_dev_vendor_certificate(context_);

  // Queued so that the window, the setup and the ready event come inside the running loop, where a
  // quit has something to end. A main window that fails is only logged, and setup still runs; an
  // empty label means that no main window is wanted.
  post([this] {
    if (!config_.main_window.label.empty()) {
      auto main = create_window(config_.main_window);
      if (!main.ok()) log::console_line("failed to create the main window: " + main.error());
    }
    if (handlers_.setup) handlers_.setup(*this);
    if (handlers_.run_event) handlers_.run_event(*this, RunEvent::ready);
  });

  // Set before the watch unblocks the signals, so that one held since the start finds a shell to
  // close.
  close_signal_target = this;
  watch_close_signals();
  gtk_main();
  close_signal_target = nullptr;
  // The low-priority exit may still be waiting if the loop ended another way; left alone, it would
  // fire on this shell in a later loop.
  if (signal_exit_source_) g_source_remove(signal_exit_source_);
  signal_exit_source_ = 0;

  // The queue is still open at this point, so tasks that the exit handler posts are run by the
  // last drain below.
  if (handlers_.run_event) handlers_.run_event(*this, RunEvent::exit);
  {
    std::lock_guard lock(queue_mutex_);
    loop_ended_ = true;
    // A pump still pending would outlive this shell in GTK's own loop and run
    // on it in the next one.
    if (pump_source_ != 0) g_source_remove(pump_source_);
    pump_source_ = 0;
  }
  // Calls that were waiting for the loop get their (failing) answers.
  drain_queue();
  // A gathering those calls started would outlive it too.
  if (gather_source_) g_source_remove(gather_source_);
  gather_source_ = 0;
  gathered_.clear();
  // Comes after the drain: a thread waiting in call has its answer by then, and a new call fails
  // at once, so no thread being stopped is left waiting for the loop.
  stop_plugins();
  {
    std::lock_guard lock(mutex_);
    windows_.clear();
  }
  // Given up only after the plugins have stopped and the windows are released, so that a new start
  // does not become the first instance beside them.
  instance_.reset();
  g_object_unref(context_);
  context_ = nullptr;
  return exit_code_;
}

MessageBoxAnswer run_dialog(GtkWindow* parent, const MessageBox& box) {
  GtkMessageType type = box.icon == MessageBoxIcon::warning ? GTK_MESSAGE_WARNING
                        : box.icon == MessageBoxIcon::error ? GTK_MESSAGE_ERROR
                                                            : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = box.buttons == MessageBoxButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
  // The body is passed as an argument to "%s", because GTK reads this parameter as a printf format
  // and a percent sign in the text would be taken for a directive.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", box.body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Runs a main loop of its own until the user answers, so posted tasks and window events go on
  // being served underneath.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The dialog leaves the screen only when the pending events are handled. The loop after this
  // sees to that even where no main loop follows, as in show_standalone_message_box.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  // Closing the box or pressing Escape gives a response other than OK and so counts as cancel,
  // even when OK is the only button.
  return response == GTK_RESPONSE_OK ? MessageBoxAnswer::ok : MessageBoxAnswer::cancel;
}

MessageBoxAnswer GtkShell::message_box(const MessageBox& box) {
  // Refuses at once on other threads instead of queueing, so a caller there has to reach the
  // window thread first, through call for instance.
  if (!on_window_thread()) return MessageBoxAnswer::failed;
  return run_dialog(nullptr, box);
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<GtkShell>(); }

WebRuntimeQuery query_web_runtime() {
  WebRuntimeQuery query;
  // These functions report the library loaded at run time, not the headers this was compiled with.
  // The parts are joined as in "2.44.1".
  const unsigned major = webkit_get_major_version();
  if (major == 0) {
    query.failed = true;
    return query;
  }
  query.version = std::to_string(major) + "." + std::to_string(webkit_get_minor_version()) + "." +
                  std::to_string(webkit_get_micro_version());
  return query;
}

MessageBoxAnswer show_standalone_message_box(const MessageBox& box) {
  // Initializes GTK itself, so it works without a shell having run; further initialization does no
  // harm. Without a display the answer is failed.
  if (!gtk_init_check(nullptr, nullptr)) return MessageBoxAnswer::failed;
  return run_dialog(nullptr, box);
}

}  // namespace zelto::shell
