#include "app/runtime_commands.hpp"

#include "app/app.hpp"
#include "app/command_dispatch.hpp"
#include "app/commands.hpp"
#include "widget_server/lib.hpp"

#include <limits>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

std::optional<std::int64_t> signed_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

RuntimeServiceMessage::Configure read_configure_credentials(const Json& payload) {
  return {string_member(payload, "accessToken"), string_member(payload, "serverBaseUrl"),
          string_member(payload, "deviceId"), string_member(payload, "deviceName")};
}

std::string read_select_anchor_id(const Json& payload) { return string_member(payload, "anchorId").value_or(""); }

std::optional<FreeRoundTarget> read_free_round_target(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  FreeRoundTarget target;
  if (auto it = payload.find("enabled"); it != payload.end() && it->is_boolean()) target.enabled = it->get<bool>();
  if (auto it = payload.find("score"); it != payload.end()) target.score = signed_integer(*it).value_or(0);
  return target;
}

std::vector<std::pair<std::string, std::int64_t>> collect_score_baseline_votes(const Json& payload) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (!payload.is_object()) return out;
  for (auto it = payload.begin(); it != payload.end(); ++it)
    if (auto count = signed_integer(it.value())) out.emplace_back(it.key(), *count);
  return out;
}

RoundAdjustmentsUpdate read_round_adjustments_update(const Json& payload) {
  RoundAdjustmentsUpdate update;
  if (!payload.is_object() || payload.empty()) return update;
  if (auto it = payload.find("roundNumber"); it != payload.end()) update.roundNumber = signed_integer(*it).value_or(-1);
  if (auto it = payload.find("adjustments"); it != payload.end()) update.adjustments = collect_score_baseline_votes(*it);
  return update;
}

std::optional<std::string> read_finish_revive_result(const Json* payload) {
  if (!payload || !payload->is_object() || payload->empty()) return std::nullopt;
  return string_member(*payload, "result");
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) + "`";
}

namespace {

Json failure_answer(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

Result<std::shared_ptr<RuntimeService>> runtime_service(const CommandContext& ctx) {
  auto svc = ctx.app->services().get<RuntimeService>();
  if (!svc) return fail(state_not_managed_text("svc", ctx.command));
  return svc;
}

// The frame of every runtime command: post the job, wait for the reply
// object; a stopped actor or a dropped reply becomes a failure answer.
boost::asio::awaitable<CommandAnswer> run_on_actor(const CommandContext& ctx, engine::RuntimeJob& job) {
  auto svc = runtime_service(ctx);
  if (!svc.ok()) co_return fail(svc.error());
  std::shared_ptr<RuntimeService> service = *svc;
  auto reply = co_await service->call(std::move(job));
  if (!reply.ok()) co_return failure_answer(reply.error());
  co_return std::move(*reply);
}

template <engine::RuntimeJobOutput (*JobFn)(engine::RuntimeManager&, std::int64_t)>
boost::asio::awaitable<CommandAnswer> plain_command(CommandContext ctx, Args) {
  engine::RuntimeJob job(JobFn);
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

boost::asio::awaitable<CommandAnswer> runtime_configure(CommandContext ctx, Args args) {
  const Json& payload = args.json("payload");
  auto svc = runtime_service(ctx);
  if (!svc.ok()) co_return fail(svc.error());
  std::shared_ptr<RuntimeService> service = *svc;
  RuntimeServiceMessage::Configure credentials = read_configure_credentials(payload);
  engine::RuntimeJob job([value = payload](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_configure_job(manager, now, value);
  });
  auto reply = co_await service->configure(std::move(job), std::move(credentials));
  if (!reply.ok()) co_return failure_answer(reply.error());
  co_return std::move(*reply);
}

boost::asio::awaitable<CommandAnswer> runtime_dispose(CommandContext ctx, Args) {
  auto svc = runtime_service(ctx);
  if (!svc.ok()) co_return fail(svc.error());
  std::shared_ptr<RuntimeService> service = *svc;
  auto reply = co_await service->dispose();
  if (!reply.ok()) co_return failure_answer(reply.error());
  co_return std::move(*reply);
}

// Straight to the widget server, not through the actor: the adjustments are
// stored next to the runtime state and the state is re-sent when their
// configId is the current one.
boost::asio::awaitable<CommandAnswer> runtime_sync_ticket_adjustments(CommandContext ctx, Args args) {
  const Json* payload = args.optional_json("payload");
  auto cell = ctx.app->services().get<widget::LocalWidgetState>();
  if (!cell) co_return fail(state_not_managed_text("widget", ctx.command));
  auto handle = cell->handle();
  if (!handle) co_return failure_answer("local widget server not ready");
  if (!payload || !payload->is_object()) co_return failure_answer("invalid ticket adjustments payload");
  Json adjustments = *payload;
  std::shared_ptr<widget::WidgetServer> server = handle->server;
  auto guard = co_await server->lock_store();
  guard->accept_ticket_adjustments(std::move(adjustments));
  guard.release();
  co_return Json{{"success", true}};
}

void add_plain(CommandTable& table, const char* name, TaskHandler handler) {
  table.add({name, RunMode::task, {}, {}, std::move(handler)});
}

}  // namespace

void add_runtime_commands(CommandTable& table) {
  table.add({"runtime_configure", RunMode::task, {{"payload", ArgKind::json}}, {}, runtime_configure});
  add_plain(table, "runtime_prepare", plain_command<&engine::run_runtime_prepare_job>);
  add_plain(table, "runtime_start", plain_command<&engine::run_runtime_start_job>);
  add_plain(table, "runtime_pause", plain_command<&engine::run_runtime_pause_job>);
  add_plain(table, "runtime_end", plain_command<&engine::run_runtime_end_job>);
  add_plain(table, "runtime_next_round", plain_command<&engine::run_runtime_next_round_job>);
  add_plain(table, "runtime_get_snapshot", plain_command<&engine::run_runtime_get_snapshot_job>);
  table.add({"runtime_sync_ticket_adjustments", RunMode::task, {{"payload", ArgKind::json_optional}}, {},
             runtime_sync_ticket_adjustments});
  add_plain(table, "runtime_dispose", runtime_dispose);
}

}  // namespace zelto::app
