/*
 * Serves the page's requests to connect, query and stop the live connection and to switch its
 * diagnostics, all through the registered LiveWsService. A connect request passes from payload
 * reading to field checks, then to begin_connection, whose generation number accompanies the start
 * and any report of its failure. Most handlers are tasks that await the service, while the
 * diagnostics switch runs in window mode and sets a shared flag directly. A missing service is a
 * command failure, whereas a refused or failed connection is a normal answer with an error in it.
 */
#include "commands/live_ws_commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/runtime_commands.hpp"
#include "runtime/runtime_service.hpp"
#include "core/json/json_record.hpp"
#include "core/json/payload_shape.hpp"

namespace zelto::app {

using Json = nlohmann::json;

// Runs one connection attempt and turns each outcome into an answer object. The service pointer is
// taken by value, so the coroutine frame holds it across the awaits.
boost::asio::awaitable<Json> run_live_ws_connect(LiveWsServicePtr svc, ConnectParams params) {
  // Copied now because params is moved into the connection flow below, while the failure report
  // still needs the host as it was given.
  const std::string raw_host = params.hostName;
  const std::string host = strip_handle_prefix(params.hostName);
  std::string check_error;
  // The first failing check decides the message: with both host and authorization missing, the
  // answer is "Missing hostName". The host is tested after its handle prefix is stripped, so a
  // bare prefix counts as missing.
  if (host.empty())
    check_error = "Missing hostName";
  else if (trimmed(params.authorization).empty())
    check_error = "Missing authorization header";
  else if (trimmed(params.serverBaseUrl).empty())
    check_error = "Missing serverBaseUrl";
  if (!check_error.empty()) {
    // The check's own error is the answer, whether or not the actor could show it.
    auto op = svc->report_check_failure(raw_host, check_error);
    (void)co_await std::move(op);
    co_return failure_answer(check_error);
  }

  // The generation identifies this attempt. It must be obtained before the flow starts, because
  // both the start and the failure report carry it.
  auto begin = svc->begin_connection(params.authorization);
  // An awaitable can be moved but not copied, so a named one has to be moved into co_await.
  auto generation = co_await std::move(begin);
  if (!generation.ok()) co_return failure_answer(generation.error());
  auto flow = start_live_ws_connection(svc, std::move(params), *generation, false, false);
  auto result = co_await std::move(flow);
  if (result.ok()) co_return Json{{"success", true}, {"roomId", *result}};
  const std::string error = result.error();
  // A replaced attempt is not reported to the service as a start failure; the replaced flag lets
  // the page tell it apart from a real error.
  if (error == kConnectionReplaced) co_return Json{{"success", false}, {"error", error}, {"replaced", true}};
  // The report's own result is dropped, so the page receives the original connection error even if
  // reporting fails.
  auto report = svc->report_start_failure(*generation, raw_host, error);
  (void)co_await std::move(report);
  co_return failure_answer(error);
}

boost::asio::awaitable<Json> run_live_ws_disconnect(LiveWsServicePtr svc) {
  auto op = svc->disconnect();
  auto done = co_await std::move(op);
  if (!done.ok()) co_return failure_answer(done.error());
  co_return success_answer();
}

// Accepts a bare boolean or an object with a boolean "enabled": true and {"enabled": true} both
// give true. Everything else gives false, {"enabled": "yes"} included, so a caller that must tell
// a bad payload from a real false has to check the shape first.
bool read_diagnostics_flag(const Json& payload) {
  if (payload.is_boolean()) return payload.get<bool>();
  if (payload.is_object())
    if (auto it = payload.find("enabled"); it != payload.end() && it->is_boolean()) return it->get<bool>();
  return false;
}

namespace {

std::shared_ptr<LiveWsService> service_of(const CommandContext& ctx) {
  return ctx.app->services().get<LiveWsService>();
}

boost::asio::awaitable<CommandAnswer> live_ws_connect(CommandContext ctx, Args args) {
  auto svc = service_of(ctx);
  if (!svc) co_return fail(state_not_managed_text("state", ctx.command));
  const Json* payload = args.optional_json("payload");
  // An absent payload gets an ordinary failure answer, while one that cannot be read as connect
  // parameters fails the command itself.
  if (!payload) co_return failure_answer("Missing payload");
  auto params = read_connect_params(*payload);
  if (!params.ok()) co_return fail("非法 live-ws-connect 入参: " + params.error());
  auto op = run_live_ws_connect(svc, std::move(*params));
  Json answer = co_await std::move(op);
  co_return answer;
}

// The status query and the manual stop await the actor as tasks: the window
// thread never waits for it.
boost::asio::awaitable<CommandAnswer> live_ws_get_status(CommandContext ctx, Args) {
  auto svc = service_of(ctx);
  if (!svc) co_return fail(state_not_managed_text("state", ctx.command));
  auto op = svc->status_snapshot();
  auto snapshot = co_await std::move(op);
  if (!snapshot.ok()) co_return fail(snapshot.error());
  co_return std::move(*snapshot);
}

boost::asio::awaitable<CommandAnswer> live_ws_disconnect(CommandContext ctx, Args) {
  auto svc = service_of(ctx);
  if (!svc) co_return fail(state_not_managed_text("state", ctx.command));
  auto op = run_live_ws_disconnect(svc);
  Json answer = co_await std::move(op);
  co_return answer;
}

CommandAnswer live_ws_set_diagnostics_enabled(const CommandContext& ctx, const Args& args) {
  auto svc = service_of(ctx);
  if (!svc) return fail(state_not_managed_text("state", ctx.command));
  // The page sends the flag or {enabled}; anything else would switch the
  // diagnostics off while the page believes it asked for something else.
  const Json& payload = args.json("payload");
  // A bare boolean needs no further check. An object is checked for its "enabled" field, and any
  // other type is reported as invalid.
  if (!payload.is_boolean()) {
    const std::optional<std::string> wrong =
        payload.is_object() ? json::map_payload_error(payload, {{"enabled", json::Shape::boolean, true}})
                            : json::invalid_type(payload, "a boolean or a map").message;
    if (wrong) return failure_answer("invalid diagnostics payload: " + *wrong);
  }
  // The shape has been checked by now, so a false here is meant to switch diagnostics off.
  const bool enabled = read_diagnostics_flag(payload);
  // The service's flag is set first; the runtime is told as well only when its hook is present.
  // The answer repeats the value that was applied.
  svc->diagnostics_enabled()->store(enabled);
  if (const auto& runtime = svc->hooks().runtime) runtime->set_uplink_diagnostics_enabled(enabled);
  return Json{{"success", true}, {"enabled", enabled}};
}

CommandAnswer tiktok_live_disconnect(const CommandContext&, const Args&) {
  return failure_answer("not_implemented");
}

}  // namespace

void add_live_ws_commands(CommandTable& table) {
  table.add({"live_ws_connect", RunMode::task, {{"payload", ArgKind::json_optional}}, {}, live_ws_connect});
  table.add({"live_ws_get_status", RunMode::task, {}, {}, live_ws_get_status});
  table.add({"live_ws_disconnect", RunMode::task, {}, {}, live_ws_disconnect});
  // Setting the flag awaits nothing, so this one uses the window handler slot, the fourth field,
  // and leaves the task slot empty.
  table.add({"live_ws_set_diagnostics_enabled", RunMode::window, {{"payload", ArgKind::json}},
             live_ws_set_diagnostics_enabled, {}});
  // The page calls it without arguments.
  table.add({"tiktok_live_disconnect", RunMode::window, {}, tiktok_live_disconnect, {}});
  // This command is defined elsewhere but registered here, so build_command_table gets it through
  // this function.
  add_live_user_data_command(table);
}

}  // namespace zelto::app
