#pragma once
// A shell without windows on screen, for tests: the same interface as the
// desktop shell, a window thread of its own, windows that only hold their
// state, a record of every event the application emitted, and calls into
// the application as a given window label and page origin.

#include "shell/shell_base.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelto::shell {

class HeadlessWindow;

class HeadlessShell final : public ShellBase {
 public:
  /// An event as the application emitted it; `target` is empty for emit().
  struct Emitted {
    std::string target;
    std::string event;
    nlohmann::json payload;
  };
  /// Receives an event as it is emitted: target, event name, payload.
  using EventSink = std::function<void(const std::string&, const std::string&, const nlohmann::json&)>;
  /// The answer of a call: ok with JSON text, or the error text.
  struct Answer {
    bool ok = false;
    std::string body;
    /// The body as JSON (ok answers only; null otherwise).
    nlohmann::json json() const;
  };

  HeadlessShell();
  ~HeadlessShell() override;

  // --- Shell / AppHandle ---
  Result<int> run(ShellConfig config, ShellHandlers handlers) override;
  std::shared_ptr<Window> get_window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  /// Records the event, then delivers it like the desktop shell.
  Status emit(const std::string& event, const nlohmann::json& payload) override;
  /// Records the payload read back from the text, then delivers the text.
  Status emit_json_text(const std::string& event, const std::string& payload_json) override;
  /// The same with the text as a row of blocks.
  Status emit_json_pieces(const std::string& event, const JsonPieces& payload) override;
  Status emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
  void post(std::function<void()> fn) override;
  bool on_window_thread() const override;
  void request_exit(int code) override;
  Status open_url(const std::string& url) override;
  MessageBoxAnswer message_box(const MessageBox& box) override;
  /// Records the request and answers it from the dialog hook.
  void show_file_dialog(FileDialogRequest request, FileDialogDone done) override;

  // --- test controls ---
  /// Runs run() on a thread of its own and returns once set-up is done.
  void start(ShellConfig config, ShellHandlers handlers);
  /// Waits for the loop to end and answers its exit code.
  Result<int> join();
  /// Invokes a command as the page of `label` at `origin` would; local when
  /// the origin is the application's own.
  std::future<Answer> invoke(const std::string& label, const std::string& origin, const std::string& command,
                             InvokeBody body = nlohmann::json::object());
  /// invoke() as a given caller (any page URL) with request headers.
  std::future<Answer> invoke_as(Caller caller, const std::string& command, InvokeBody body,
                                InvokeHeaders headers = {});
  /// A call as the page bridge delivers it: already read by
  /// parse_bridge_message, refused when the reading said so.
  std::future<Answer> invoke_message(Caller caller, BridgeMessage message);
  /// Reads `text` as the page of `label` at `origin` would send it and
  /// waits for the answer (a message that does not read answers its error).
  Answer call_message(const std::string& label, std::string_view text, std::string origin = kAppOrigin,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// invoke() and wait (at most `limit`); an error answer on time-out.
  Answer call(const std::string& label, const std::string& command, InvokeBody body = nlohmann::json::object(),
              std::string origin = kAppOrigin, std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// Closes a window as its user would: close request, then destruction
  /// (unless the window was made to stay open).
  void user_close(const std::string& label);
  /// Runs `fn` on the window thread and waits for it.
  void run_on_window_thread(const std::function<void()>& fn);
  /// Waits until every task posted so far to the window thread has run.
  void drain();

  std::vector<Emitted> emitted() const;
  /// Hands every event emitted from now on to `sink` instead of recording it
  /// (nor its page script), so that a long run keeps no history; empty:
  /// record again.
  void set_event_sink(EventSink sink);
  /// With an event sink: hands the events emitted as JSON text to `sink` as
  /// that text, unparsed and in the row of blocks it came in (a text given
  /// whole as one block), else the event sink gets them parsed.
  using EventTextSink = std::function<void(const std::string& event, const JsonPieces& payload)>;
  void set_event_text_sink(EventTextSink sink);
  /// Scripts delivered to the page of `label` (event deliveries).
  std::vector<std::string> page_scripts(const std::string& label) const;
  /// Hands every script delivered to a page to `sink` as well, on the thread
  /// that delivers it; for a host that carries them to real pages.
  using PageSink = std::function<void(const std::string& label, const std::string& script)>;
  void set_page_sink(PageSink sink);
  std::vector<std::string> opened_urls() const;
  std::vector<MessageBox> message_boxes() const;
  /// The label's headless window (null when none), for setting geometry.
  std::shared_ptr<HeadlessWindow> window(const std::string& label);
  /// Answer of message boxes shown from now on.
  void set_message_box_answer(MessageBoxAnswer answer);
  /// Answers the file dialogs shown from now on, on the window thread;
  /// without a hook every dialog is cancelled.
  using FileDialogHook = std::function<FileDialogAnswer(const FileDialogRequest&)>;
  void set_file_dialog_hook(FileDialogHook hook);
  /// The file dialogs the pages asked for, in order.
  std::vector<FileDialogRequest> file_dialogs() const;

 private:
  friend class HeadlessWindow;
  void deliver_script(const std::string& label, std::string script) override;
  void close_window(const std::string& label, bool with_request);
  void after_window_gone();
  void deliver(std::function<void()> fn);

  ShellConfig config_;
  std::map<std::string, std::vector<std::string>> page_scripts_;
  PageSink page_sink_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  int exit_code_ = 0;
  bool exiting_ = false;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<Emitted> emitted_;
  EventSink event_sink_;
  EventTextSink event_text_sink_;
  std::vector<std::string> opened_urls_;
  std::vector<MessageBox> boxes_;
  MessageBoxAnswer box_answer_ = MessageBoxAnswer::ok;
  FileDialogHook dialog_hook_;
  std::vector<FileDialogRequest> dialogs_;
  std::thread::id window_thread_;
  std::thread runner_;
  std::promise<void> setup_done_;
  std::promise<Result<int>> finished_;
  std::shared_future<Result<int>> finished_future_;
  bool started_ = false;
};

/// A headless window: its geometry is whatever the test set.
class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessShell& shell, WindowConfig config);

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
  /// Recorded as "request_attention:critical" or "request_attention:none".
  Status request_attention(bool critical) override;
  /// Recorded as "navigate"; url() answers it from then on.
  Status navigate(const std::string& url) override;
  std::string url() const override;
  Status open_devtools() override;
  Status toggle_devtools() override;
  Status start_dragging() override;

  // --- test controls ---
  struct State {
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool devtools = false;
    std::string title;
    std::optional<Monitor> monitor;
    PhysicalPosition outer;
    /// Offset of the content area from the frame's corner.
    PhysicalPosition frame_offset;
    PhysicalSize inner;
    double scale_factor = 1.0;
    /// The URL last navigated to (empty: the configured one).
    std::string navigated;
    /// When set, the geometry queries fail with this text.
    std::optional<std::string> query_error;
    /// Operations in the order they were asked for ("show", "set_focus", …).
    std::vector<std::string> calls;
  };
  State state() const;
  void set_state(const State& state);
  /// The description the window was created with.
  const WindowConfig& config() const { return config_; }
  bool gone() const;

 private:
  friend class HeadlessShell;
  Status record(const char* call);
  // Why a query fails now (gone, or the error a test set); the lock is held.
  Status query_status() const;
  HeadlessShell& shell_;
  WindowConfig config_;
  mutable std::mutex mutex_;
  State state_;
  bool gone_ = false;
};

}  // namespace zelto::shell
