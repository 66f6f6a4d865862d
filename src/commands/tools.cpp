// The interactive tools' commands: voting, lucky draw and like board. Each
// takes the `payload` argument and answers what the tools service answers.

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/runtime_commands.hpp"
#include "tools/additional_service.hpp"

namespace zelto::app {

namespace {

using Json = nlohmann::json;

// The command is a template argument, so each tool command gets its own function with one common
// signature. That lets plain function pointers fill the table below without any captured state.
template <ToolCommand Command>
boost::asio::awaitable<CommandAnswer> forward_tool_command(CommandContext ctx, Args args) {
  auto service = ctx.app->services().get<AdditionalService>();
  // An unregistered service is a command error that names the command, not a JSON answer from the
  // tools.
  if (!service) co_return fail(state_not_managed_text("service", ctx.command));
  Json payload = args.take_json("payload");
  // The local shared pointer keeps the service alive until the awaited command has finished, and
  // the payload is moved in because nothing here needs it again.
  auto asked = service->command(Command, std::move(payload));
  Json answer = co_await std::move(asked);
  co_return answer;
}

}  // namespace

void add_tools_commands(CommandTable& table) {
  // Each row ties a public command name to one ToolCommand value. The compiler can't notice a name
  // paired with the wrong value, so both halves of a new row need checking against each other.
  const std::pair<const char*, TaskHandler> commands[] = {
      {"additional_runtime_voting_configure", &forward_tool_command<ToolCommand::voting_configure>},
      {"additional_runtime_voting_upsert_config", &forward_tool_command<ToolCommand::voting_upsert_config>},
      {"additional_runtime_voting_remove_config", &forward_tool_command<ToolCommand::voting_remove_config>},
      {"additional_runtime_voting_start", &forward_tool_command<ToolCommand::voting_start>},
      {"additional_runtime_voting_clear", &forward_tool_command<ToolCommand::voting_clear>},
      {"additional_runtime_voting_reset", &forward_tool_command<ToolCommand::voting_reset>},
      {"additional_runtime_lucky_draw_configure", &forward_tool_command<ToolCommand::lucky_draw_configure>},
      {"additional_runtime_lucky_draw_upsert_config", &forward_tool_command<ToolCommand::lucky_draw_upsert_config>},
      {"additional_runtime_lucky_draw_remove_config", &forward_tool_command<ToolCommand::lucky_draw_remove_config>},
      {"additional_runtime_lucky_draw_start", &forward_tool_command<ToolCommand::lucky_draw_start>},
      {"additional_runtime_lucky_draw_reset", &forward_tool_command<ToolCommand::lucky_draw_reset>},
      {"additional_runtime_like_board_configure", &forward_tool_command<ToolCommand::like_board_configure>},
      {"additional_runtime_like_board_start", &forward_tool_command<ToolCommand::like_board_start>},
      {"additional_runtime_like_board_end", &forward_tool_command<ToolCommand::like_board_end>},
      {"additional_runtime_like_board_reset", &forward_tool_command<ToolCommand::like_board_reset>},
  };
  // Every tool command is registered alike, as a task with one JSON argument named "payload", the
  // name forward_tool_command reads.
  for (const auto& [name, handler] : commands)
    table.add({name, RunMode::task, {{"payload", ArgKind::json}}, {}, handler});
}

}  // namespace zelto::app
