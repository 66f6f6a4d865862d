#include "browser_collector/collect_bridge.hpp"

#include "core/random.hpp"
#include "shell/invoke.hpp"
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

namespace zelto::app::browser_collect {

namespace {

using Json = nlohmann::json;

std::string argument_error(std::string_view command, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(what);
}

// A header value counts only when it is visible ASCII or tabs.
std::optional<std::string> header_text(const shell::Invocation& inv, std::string_view name) {
  const std::string* value = inv.header(name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return *value;
}

Result<std::string> text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!it->is_string()) return fail(std::string("invalid type for field `") + key + "`, expected a string");
  return it->get<std::string>();
}

const Json* object_argument(const shell::Invocation& inv, const char* key) {
  const auto* body = std::get_if<Json>(&inv.body);
  if (!body || !body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

struct Report {
  std::string token;
  std::optional<BridgeMessage> item;
};

Result<Report> read_ws_event(const shell::Invocation& inv) {
  const Json* event = object_argument(inv, "event");
  if (!event) return fail(argument_error("ws_event", "event", "missing required key event"));
  if (!event->is_object()) return fail(argument_error("ws_event", "event", "invalid type, expected a map"));
  Report report;
  std::string fields[6];
  const char* keys[6] = {"token", "kind", "socketId", "pageId", "url", "path"};
  for (int i = 0; i < 6; ++i) {
    auto value = text_field(*event, keys[i]);
    if (!value.ok()) return fail(argument_error("ws_event", "event", value.error()));
    fields[i] = std::move(*value);
  }
  std::optional<std::uint16_t> code;
  if (auto it = event->find("code"); it != event->end() && !it->is_null()) {
    const bool u16 = it->is_number_integer() && (it->is_number_unsigned() ? it->get<std::uint64_t>() <= 0xFFFF
                                                                            : it->get<std::int64_t>() >= 0 &&
                                                                                  it->get<std::int64_t>() <= 0xFFFF);
    if (!u16) return fail(argument_error("ws_event", "event", "invalid type for field `code`, expected u16"));
    code = static_cast<std::uint16_t>(it->get<std::uint64_t>());
  }
  report.token = std::move(fields[0]);
  if (fields[1] == "open")
    report.item = SocketOpened{std::move(fields[2]), std::move(fields[3]), std::move(fields[4]), std::move(fields[5])};
  else if (fields[1] == "close")
    report.item = SocketClosed{std::move(fields[2]), code};
  return report;
}

Result<Report> read_page_state(const shell::Invocation& inv) {
  const Json* state = object_argument(inv, "state");
  if (!state) return fail(argument_error("page_state", "state", "missing required key state"));
  if (!state->is_object()) return fail(argument_error("page_state", "state", "invalid type, expected a map"));
  auto token = text_field(*state, "token");
  if (!token.ok()) return fail(argument_error("page_state", "state", token.error()));
  auto ended = state->find("ended");
  if (ended == state->end()) return fail(argument_error("page_state", "state", "missing field `ended`"));
  if (!ended->is_boolean())
    return fail(argument_error("page_state", "state", "invalid type for field `ended`, expected a boolean"));
  PageStateChanged changed;
  changed.ended = ended->get<bool>();
  if (auto alert = state->find("alert"); alert != state->end() && !alert->is_null()) {
    if (!alert->is_string())
      return fail(argument_error("page_state", "state", "invalid type for field `alert`, expected a string"));
    changed.alert = alert->get<std::string>();
  }
  return Report{std::move(*token), BridgeMessage(std::move(changed))};
}

Result<std::vector<std::uint8_t>> frame_body(shell::Invocation& inv) {
  if (auto* raw = std::get_if<std::vector<std::uint8_t>>(&inv.body)) return std::move(*raw);
  const Json& body = std::get<Json>(inv.body);
  if (!body.is_array()) return fail("invalid args `body` for command `frame`: expected bytes or a byte array");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(body.size());
  for (const auto& b : body) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return fail("invalid args `body` for command `frame`: expected bytes or a byte array");
    bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return bytes;
}

}  // namespace

std::string new_page_token() { return random_hex_id(16); }

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void ActiveCollectSlot::replace(Entry entry) {
  std::optional<Entry> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(entry_);
    entry_ = std::move(entry);
  }
  // The previous sending end goes outside the lock.
}

void ActiveCollectSlot::clear_if(std::uint64_t session) {
  std::optional<Entry> previous;
  std::lock_guard lock(mutex_);
  if (entry_ && entry_->session == session) previous = std::exchange(entry_, std::nullopt);
}

std::optional<std::uint64_t> ActiveCollectSlot::session() const {
  std::lock_guard lock(mutex_);
  if (!entry_) return std::nullopt;
  return entry_->session;
}

void ActiveCollectSlot::set_limits(BridgeLimits limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

BridgeLimits ActiveCollectSlot::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

bool ActiveCollectSlot::forward(std::string_view token, std::string_view window_label, std::string_view origin,
                                BridgeMessage item) {
  std::lock_guard lock(mutex_);
  if (!entry_ || !same_token(token, entry_->token) ||
      window_label != std::string(kWindowPrefix) + std::to_string(entry_->session) || origin != entry_->page_origin) {
    ++refused_reports_;
    return false;
  }
  if (const auto* frame = std::get_if<Frame>(&item)) {
    if (frame->data.size() > limits_.max_frame_bytes || entry_->queued_frames->load() >= limits_.max_queued_frames) {
      ++dropped_frames_;
      return false;
    }
    ++*entry_->queued_frames;
    if (entry_->queue.send(std::move(item))) return true;
    --*entry_->queued_frames;
    return false;
  }
  return entry_->queue.send(std::move(item));
}

ActiveCollectSlot& active_collect_slot() {
  static ActiveCollectSlot slot;
  return slot;
}

bool handle_browser_collect_invoke(ActiveCollectSlot& slot, const std::string& command, shell::Invocation& inv) {
  Result<Report> report = fail("");
  if (command == "ws_event") {
    report = read_ws_event(inv);
  } else if (command == "page_state") {
    report = read_page_state(inv);
  } else if (command == "frame") {
    auto body = frame_body(inv);
    if (!body.ok()) {
      inv.responder.reject(body.error());
      return true;
    }
    Report frame;
    frame.token = header_text(inv, "x-bc-token").value_or(std::string());
    if (auto socket = header_text(inv, "x-socket-id")) frame.item = Frame{std::move(*socket), std::move(*body)};
    report = std::move(frame);
  } else {
    return false;
  }
  if (!report.ok()) {
    inv.responder.reject(report.error());
    return true;
  }
  if (report->item) (void)slot.forward(report->token, inv.caller.window_label, inv.caller.origin, std::move(*report->item));
  inv.responder.resolve(nullptr);
  return true;
}

shell::Plugin browser_collect_plugin(ActiveCollectSlot& slot) {
  shell::Plugin plugin;
  plugin.name = std::string(kPluginName);
  plugin.allowed = [](const shell::Caller& caller) {
    return caller.window_label.rfind(kWindowPrefix, 0) == 0;
  };
  plugin.handle = [&slot](const std::string& command, shell::Invocation& inv) {
    return handle_browser_collect_invoke(slot, command, inv);
  };
  return plugin;
}

}  // namespace zelto::app::browser_collect
