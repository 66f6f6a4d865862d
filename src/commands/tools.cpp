// The interactive tools' commands: voting, lucky draw and like board. Each
// takes the `payload` argument and answers what the tools service answers.

#include "handle/app.hpp"
#include "handle/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/runtime_commands.hpp"
#include "tools/additional_service.hpp"

namespace zelto::app {

namespace {

using Json = nlohmann::json;
using Handler = Json (AdditionalService::*)(const Json&);

void add_tool_command(CommandTable& table, std::string name, Handler handler) {
  auto run = [handler](const CommandContext& ctx, const Args& args) -> CommandAnswer {
    auto service = ctx.app->services().get<AdditionalService>();
    if (!service) return fail(state_not_managed_text("service", ctx.command));
    return ((*service).*handler)(args.json("payload"));
  };
  table.add({std::move(name), RunMode::window, {{"payload", ArgKind::json}}, std::move(run), {}});
}

}  // namespace

void add_tools_commands(CommandTable& table) {
  const std::pair<const char*, Handler> commands[] = {
      {"additional_runtime_voting_configure", &AdditionalService::voting_configure},
      {"additional_runtime_voting_upsert_config", &AdditionalService::voting_upsert_config},
      {"additional_runtime_voting_remove_config", &AdditionalService::voting_remove_config},
      {"additional_runtime_voting_start", &AdditionalService::voting_start},
      {"additional_runtime_voting_clear", &AdditionalService::voting_clear},
      {"additional_runtime_voting_reset", &AdditionalService::voting_reset},
      {"additional_runtime_lucky_draw_configure", &AdditionalService::lucky_draw_configure},
      {"additional_runtime_lucky_draw_upsert_config", &AdditionalService::lucky_draw_upsert_config},
      {"additional_runtime_lucky_draw_remove_config", &AdditionalService::lucky_draw_remove_config},
      {"additional_runtime_lucky_draw_start", &AdditionalService::lucky_draw_start},
      {"additional_runtime_lucky_draw_reset", &AdditionalService::lucky_draw_reset},
      {"additional_runtime_like_board_configure", &AdditionalService::like_board_configure},
      {"additional_runtime_like_board_start", &AdditionalService::like_board_start},
      {"additional_runtime_like_board_end", &AdditionalService::like_board_end},
      {"additional_runtime_like_board_reset", &AdditionalService::like_board_reset},
  };
  for (const auto& [name, handler] : commands) add_tool_command(table, name, handler);
}

}  // namespace zelto::app
