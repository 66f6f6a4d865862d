#include "shell/shell_base.hpp"

#include "plugins/plugin_args.hpp"
#include "plugins/plugins.hpp"
#include "shell/access_policy.hpp"
#include "shell/opener.hpp"
#include "shell/page_texts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zelto::shell {

using nlohmann::json;

PhysicalSize opening_size(const WindowConfig& config, PhysicalSize work) {
  auto fit = [](std::int32_t wanted, std::int32_t room, std::optional<std::int32_t> least) {
    if (room <= 0) return wanted;  // no work area known
    return std::max(std::min(wanted, room), least.value_or(1));
  };
  return {fit(config.width, work.width, config.min_width), fit(config.height, work.height, config.min_height)};
}

std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string settle_script(std::uint64_t id, bool ok, const std::string& body) {
  std::string script = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.settle(";
  script += std::to_string(id);
  script += ok ? ",true," : ",false,";
  // A successful body is JSON text already; an error is a text to quote.
  script += ok ? body : to_json_text(json(body));
  script += ");";
  return script;
}

std::string dispatch_script(const std::string& event, const std::string& payload_json) {
  std::string script = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatch(";
  script += to_json_text(json(event));
  script += ',';
  script += payload_json;
  script += ");";
  return script;
}

HeldRow::HeldRow(std::vector<JsonBlockPtr> row) : blocks(std::move(row)) {
  starts.reserve(blocks.size() + 1);
  std::size_t at = 0;
  for (const auto& block : blocks) {
    starts.push_back(at);
    at += block->piece_count();
  }
  starts.push_back(at);
}

namespace {

// Writes the steps: runs of pieces taken from the old row, arrays of added ones.
class StepWriter {
 public:
  explicit StepWriter(const HeldRow& before) : before_(before) {}

  // Whether the piece is the one after the running run in the old row.
  bool continues(const JsonPiece& piece) {
    if (run_count_ == 0) return false;
    while (next_block_ < before_.blocks.size() && next_piece_ >= before_.blocks[next_block_]->piece_count()) {
      ++next_block_;
      next_piece_ = 0;
    }
    if (next_block_ >= before_.blocks.size()) return false;
    const JsonPiece held = before_.blocks[next_block_]->piece(next_piece_);
    if (held.value != piece.value || held.text != piece.text) return false;
    ++run_count_;
    ++next_piece_;
    return true;
  }
  // Takes `count` pieces of the old row from piece `piece` of block `block`.
  void take(std::size_t block, std::size_t piece, std::size_t count) {
    const std::size_t start = before_.starts[block] + piece;
    if (run_count_ == 0 || run_start_ + run_count_ != start) {
      close_adding();
      close_run();
      run_start_ = start;
    }
    run_count_ += count;
    next_block_ = block;
    next_piece_ = piece + count;
  }
  void add(const JsonPiece& piece) {
    close_run();
    out_ += adding_ ? "," : out_.size() > 1 ? ",[" : "[";
    adding_ = true;
    const std::string quoted = to_json_text(json(std::string(piece.text)));
    if (piece.value) out_ += '[';
    out_ += quoted;
    if (piece.value) out_ += ']';
  }
  std::string finish() {
    close_adding();
    close_run();
    out_ += ']';
    return std::move(out_);
  }

 private:
  void close_adding() {
    if (adding_) out_ += ']';
    adding_ = false;
  }
  void close_run() {
    if (run_count_ == 0) return;
    close_adding();
    if (out_.size() > 1) out_ += ',';
    out_ += '[' + std::to_string(run_start_) + ',' + std::to_string(run_count_) + ']';
    run_count_ = 0;
  }

  const HeldRow& before_;
  std::string out_ = "[";
  bool adding_ = false;
  std::size_t run_start_ = 0, run_count_ = 0;
  std::size_t next_block_ = 0, next_piece_ = 0;  // the old piece after the run
};

}  // namespace

std::string piece_steps_json(const HeldRow& before, const std::vector<JsonBlockPtr>& after) {
  // A block is known by its id, which its packed form keeps.
  std::unordered_map<std::uint64_t, std::size_t> held_at;
  held_at.reserve(before.blocks.size());
  for (std::size_t b = 0; b < before.blocks.size(); ++b) held_at.emplace(before.blocks[b]->id(), b);
  std::vector<bool> found(before.blocks.size(), false);
  for (const auto& block : after)
    if (auto it = held_at.find(block->id()); it != held_at.end()) found[it->second] = true;
  // Where a piece of a new block may be held already: among the pieces of
  // the text around the lists and of the entry blocks that went (whose
  // entries, unchanged, may have moved into new blocks). The first wins.
  struct Place {
    std::size_t block, piece;
  };
  std::unordered_map<std::string_view, Place> first;
  for (std::size_t b = before.blocks.size(); b-- > 0;) {
    const JsonBlock& block = *before.blocks[b];
    if (block.entry_block() && found[b]) continue;
    for (std::size_t k = block.piece_count(); k-- > 0;) first[block.piece(k).text] = {b, k};
  }
  StepWriter steps(before);
  for (const auto& block : after) {
    if (auto it = held_at.find(block->id()); it != held_at.end()) {
      if (block->piece_count() > 0) steps.take(it->second, 0, block->piece_count());
      continue;
    }
    for (std::size_t k = 0; k < block->piece_count(); ++k) {
      const JsonPiece piece = block->piece(k);
      if (steps.continues(piece)) continue;
      if (auto it = first.find(piece.text);
          it != first.end() && before.blocks[it->second.block]->piece(it->second.piece).value == piece.value) {
        steps.take(it->second.block, it->second.piece, 1);
        continue;
      }
      steps.add(piece);
    }
  }
  return steps.finish();
}

std::string pieces_script(const std::string& event, std::uint64_t epoch, bool whole, const std::string& steps_json) {
  std::string script = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatchPieces(";
  script += to_json_text(json(event));
  script += ',' + std::to_string(epoch) + (whole ? ",true," : ",false,");
  script += steps_json;
  script += ");";
  return script;
}

namespace {

std::string too_deep_text() {
  return "call arguments are nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels";
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // Copying, writing or destroying a JSON value recurses once per level, so
  // a page's deeply nested argument would overflow the stack of whichever
  // command touched it. The parser itself keeps its own heap stack; past the
  // limit it drops each container as it opens, so the deep value is never
  // built and the call is refused below.
  bool too_deep = false;
  const json::parser_callback_t cap = [&too_deep](int depth, json::parse_event_t event, json&) {
    if (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start) return true;
    // Depth 0 is the message itself; its members (args, headers, bytes)
    // open at depth 1.
    if (depth <= static_cast<int>(kMaxArgumentDepth)) return true;
    too_deep = true;
    return false;
  };
  json message = json::parse(text, cap, false);
  if (message.is_discarded() || !message.is_object()) return fail("bridge message is not a JSON object");
  BridgeMessage out;
  if (auto key = message.find("key"); key != message.end() && key->is_string()) out.key = key->get<std::string>();
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return fail("bridge message has no call id");
  out.id = id->get<std::uint64_t>();
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("bridge message has no command name");
  out.command = cmd->get<std::string>();
  if (too_deep) {
    out.refusal = too_deep_text();
    out.body = json(nullptr);
    return out;
  }
  if (auto headers = message.find("headers"); headers != message.end()) {
    if (!headers->is_object()) return fail("bridge message has malformed headers");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return fail("bridge message has malformed headers");
      out.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return fail("bridge message has malformed bytes");
    std::vector<std::uint8_t> raw;
    raw.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return fail("bridge message has malformed bytes");
      raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    out.body = std::move(raw);
  } else if (auto args = message.find("args"); args != message.end()) {
    out.body = std::move(*args);
  } else {
    out.body = json::object();
  }
  return out;
}

ShellBase::ShellBase() { add_builtin_plugins(); }

bool ShellBase::take_save_grant(const std::string& path) { return save_grants_.take(path); }

bool ShellBase::url_in_scope(const Caller& caller, std::string_view key, std::string_view url) const {
  return access_ && access_->url_in_scope(caller, key, url);
}

void ShellBase::stop_plugins() {
  for (auto& [name, plugin] : plugins_)
    if (plugin.stop) plugin.stop();
}

void ShellBase::add_plugin(Plugin plugin) {
  auto name = plugin.name;
  plugins_[name] = std::move(plugin);
}

std::vector<std::string> ShellBase::plugin_names() const {
  std::vector<std::string> names;
  names.reserve(plugins_.size());
  for (const auto& [name, plugin] : plugins_) names.push_back(name);
  return names;
}

bool ShellBase::listens(const std::string& label, const std::string& event) const {
  std::lock_guard lock(listeners_mutex_);
  auto it = listeners_.find(label);
  return it != listeners_.end() && it->second.count(event) != 0;
}

void ShellBase::forget_listeners(const std::string& label) {
  {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(label);
  }
  send_whole_next(label, nullptr);
}

void ShellBase::send_whole_next(const std::string& label, const std::string* event) {
  std::lock_guard lock(texts_mutex_);
  for (auto& [key, held] : texts_)
    if (key.first == label && (!event || key.second == *event)) held.whole_next = true;
}

// A state of a long round is megabytes of text of which little changes from
// one to the next: the page gets the pieces it does not hold yet and builds
// the text from those it holds, so that it parses it once and carries only
// what changed. An epoch starts with a whole text; a difference applies only
// to the pieces of its own epoch. A short text goes as it is.
void ShellBase::deliver_text(const std::string& label, const std::string& event, const std::string* short_text,
                             const JsonPieces* row) {
  static const HeldRow none;
  std::lock_guard lock(texts_mutex_);
  if (!row) {
    texts_.erase({label, event});
    deliver_script(label, dispatch_script(event, *short_text));
    return;
  }
  auto [it, fresh] = texts_.try_emplace({label, event});
  HeldText& held = it->second;
  const bool whole = fresh || held.whole_next;
  if (whole) held.epoch = ++last_epoch_;
  held.whole_next = false;
  deliver_script(label, pieces_script(event, held.epoch, whole,
                                      piece_steps_json(whole ? none : held.row, row->blocks())));
  held.row = HeldRow(row->blocks());
}

// A page got a difference of `missed_epoch` without its pieces (it loaded
// after that epoch began): unless a whole text went out since, it gets the
// last text whole.
void ShellBase::resend_text(const std::string& label, const std::string& event, std::uint64_t missed_epoch) {
  std::lock_guard lock(texts_mutex_);
  auto it = texts_.find({label, event});
  if (it == texts_.end()) return;
  HeldText& held = it->second;
  if (!held.whole_next && held.epoch != missed_epoch) return;
  held.epoch = ++last_epoch_;
  held.whole_next = false;
  deliver_script(label, pieces_script(event, held.epoch, true, piece_steps_json(HeldRow(), held.row.blocks)));
}

std::vector<std::string> ShellBase::listening_labels(const std::string& event) const {
  std::vector<std::string> labels;
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [label, events] : listeners_)
    if (events.count(event)) labels.push_back(label);
  return labels;
}

void ShellBase::deliver_to(const std::vector<std::string>& labels, const std::string& event, std::string text) {
  if (labels.empty()) return;
  if (text.size() < kPiecesFrom) {
    for (const auto& label : labels) deliver_text(label, event, &text, nullptr);
    return;
  }
  // Cut once, whatever the number of windows.
  JsonPieces row;
  row.text() = std::move(text);
  row.finish();
  for (const auto& label : labels) deliver_text(label, event, nullptr, &row);
}

Status ShellBase::emit(const std::string& event, const json& payload) {
  const auto labels = listening_labels(event);
  if (!labels.empty()) deliver_to(labels, event, to_json_text(payload));
  return {};
}

Status ShellBase::emit_json_text(const std::string& event, const std::string& payload_json) {
  const auto labels = listening_labels(event);
  if (!labels.empty()) deliver_to(labels, event, payload_json);
  return {};
}

Status ShellBase::emit_json_pieces(const std::string& event, const JsonPieces& payload) {
  const auto labels = listening_labels(event);
  if (labels.empty()) return {};
  // A short text goes as it is; one holding the value mark goes whole in
  // plain pieces (cut_json_text), as a text of its own.
  if (payload.text_size() < kPiecesFrom || payload.marked() || !payload.finished()) {
    deliver_to(labels, event, payload.joined());
    return {};
  }
  for (const auto& label : labels) deliver_text(label, event, nullptr, &payload);
  return {};
}

Status ShellBase::emit_to(const std::string& label, const std::string& event, const json& payload) {
  if (!get_window(label)) return fail("window not found: " + label);
  if (listens(label, event)) deliver_to({label}, event, to_json_text(payload));
  return {};
}

void ShellBase::notify_resized(const std::string& label, PhysicalSize size) {
  if (!listens(label, kWindowResizedEvent)) return;
  deliver_script(label, dispatch_script(kWindowResizedEvent,
                                        to_json_text(json{{"width", size.width}, {"height", size.height}})));
}

void ShellBase::route_message(BridgeMessage message, Caller caller, Responder responder) {
  if (message.refusal) {
    responder.reject(std::move(*message.refusal));
    return;
  }
  Invocation inv;
  inv.command = std::move(message.command);
  inv.body = std::move(message.body);
  inv.headers = std::move(message.headers);
  inv.caller = std::move(caller);
  inv.responder = std::move(responder);
  route(std::move(inv));
}

void ShellBase::route(Invocation invocation) {
  constexpr std::string_view prefix = "plugin:";
  const std::string& name = invocation.command;
  if (name.compare(0, prefix.size(), prefix) == 0) {
    // Every plugin call passes the access policy before anything else runs.
    auto refusal = access_ ? access_->refuse_command(invocation.caller, name) : not_allowed_text(name);
    if (refusal) {
      invocation.responder.reject(std::move(*refusal));
      return;
    }
    auto bar = name.find('|', prefix.size());
    auto plugin = bar == std::string::npos ? plugins_.end()
                                           : plugins_.find(name.substr(prefix.size(), bar - prefix.size()));
    if (plugin == plugins_.end()) {
      invocation.responder.reject(not_found_text(name));
      return;
    }
    if (plugin->second.allowed && !plugin->second.allowed(invocation.caller)) {
      invocation.responder.reject(not_allowed_text(name));
      return;
    }
    auto responder = invocation.responder;
    if (!plugin->second.handle(name.substr(bar + 1), invocation)) responder.reject(not_found_text(name));
    return;
  }
  auto responder = invocation.responder;
  if (!handlers_.command || !handlers_.command(invocation)) responder.reject(not_found_text(name));
}

void ShellBase::add_builtin_plugins() {
  // Event subscriptions live on the host, so only pages that asked for an
  // event receive it.
  add_plugin(Plugin{
      "event", nullptr, [this](const std::string& command, Invocation& inv) {
        const std::string& label = inv.caller.window_label;
        if (command == "listen" || command == "unlisten") {
          auto event = text_arg(inv, "event");
          if (!event.ok()) return inv.responder.reject(event.error()), true;
          // {"missed": epoch}: the page got a difference without the text
          // it builds on.
          const json* missed = object_arg(inv, "missed");
          if (command == "listen" && missed && missed->is_number_unsigned()) {
            resend_text(label, *event, missed->get<std::uint64_t>());
            inv.responder.resolve(nullptr);
            return true;
          }
          {
            std::lock_guard lock(listeners_mutex_);
            if (command == "listen")
              listeners_[label].insert(*event);
            else if (auto it = listeners_.find(label); it != listeners_.end())
              it->second.erase(*event);
          }
          // A page that starts listening may hold none of the event's texts.
          if (command == "listen") send_whole_next(label, &*event);
          inv.responder.resolve(nullptr);
          return true;
        }
        if (command == "emit" || command == "emit_to") {
          auto event = text_arg(inv, "event");
          if (!event.ok()) return inv.responder.reject(event.error()), true;
          const json* payload = object_arg(inv, "payload");
          // A page's payload goes on to every page that listens: it is held
          // to the limits of the own commands' arguments.
          auto oversized = [&](std::string_view key, const json& value) {
            auto reason = oversized_page_text(value, key);
            if (reason)
              inv.responder.reject("invalid args `" + std::string(key) + "` for command `" + inv.command + "`: " +
                                   *reason);
            return reason.has_value();
          };
          if (oversized("event", json(*event)) || (payload && oversized("payload", *payload))) return true;
          const json value = payload ? *payload : json(nullptr);
          if (command == "emit") {
            answer(inv, emit(*event, value));
          } else {
            auto target = text_arg(inv, "target");
            if (!target.ok()) return inv.responder.reject(target.error()), true;
            answer(inv, emit_to(*target, *event, value));
          }
          return true;
        }
        return false;
      },
      {}});

  // The window controls act on the window that hosts the calling page.
  add_plugin(Plugin{
      "window", nullptr, [this](const std::string& command, Invocation& inv) {
        auto window = get_window(inv.caller.window_label);
        auto with_window = [&](auto op) {
          if (!window) return inv.responder.reject("window not found: " + inv.caller.window_label);
          answer(inv, op(*window));
        };
        if (command == "minimize") return with_window([](Window& w) { return w.minimize(); }), true;
        // The title bar's double click arrives as internal_toggle_maximize.
        if (command == "toggle_maximize" || command == "internal_toggle_maximize")
          return with_window([](Window& w) { return w.toggle_maximize(); }), true;
        if (command == "start_dragging") return with_window([](Window& w) { return w.start_dragging(); }), true;
        if (command == "close") return with_window([](Window& w) { return w.close(); }), true;
        if (command == "is_maximized") {
          auto maximized = window ? window->is_maximized() : Result<bool>(fail("window not found"));
          inv.responder.resolve(maximized.ok() && *maximized);
          return true;
        }
        return false;
      },
      {}});

  // Only link URLs ever reach the desktop's opener (never file: and the
  // like), and only those inside the opener's scope.
  add_plugin(Plugin{"opener", nullptr,
                    [this](const std::string& command, Invocation& inv) {
                      if (command != "open_url") return false;
                      auto url = text_arg(inv, "url");
                      if (!url.ok()) return inv.responder.reject(url.error()), true;
                      if (!is_link_url(*url) || !url_in_scope(inv.caller, "plugin:opener|open_url", *url))
                        return inv.responder.reject("url not allowed: " + *url), true;
                      answer(inv, open_url(*url));
                      return true;
                    },
                    {}});
  add_plugin(webview_plugin(*this));
  add_plugin(dialog_plugin(*this));
  add_plugin(http_plugin(*this));
}

}  // namespace zelto::shell
