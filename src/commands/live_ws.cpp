#include "commands/live_ws_commands.hpp"

// GCC 12 reports a false mismatched operator delete for inlined coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/app.hpp"
#include "commands/command_dispatch.hpp"
#include "commands/runtime_commands.hpp"
#include "runtime/runtime_service.hpp"

namespace zelto::app {

using Json = nlohmann::json;

namespace {

bool is_active_status(const std::string& status) {
  return status == "connecting" || status == "connected" || status == "reconnecting";
}

Json failure_answer(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

}  // namespace

boost::asio::awaitable<Json> run_live_ws_connect(LiveWsServicePtr svc, ConnectParams params) {
  LiveWsStatus& status = *svc->status();
  const std::string raw_host = params.hostName;
  const std::string host = strip_handle_prefix(params.hostName);
  std::string check_error;
  if (host.empty())
    check_error = "Missing hostName";
  else if (trimmed(params.authorization).empty())
    check_error = "Missing authorization header";
  else if (trimmed(params.serverBaseUrl).empty())
    check_error = "Missing serverBaseUrl";
  if (!check_error.empty()) {
    // The connection that runs keeps running: its status (and a like board
    // that runs with it) is left alone; only an idle service shows the error.
    bool publish = false;
    {
      std::lock_guard lock(status.mutex);
      if (!is_active_status(status.status)) {
        status.status = "error";
        status.detail.reset();
        publish = true;
      }
    }
    if (publish) {
      emit_live_ws_status(*svc, "error", raw_host, "", std::nullopt, check_error);
      svc->set_collector_status("error");
    }
    co_return failure_answer(check_error);
  }

  stop_live_ws_session(status);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(status.mutex);
    status.reconnectAttempts = 0;
    status.roomProbeCount = 0;
    status.openRetryCount = 0;
    status.accessToken = trimmed(params.authorization);
    generation = status.generation;
  }
  auto result = co_await start_live_ws_connection(svc, std::move(params), generation, false, false);
  if (result.ok()) co_return Json{{"success", true}, {"roomId", *result}};
  const std::string error = result.error();
  if (error == kConnectionReplaced) co_return Json{{"success", false}, {"error", error}, {"replaced", true}};
  bool current = false;
  {
    std::lock_guard lock(status.mutex);
    if (status.generation == generation) {
      status.status = "error";
      status.detail.reset();
      current = true;
    }
  }
  if (current) {
    emit_live_ws_status(*svc, "error", raw_host, "", std::nullopt, error);
    svc->set_collector_status("error");
  }
  co_return failure_answer(error);
}

Json run_live_ws_disconnect(LiveWsService& svc) {
  if (const auto& log = svc.hooks().collector_log) log->post_disconnect("MANUAL", "WebSocket disconnected");
  LiveWsStatus& status = *svc.status();
  stop_live_ws_session(status);
  {
    // Stored as published: the status query then says what the user interface was told.
    std::lock_guard lock(status.mutex);
    status.reconnectAttempts = 0;
    status.status = "disconnected";
  }
  emit_live_ws_status(svc, "disconnected", "", "", std::nullopt, std::string("Runtime采集已断开"));
  svc.set_collector_status("disconnected");
  return Json{{"success", true}};
}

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
  if (!payload) co_return failure_answer("Missing payload");
  auto params = read_connect_params(*payload);
  if (!params.ok()) co_return fail("非法 live-ws-connect 入参: " + params.error());
  Json answer = co_await run_live_ws_connect(svc, std::move(*params));
  co_return answer;
}

CommandAnswer live_ws_get_status(const CommandContext& ctx, const Args&) {
  auto svc = service_of(ctx);
  if (!svc) return fail(state_not_managed_text("state", ctx.command));
  return live_ws_status_snapshot(*svc->status());
}

CommandAnswer live_ws_disconnect(const CommandContext& ctx, const Args&) {
  auto svc = service_of(ctx);
  if (!svc) return fail(state_not_managed_text("state", ctx.command));
  return run_live_ws_disconnect(*svc);
}

CommandAnswer live_ws_set_diagnostics_enabled(const CommandContext& ctx, const Args& args) {
  auto svc = service_of(ctx);
  if (!svc) return fail(state_not_managed_text("state", ctx.command));
  const bool enabled = read_diagnostics_flag(args.json("payload"));
  svc->diagnostics_enabled()->store(enabled);
  if (const auto& runtime = svc->hooks().runtime) runtime->set_uplink_diagnostics_enabled(enabled);
  return Json{{"success", true}, {"enabled", enabled}};
}

CommandAnswer tiktok_live_disconnect(const CommandContext&, const Args&) {
  return Json{{"success", false}, {"error", "not_implemented"}};
}

}  // namespace

void add_live_ws_commands(CommandTable& table) {
  table.add({"live_ws_connect", RunMode::task, {{"payload", ArgKind::json_optional}}, {}, live_ws_connect});
  table.add({"live_ws_get_status", RunMode::window, {}, live_ws_get_status, {}});
  table.add({"live_ws_disconnect", RunMode::window, {}, live_ws_disconnect, {}});
  table.add({"live_ws_set_diagnostics_enabled", RunMode::window, {{"payload", ArgKind::json}},
             live_ws_set_diagnostics_enabled, {}});
  table.add({"tiktok_live_disconnect", RunMode::window, {{"payload", ArgKind::json}}, tiktok_live_disconnect, {}});
  add_live_user_data_command(table);
}

}  // namespace zelto::app
