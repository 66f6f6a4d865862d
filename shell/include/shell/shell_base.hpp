#pragma once
// What the desktop and the headless shell share: plugin routing with its
// access check, the built-in plugins (events, window controls, web view,
// file dialogs, HTTP fetch, URL opener), event subscriptions per window, the
// save locations the dialogs handed out and the scripts sent to pages.

#include "core/json_pieces.hpp"
#include "shell/file_dialog.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::shell {

/// The row of blocks of a text a page holds, with where each block's pieces
/// start among the page's pieces.
struct HeldRow {
  HeldRow() = default;
  explicit HeldRow(std::vector<JsonBlockPtr> row);
  std::vector<JsonBlockPtr> blocks;
  std::vector<std::size_t> starts;
};

struct BridgeMessage;

class ShellBase : public Shell {
 public:
  /// Events whose JSON text is at least this long reach pages in pieces
  /// (cut_json_text), each page getting those it does not hold yet.
  static constexpr std::size_t kPiecesFrom = 8 * 1024;
  void add_plugin(Plugin plugin) override;
  std::vector<std::string> plugin_names() const override;
  Status emit(const std::string& event, const nlohmann::json& payload) override;
  Status emit_json_text(const std::string& event, const std::string& payload_json) override;
  Status emit_json_pieces(const std::string& event, const JsonPieces& payload) override;
  Status emit_to(const std::string& label, const std::string& event,
                 const nlohmann::json& payload) override;
  bool take_save_grant(const std::string& path) override;

  /// Shows an open or save dialog over the request's window (window thread);
  /// `done` is called once, on the window thread, with the choice.
  virtual void show_file_dialog(FileDialogRequest request, FileDialogDone done) = 0;
  /// Whether `url` lies in the scope of `key` for `caller` (see ShellConfig).
  bool url_in_scope(const Caller& caller, std::string_view key, std::string_view url) const;
  SaveGrants& save_grants() { return save_grants_; }

 protected:
  ShellBase();
  /// The loop has ended: every plugin stops its running work.
  void stop_plugins();

  /// Evaluates `script` in the page of window `label`, on the window thread;
  /// a window that is gone drops it.
  virtual void deliver_script(const std::string& label, std::string script) = 0;

  /// Routes one invocation (window thread): plugins after their access
  /// check, everything else to the application's command handler.
  void route(Invocation invocation);
  /// Routes a call read by parse_bridge_message from `caller`'s page, or
  /// answers its refusal (window thread).
  void route_message(BridgeMessage message, Caller caller, Responder responder);
  /// A page (re)loaded or its window went: its listeners are gone.
  void forget_listeners(const std::string& label);
  /// Tells the window's page that its size changed.
  void notify_resized(const std::string& label, PhysicalSize size);

  /// The access policy of the running shell (null before run()).
  const AccessPolicy* access_policy() const { return access_.get(); }

  ShellHandlers handlers_;
  std::shared_ptr<const AccessPolicy> access_;

 private:
  bool listens(const std::string& label, const std::string& event) const;
  std::vector<std::string> listening_labels(const std::string& event) const;
  void deliver_to(const std::vector<std::string>& labels, const std::string& event, std::string text);
  void add_builtin_plugins();

  // The text each window's page holds of an event sent as JSON text, in
  // pieces: the next text goes as the difference from it. The blocks are
  // shared with the row they came in (and with the writer that keeps them).
  struct HeldText {
    std::uint64_t epoch = 0;
    HeldRow row;
    bool whole_next = false;  // the page may hold none of it: send the next whole
  };
  /// A short text as it is, or a long one (`row`, finished) as a difference.
  void deliver_text(const std::string& label, const std::string& event, const std::string* short_text,
                    const JsonPieces* row);
  void resend_text(const std::string& label, const std::string& event, std::uint64_t missed_epoch);
  void send_whole_next(const std::string& label, const std::string* event);

  std::map<std::string, Plugin> plugins_;
  SaveGrants save_grants_;
  mutable std::mutex listeners_mutex_;
  std::map<std::string, std::set<std::string>> listeners_;  // label -> events
  // Held with each delivery, so that pages get the texts in the order of
  // the pieces they are made of.
  std::mutex texts_mutex_;
  std::map<std::pair<std::string, std::string>, HeldText> texts_;  // (label, event) -> text
  std::uint64_t last_epoch_ = 0;
};

/// The script that settles call `id` in a page.
std::string settle_script(std::uint64_t id, bool ok, const std::string& body);
/// The script that delivers an event to a page; `payload_json` is JSON text.
std::string dispatch_script(const std::string& event, const std::string& payload_json);
/// The pieces of the row `after` as a difference from the pieces of
/// `before`, as a JSON array of steps: [start, count] takes pieces start.. of
/// `before`, an array adds pieces, each a text or, for a value piece, an
/// array of its text. A block of `before` found again (by address) is taken
/// whole; the pieces of other blocks are looked for among those of the text
/// around the lists and of the entry blocks that went, so the cost follows
/// what changed, not the length of the text.
std::string piece_steps_json(const HeldRow& before, const std::vector<JsonBlockPtr>& after);
/// The script that delivers an event sent as JSON text in pieces: `steps`
/// (piece_steps_json) build it from the pieces the page holds of that event
/// in `epoch`, or from nothing when `whole`.
std::string pieces_script(const std::string& event, std::uint64_t epoch, bool whole, const std::string& steps_json);
/// JSON text that never throws on invalid UTF-8 (bad bytes are replaced).
std::string to_json_text(const nlohmann::json& value);

/// How deeply a call's arguments may nest: the argument value is level 1.
/// The front end's deepest payloads (runtime presets and snapshots) stay
/// near a dozen levels.
inline constexpr std::size_t kMaxArgumentDepth = 128;

/// Reads one message of the page bridge: {"key", "id", "cmd", "args"}. The args
/// may be any JSON value; a "bytes" array of 0..255 stands for raw bytes; an
/// optional "headers" object of texts travels with the call.
struct BridgeMessage {
  std::string key;
  std::uint64_t id = 0;
  std::string command;
  InvokeBody body;
  InvokeHeaders headers;
  /// Set when the call must be refused with this text before any handler
  /// sees it (arguments nested deeper than kMaxArgumentDepth, which are then
  /// not built at all); the body is null.
  std::optional<std::string> refusal;
};
/// Every shell reads page calls here, so the nesting limit holds for every
/// command.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

}  // namespace zelto::shell
