/*
 * Carries out the page's widget commands: a JSON payload is checked, then the widget server's
 * shared store is changed or read under its lock. The local_widget_ functions do the work on a
 * LocalWidgetState. The wrappers near the end fetch that state from the app's services, read the
 * arguments and await the matching function, and add_local_widget_commands binds the command names
 * to them. The store lock is held in short inner scopes, so answers are built and the listener is
 * told after it is released. Bad input is answered as JSON with success false, while an
 * unregistered state is a command error.
 */
#include "commands/local_widget_commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/runtime_commands.hpp"
#include "runtime/runtime_service.hpp"
#include "core/json/access.hpp"
#include "core/json/json_record.hpp"
#include "core/json/payload_shape.hpp"
#include "core/text.hpp"
#include "runtime_engine/model/session_payloads.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"
#include "shell/app_handle.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <memory>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;
using widget::LocalWidgetState;
using widget::StoreGuard;

// --- Runtime links and user token -----------------------------------------

asio::awaitable<Json> local_widget_sync_runtime_links(const LocalWidgetState& state, const Json& payload) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  // The list replaces the whole table: one of the wrong shape is refused
  // instead of cutting every widget's link.
  if (auto wrong = json::list_payload_error(payload, "links"))
    co_return failure_answer("invalid runtime links payload: " + *wrong);
  // Entries that read_runtime_link cannot read are skipped without failing the call, so three
  // entries with one unreadable replace the table with two links and answer count 2.
  std::vector<widget::RuntimeLink> links;
  if (auto it = payload.find("links"); it != payload.end())
    for (const Json& entry : *it)
      if (auto link = widget::read_runtime_link(entry)) links.push_back(std::move(*link));
  const std::size_t count = links.size();
  // The table's own lock is released before the store lock is taken.
  const std::vector<std::string> rebound = handle->server->replace_runtime_links(links);
  if (!rebound.empty()) {
    // The store lock is taken just when some link was rebound; a sync that rebinds nothing leaves
    // the store alone. 1012 is WebSocket's "service restart" close code.
    StoreGuard guard = co_await handle->server->lock_store();
    guard->close_link_clients(rebound, 1012, "runtime link rebound");
  }
  co_return Json{{"count", count}, {"success", true}};
}

asio::awaitable<Json> local_widget_set_user_token(const LocalWidgetState& state, const Json& payload) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  // Null, an empty object or a null token sign the account out; any other
  // shape is refused rather than taken for a sign-out that throws every
  // widget out.
  const Json* given = json::member(payload, "userToken");
  if (!payload.is_null() && !payload.is_object())
    co_return failure_answer("invalid user token payload: " + json::invalid_type(payload, "a map").message);
  if (given && !given->is_null() && !given->is_string())
    co_return failure_answer("invalid user token payload: " + json::invalid_type(*given, "a string").message);
  // After the checks above, a null pointer here means an absent or null token, which is passed on
  // as empty text and so signs the account out.
  const std::string* token = json::string_member(payload, "userToken");
  // These two decide what the listener is told: changed to empty stops it, changed to a token
  // announces the new one. An unchanged, non-blank token still sends EnsureListening when the
  // server is not listening, so sending the same token again can bring a stopped listener back. In
  // the remaining cases nothing is sent.
  bool changed = false;
  bool now_empty = true;
  {
    StoreGuard guard = co_await handle->server->lock_store();
    changed = guard->set_user_token(token ? std::string_view(*token) : std::string_view());
    // Read under the same lock as the change, and from the store rather than from the argument, so
    // that both flags describe one state of the store.
    now_empty = guard->user_token().empty();
  }
  // Posted after the store lock is released.
  if (changed)
    handle->listener.send(now_empty ? widget::ListenerCommand::StopListening : widget::ListenerCommand::TokenChanged);
  else if (token && !text::trim(*token).empty() && !handle->server->is_listening())
    handle->listener.send(widget::ListenerCommand::EnsureListening);
  // The answer does not wait for the listener: the command has been sent by now, but the server
  // may not have started or stopped yet.
  co_return success_answer();
}

// --- Profile border, fountain, label printer --------------------------------

namespace {

// Why a widget configuration payload cannot be stored: the store would drop
// it, and the page would be told its widgets show what they never got.
std::optional<std::string> widget_config_error(const Json& payload) {
  using json::Shape;
  if (auto wrong = json::map_payload_error(payload, {{"configId", Shape::text, true},
                                                     {"widgetToken", Shape::text},
                                                     {"roomTiktokId", Shape::text},
                                                     {"config", Shape::map}}))
    return wrong;
  // This has to follow the shape check: indexing a const JSON object with a missing key is
  // undefined behaviour, and get_ref throws when the value is not a string.
  if (text::trim(payload["configId"].get_ref<const std::string&>()).empty()) return std::string("`configId` is blank");
  return std::nullopt;
}

}  // namespace

// The payload is checked before the lock is requested, so a refused one never waits for the store.
// The fountain and label printer versions below take the same steps.
asio::awaitable<Json> local_widget_sync_profile_border_config(const LocalWidgetState& state, const Json& payload) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  if (auto wrong = widget_config_error(payload))
    co_return failure_answer("invalid profile border config payload: " + *wrong);
  {
    StoreGuard guard = co_await handle->server->lock_store();
    guard->store_profile_border_config(payload);
  }
  co_return success_answer();
}

asio::awaitable<Json> local_widget_remove_profile_border_config(const LocalWidgetState& state, const Json& payload) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  if (!payload.is_string())
    co_return failure_answer("invalid profile border config id: " + json::invalid_type(payload, "a string").message);
  // A reference into the payload that is still used after the wait for the lock, so the caller's
  // JSON must outlive this coroutine.
  const std::string& configId = payload.get_ref<const std::string&>();
  if (text::trim(configId).empty()) co_return failure_answer("invalid profile border config id: it is blank");
  {
    StoreGuard guard = co_await handle->server->lock_store();
    // Trimming served the blank test alone; the id is handed over as given, with any surrounding
    // spaces.
    guard->remove_profile_border_config(configId);
  }
  co_return success_answer();
}

asio::awaitable<Json> local_widget_sync_fountain_config(const LocalWidgetState& state, const Json& payload) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  if (auto wrong = widget_config_error(payload))
    co_return failure_answer("invalid fountain config payload: " + *wrong);
  {
    StoreGuard guard = co_await handle->server->lock_store();
    // Fountain and label printer configurations go through one store method and are told apart by
    // the RelayKind, so the kind must match the command.
    guard->store_relay_widget_config(widget::RelayKind::fountain, payload);
  }
  co_return success_answer();
}

asio::awaitable<Json> local_widget_sync_label_printer_config(const LocalWidgetState& state, const Json& payload) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  if (auto wrong = widget_config_error(payload))
    co_return failure_answer("invalid label printer config payload: " + *wrong);
  {
    StoreGuard guard = co_await handle->server->lock_store();
    guard->store_relay_widget_config(widget::RelayKind::label_printer, payload);
  }
  co_return success_answer();
}

asio::awaitable<Json> local_widget_push_fountain_event(const LocalWidgetState& state, const Json& payload,
                                                      const std::optional<std::string>& room) {
  // A missing or non-string kind gives a null pointer, which is why that test stands before the
  // comparisons that dereference it.
  const std::string* kind = json::string_member(payload, "kind");
  if (kind == nullptr || (*kind != "like" && *kind != "gift" && *kind != "combo_test"))
    co_return failure_answer("invalid fountain event kind");
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  {
    StoreGuard guard = co_await handle->server->lock_store();
    guard->push_relay_event(widget::RelayKind::fountain, payload, room);
    // Refreshed under the same guard as the push, so the next holder of the lock does not find the
    // event stored with flags from before it.
    guard->refresh_relay_flags();
  }
  co_return success_answer();
}

asio::awaitable<Json> local_widget_clear_fountain(const LocalWidgetState& state, const std::optional<std::string>& room) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  {
    StoreGuard guard = co_await handle->server->lock_store();
    // An absent room is passed on as an empty optional, not as empty text, which leaves the store
    // to tell the two apart.
    guard->clear_fountain(room);
  }
  co_return success_answer();
}

asio::awaitable<Json> local_widget_label_printer_client_count(const LocalWidgetState& state,
                                                             const std::optional<std::string>& configId) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  // Declared outside the scope so that the count is copied out under the lock and the answer is
  // built after its release.
  std::uint64_t clients = 0;
  {
    StoreGuard guard = co_await handle->server->lock_store();
    clients = guard->label_printer_client_count(configId);
  }
  co_return Json{{"clients", clients}, {"success", true}};
}

// --- Runtime preview ---------------------------------------------------------

asio::awaitable<Json> local_widget_sync_runtime_preview(const LocalWidgetState& state, const Json& payload,
                                                       const Clock& clock, const engine::ModeBuilders& builders) {
  auto handle = state.handle();
  if (!handle) co_return failure_answer(kWidgetServerNotReady);
  // Stays null when the payload is no object or has no preset, so the lookups below need no
  // exceptions for odd input.
  const Json* preset = payload.is_object() && payload.contains("preset") ? &payload["preset"] : nullptr;
  const std::string* tokenText =
      preset && preset->is_object() && !preset->empty() ? json::string_member(*preset, "widgetToken") : nullptr;
  // A missing or empty preset, a token that is not text and a blank token all end as empty text
  // here and share one error. The trimmed token is also the key the preview is stored under.
  const std::string token = tokenText ? std::string(text::trim(*tokenText)) : std::string();
  if (token.empty()) co_return failure_answer("Missing widget token");

  // A copy, because defaults are filled in and the payload is const. A token was found, so this is
  // known to be an object and can be indexed by key.
  Json configure = payload;
  // Null counts as missing: a payload with "sessionStatus" null and no "currentRound" is read as
  // "idle" in round 1, while values that are present are kept.
  if (!configure.contains("sessionStatus") || configure["sessionStatus"].is_null()) configure["sessionStatus"] = "idle";
  if (!configure.contains("currentRound") || configure["currentRound"].is_null()) configure["currentRound"] = 1;
  auto read = engine::read_runtime_configure_payload(configure);
  if (!read.ok()) co_return failure_answer("Failed to build runtime preview: " + read.error());

  // A throw-away runtime with a combo table of its own; the live runtime is not touched.
  const std::int64_t now = clock.now_ms();
  // The runtime is given this object's address, so it is declared before `built` and thereby
  // destroyed after it.
  engine::ComboHighWater marks;
  auto built = engine::build_runtime_mode(*read, now, &marks, builders);
  if (!built.ok() || !built->is_configured()) co_return failure_answer("Runtime preset unavailable");
  engine::RuntimeModeState* mode = built->state();
  // Uses the same `now` as the build, so the snapshot describes a single instant even if the clock
  // moves on meanwhile.
  mode->refresh(now);
  auto written = engine::write_runtime_snapshot(mode->snapshot());
  // A snapshot that cannot be written is reported, and the stored state kept.
  if (!written.ok()) co_return failure_answer("Failed to build runtime preview: " + written.error());
  // Stripped before the lock is taken, which keeps that work out of the locked section. Widgets
  // and the caller get the same reduced snapshot; the store call must stay ahead of the move into
  // the answer.
  Json stripped = strip_snapshot_detail_lists(*written);
  {
    StoreGuard guard = co_await handle->server->lock_store();
    guard->store_runtime_preview(token, stripped);
  }
  co_return Json{{"snapshot", std::move(stripped)}, {"success", true}};
}

// --- Widget preview ----------------------------------------------------------

Json notify_widget_preview(shell::AppHandle& shell, const Json& payload) {
  // The result of the emit is dropped on purpose of the contract: a closed window and a failed
  // emit both still answer success.
  if (shell.get_window("widget-preview")) (void)shell.emit_to("widget-preview", "widget-preview-message", payload);
  return success_answer();
}

Json resolve_widget_local_url(const LocalWidgetState& state, const std::string& payload) {
  // parse_uri demands a scheme, so a relative address such as "widget/a" is answered as invalid
  // instead of being returned unchanged.
  auto parsed = boost::urls::parse_uri(payload);
  if (!parsed) return failure_answer("invalid url: " + parsed.error().message());
  // The view owns no text; it points into `payload`, which must stay alive and unmodified until
  // the function returns.
  const boost::urls::url_view& url = *parsed;
  // Gives back the caller's exact text, not a rebuilt or lower-cased form of it.
  auto unchanged = [&] { return Json{{"local", false}, {"success", true}, {"url", payload}}; };

  auto handle = state.handle();
  if (!handle) return unchanged();
  // Scheme and host ignore case in a URL, so both are lowered before they are compared and put
  // into the origin.
  const std::string scheme = text::ascii_lower(url.scheme());
  if (scheme != "http" && scheme != "https") return unchanged();
  const std::string host = text::ascii_lower(url.encoded_host());
  if (!url.has_authority() || host.empty()) return unchanged();
  // An address that already points at this machine is left alone and does not change the proxy
  // target.
  if (host == "127.0.0.1" || host == "localhost") return unchanged();
  // The port actually bound: the listener may have been given another than
  // the usual one, and 0 means it let go of its socket a moment ago.
  const std::uint16_t port = handle->server->listening_port();
  if (!handle->server->is_listening() || port == 0) return unchanged();

  // The origin is scheme, host and a non-default port: https with port 8443 keeps ":8443", https
  // with 443 drops it. A user name or password in the address is carried into neither the origin
  // nor the local address.
  std::string origin = scheme + "://" + host;
  // The scheme's default port is never written.
  if (url.has_port() && !url.port().empty()) {
    // The remote address's port, hiding the outer `port` inside this block; the local address
    // below needs the outer one, which the listener bound.
    const std::uint16_t port = url.port_number();
    if (!((scheme == "http" && port == 80) || (scheme == "https" && port == 443)))
      origin += ":" + std::to_string(port);
  }
  // Set before the answer goes out, so a page that loads the returned address finds the target
  // already in place.
  handle->server->set_proxy_target(origin);

  // The local server is addressed over plain http even when the remote address is https. With
  // bound port 5000, path "/w" and query "a=1" the text ends in ":5000/w?a=1". The parts are
  // copied still percent-encoded, so escapes keep their meaning.
  std::string local = "http://" + std::string(widget::kWidgetServerHost) + ":" + std::to_string(port);
  const std::string_view path = url.encoded_path();
  local += path.empty() ? std::string_view("/") : path;
  if (url.has_query()) local += "?" + std::string(url.encoded_query());
  if (url.has_fragment()) local += "#" + std::string(url.encoded_fragment());
  auto rewritten = boost::urls::parse_uri(local);
  if (!rewritten) return unchanged();
  return Json{{"local", true}, {"success", true}, {"url", std::string(rewritten->buffer())}};
}

// --- The command table ---------------------------------------------------------

namespace {

std::shared_ptr<LocalWidgetState> widget_state(const CommandContext& ctx) {
  return ctx.app->services().get<LocalWidgetState>();
}

using PayloadCommand = asio::awaitable<Json> (*)(const LocalWidgetState&, const Json&);

// The function is a template argument, so each command gets a plain function of its own with no
// captures to keep alive. `state` and `args` live in the coroutine frame, which keeps the
// references given to Body valid across the co_await.
template <PayloadCommand Body>
asio::awaitable<CommandAnswer> payload_command(CommandContext ctx, Args args) {
  auto state = widget_state(ctx);
  if (!state) co_return fail(state_not_managed_text("widget", ctx.command));
  const Json& payload = args.json("payload");
  Json answer = co_await Body(*state, payload);
  co_return answer;
}

// Copies the text out of the arguments, keeping "not given" distinct from an empty string.
std::optional<std::string> optional_text(const Args& args, std::string_view key) {
  const std::string* text = args.optional_text(key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

asio::awaitable<CommandAnswer> push_fountain_event(CommandContext ctx, Args args) {
  auto state = widget_state(ctx);
  if (!state) co_return fail(state_not_managed_text("widget", ctx.command));
  const Json& payload = args.json("payload");
  const std::optional<std::string> room = optional_text(args, "room");
  Json answer = co_await local_widget_push_fountain_event(*state, payload, room);
  co_return answer;
}

asio::awaitable<CommandAnswer> clear_fountain(CommandContext ctx, Args args) {
  auto state = widget_state(ctx);
  if (!state) co_return fail(state_not_managed_text("widget", ctx.command));
  const std::optional<std::string> room = optional_text(args, "room");
  Json answer = co_await local_widget_clear_fountain(*state, room);
  co_return answer;
}

asio::awaitable<CommandAnswer> label_printer_client_count(CommandContext ctx, Args args) {
  auto state = widget_state(ctx);
  if (!state) co_return fail(state_not_managed_text("widget", ctx.command));
  // This command's "payload" argument is the configuration id itself as plain text, not a JSON
  // object.
  const std::optional<std::string> configId = optional_text(args, "payload");
  Json answer = co_await local_widget_label_printer_client_count(*state, configId);
  co_return answer;
}

asio::awaitable<CommandAnswer> sync_runtime_preview(CommandContext ctx, Args args) {
  auto state = widget_state(ctx);
  if (!state) co_return fail(state_not_managed_text("widget", ctx.command));
  const Json& payload = args.json("payload");
  // A named local, because the awaited function takes the builders by reference and uses them
  // after the coroutine has started.
  const engine::ModeBuilders builders = engine::default_mode_builders();
  Json answer = co_await local_widget_sync_runtime_preview(*state, payload, ctx.app->clock(), builders);
  co_return answer;
}

CommandAnswer notify_preview_command(const CommandContext& ctx, const Args& args) {
  return notify_widget_preview(ctx.app->shell(), args.json("payload"));
}

CommandAnswer resolve_url_command(const CommandContext& ctx, const Args& args) {
  auto state = widget_state(ctx);
  if (!state) return fail(state_not_managed_text("widget", ctx.command));
  return resolve_widget_local_url(*state, args.text("payload"));
}

}  // namespace

// Names and argument kinds here must agree with what the wrappers read. The task commands fill the
// last field with a coroutine handler; the two window commands fill the one before it with an
// ordinary function and leave the last empty.
void add_local_widget_commands(CommandTable& table) {
  const std::vector<ArgSpec> payload{{"payload", ArgKind::json}};
  auto task = [&](const char* name, TaskHandler handler, std::vector<ArgSpec> args) {
    table.add({name, RunMode::task, std::move(args), {}, std::move(handler)});
  };
  task("local_widget_sync_runtime_links", payload_command<local_widget_sync_runtime_links>, payload);
  task("local_widget_set_user_token", payload_command<local_widget_set_user_token>, payload);
  task("local_widget_sync_profile_border_config", payload_command<local_widget_sync_profile_border_config>, payload);
  task("local_widget_remove_profile_border_config", payload_command<local_widget_remove_profile_border_config>,
       payload);
  task("local_widget_sync_fountain_config", payload_command<local_widget_sync_fountain_config>, payload);
  task("local_widget_sync_label_printer_config", payload_command<local_widget_sync_label_printer_config>, payload);
  task("local_widget_push_fountain_event", push_fountain_event,
       {{"payload", ArgKind::json}, {"room", ArgKind::text_optional}});
  task("local_widget_clear_fountain", clear_fountain, {{"room", ArgKind::text_optional}});
  task("local_widget_label_printer_client_count", label_printer_client_count,
       {{"payload", ArgKind::text_optional}});
  task("local_widget_sync_runtime_preview", sync_runtime_preview, payload);
  table.add({"notify_widget_preview", RunMode::window, payload, notify_preview_command, {}});
  table.add({"resolve_widget_local_url", RunMode::window, {{"payload", ArgKind::text}}, resolve_url_command, {}});
}

}  // namespace zelto::app
