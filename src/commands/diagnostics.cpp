/*
 * Builds a snapshot of the system, the proxy and the network, answers it as JSON and also appends
 * it to the main log. The system and proxy sections are collected in one blocking-pool job, then
 * the network targets are probed from the coroutine. The log line is written last, so it holds the
 * same report that is answered.
 */
#include "commands/commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "app_context/generated_context.hpp"
#include "core/log/log_files.hpp"
#include "diagnostics/diagnostics.hpp"

#include <algorithm>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

boost::asio::awaitable<CommandAnswer> diagnostics_collect(CommandContext ctx, Args args) {
  App& app = *ctx.app;
  auto registered = app.services().get<DiagnosticsSettings>();
  // Default settings stand in when none are registered, so the command still works.
  const DiagnosticsSettings settings = registered ? *registered : DiagnosticsSettings{};
  const Json* payload = args.optional_json("payload");
  std::optional<Json> app_proxy;
  // A payload that is absent, not an object or without appProxy leaves this empty, and the proxy
  // section then receives a null pointer. An appProxy of JSON null is still passed on as a value.
  if (payload && payload->is_object())
    if (auto it = payload->find("appProxy"); it != payload->end()) app_proxy = *it;
  std::string version;
  if (auto package = app.services().get<PackageIdentity>()) version = package->version.text();

  const std::optional<Json>* proxy_copy = &app_proxy;
  const std::string* version_text = &version;
  auto snapshot = co_await on_blocking_pool(ctx, "采集系统信息失败: ", [proxy_copy, version_text] {
    // The order matters: first is the system section and second the proxy section, as the report
    // below reads them.
    return std::make_pair(diagnostics_system_section(*version_text),
                          diagnostics_proxy_section(*proxy_copy ? &**proxy_copy : nullptr));
  });
  if (!snapshot.ok()) co_return fail(snapshot.error());

  Json network = Json::array();
  // Each probe is awaited before the next begins, so results keep the order of the targets and the
  // waiting times add up.
  for (auto& target : probe_targets(payload, settings)) network.push_back(co_await probe_target(target, settings, app.clock()));
  Json report{{"network", std::move(network)}, {"proxy", std::move(snapshot->second)}, {"system", std::move(snapshot->first)}};

  // A clock reading below zero is logged as 0.
  const std::int64_t now = std::max<std::int64_t>(app.clock().now_ms(), 0);
  // dump with indent -1 keeps the report on one line, and the replace handler substitutes invalid
  // UTF-8 where the default would throw.
  const std::string line = std::to_string(now) + " INFO zelto_desk::diagnostics: 环境快照 " +
                           report.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  const auto* folder = &app.options().log_folder;
  const std::string* text = &line;
  (void)co_await on_blocking_pool(ctx, "", [folder, text] { log::append_main_log_line(*folder, *text); });
  co_return report;
}

}  // namespace

void add_diagnostics_commands(CommandTable& table) {
  table.add({"diagnostics_collect", RunMode::task_pool, {{"payload", ArgKind::json_optional}}, {}, diagnostics_collect});
}

}  // namespace zelto::app
