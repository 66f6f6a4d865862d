// The four interaction-goal commands: each forwards its payload to the goal
// actor with its own action and answers the actor's reply unchanged.

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"

#include "app_context/app.hpp"
#include "commands/runtime_commands.hpp"
#include "interaction_goals/interaction_goal_service.hpp"

#include <array>
#include <utility>

namespace zelto::app {

namespace {

// Each action gets its own instantiation, so a handler needs no captured state. A missing service
// ends the call before the payload is taken out of the arguments. send_command expects the action
// first and the payload second.
template <const char* Action>
boost::asio::awaitable<CommandAnswer> forward_goal_action(CommandContext ctx, Args args) {
  auto service = ctx.app->services().get<InteractionGoalService>();
  if (!service) co_return fail(state_not_managed_text("svc", ctx.command));
  std::string action(Action);
  nlohmann::json payload = args.take_json("payload");
  auto answer = co_await service->send_command(std::move(action), std::move(payload));
  co_return answer;
}

// The arrays have static storage, so their addresses can serve as template arguments. Their text
// is exactly what the actor receives, hyphens included.
constexpr char kConfigure[] = "configure";
constexpr char kUpsertConfig[] = "upsert-config";
constexpr char kCommand[] = "command";
constexpr char kSetCurrent[] = "set-current";

}  // namespace

void add_interaction_goal_commands(CommandTable& table) {
  // The size must match the number of rows: a spare slot would be filled with a null name and an
  // empty handler, and the loop below would register it.
  const std::array<std::pair<const char*, TaskHandler>, 4> commands{{
      {"additional_runtime_interaction_goal_configure", &forward_goal_action<kConfigure>},
      {"additional_runtime_interaction_goal_upsert_config", &forward_goal_action<kUpsertConfig>},
      {"additional_runtime_interaction_goal_command", &forward_goal_action<kCommand>},
      {"additional_runtime_interaction_goal_set_current", &forward_goal_action<kSetCurrent>},
  }};
  for (const auto& [name, handler] : commands)
    table.add({name, RunMode::task, {{"payload", ArgKind::json}}, {}, handler});
}

}  // namespace zelto::app
