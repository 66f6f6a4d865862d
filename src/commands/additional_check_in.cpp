// The check-in commands: each takes its one "payload" argument to the
// check-in actor and answers the actor's reply, or the stopped answer when
// the actor has gone.

#include "app_context/app.hpp"
#include "check_in/check_in_service.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/runtime_commands.hpp"

#include <memory>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// Looks the service up on every call, because it may not be registered; the failure text then
// names the command that asked. The callers keep the shared pointer in their coroutine frame,
// which holds the service alive while they wait for its reply.
Result<std::shared_ptr<CheckInService>> check_in_service(const CommandContext& ctx) {
  auto service = ctx.app->services().get<CheckInService>();
  if (!service) return fail(state_not_managed_text("svc", ctx.command));
  return service;
}

asio::awaitable<CommandAnswer> configure(CommandContext ctx, Args args) {
  auto service = check_in_service(ctx);
  if (!service.ok()) co_return service.failure();
  Json payload = args.take_json("payload");
  Json answer = co_await (*service)->configure(std::move(payload));
  co_return answer;
}

// The action is a template argument, so each instantiation is a plain function that fits the
// table's task handler slot. Unlike configure, it goes through send_command, which takes the
// payload first and the action second.
template <const char* Action>
asio::awaitable<CommandAnswer> forward(CommandContext ctx, Args args) {
  auto service = check_in_service(ctx);
  if (!service.ok()) co_return service.failure();
  Json payload = args.take_json("payload");
  std::string action = Action;
  Json answer = co_await (*service)->send_command(std::move(payload), std::move(action));
  co_return answer;
}

// Named arrays are needed because a string literal cannot itself be a template argument.
constexpr char kReset[] = "reset";
constexpr char kTest[] = "test";

}  // namespace

void add_additional_check_in_commands(CommandTable& table) {
  const std::vector<ArgSpec> payload{{"payload", ArgKind::json}};
  table.add({"additional_runtime_check_in_configure", RunMode::task, payload, {}, configure});
  table.add({"additional_runtime_check_in_reset", RunMode::task, payload, {}, forward<kReset>});
  // The action sent for this command is "test", not "test_push".
  table.add({"additional_runtime_check_in_test_push", RunMode::task, payload, {}, forward<kTest>});
}

}  // namespace zelto::app
