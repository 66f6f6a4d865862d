#pragma once
// The application handle: what services and command handlers use of the
// shell (windows, events to the pages, the window thread, exit, opening
// links, message boxes). Shared and safe to use from any thread.

#include "shell/window.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto {
class JsonPieces;
}

namespace zelto::shell {

enum class MessageBoxButtons { ok, ok_cancel };
enum class MessageBoxIcon { info, warning, error };
enum class MessageBoxAnswer { ok, cancel, failed };

struct MessageBox {
  std::string caption;
  std::string body;
  MessageBoxButtons buttons = MessageBoxButtons::ok;
  MessageBoxIcon icon = MessageBoxIcon::info;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  /// The window with this label, or null.
  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  /// Every open window, in no particular order.
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  /// Opens a new window; fails when the label is taken.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;

  /// Sends an event to every page that listens to it. The payload is
  /// serialised once here; delivery happens on the window thread.
  virtual Status emit(const std::string& event, const nlohmann::json& payload) = 0;
  /// `emit` with the payload given as its JSON text already, written as
  /// `emit` would serialise it (compact, invalid UTF-8 replaced): for large
  /// payloads that their owner writes incrementally. By default the text is
  /// read back and handed to `emit`.
  virtual Status emit_json_text(const std::string& event, const std::string& payload_json);
  /// `emit_json_text` with the text as a finished row of shared blocks:
  /// pages that hold the last row get only the blocks new to it. By default
  /// the row is joined and handed to `emit_json_text`.
  virtual Status emit_json_pieces(const std::string& event, const JsonPieces& payload);
  /// Sends an event to the page of one window.
  virtual Status emit_to(const std::string& label, const std::string& event,
                         const nlohmann::json& payload) = 0;

  /// Runs `fn` on the window thread, later (never inline).
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_window_thread() const = 0;

  /// Ends the event loop: exit requested, every window destroyed, exit.
  virtual void request_exit(int code) = 0;

  /// Opens a URL with the desktop's default handler.
  virtual Status open_url(const std::string& url) = 0;
  /// Shows a message box and waits for the answer (window thread only).
  virtual MessageBoxAnswer message_box(const MessageBox& box) = 0;

  /// Whether the save dialog returned `path` in this run and it was not
  /// written since; a true answer uses the grant up. A handle without save
  /// dialogs grants nothing.
  virtual bool take_save_grant(const std::string& path) {
    (void)path;
    return false;
  }
};

}  // namespace zelto::shell
