// The eight timer and gift-rank commands: each forwards its payload with
// its feature and action to the timed-feature actor and answers the actor's
// reply unchanged (refusals travel inside it).

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/runtime_commands.hpp"
#include "app_context/app.hpp"
#include "timed_features/timed_feature_service.hpp"

namespace zelto::app {

namespace {

// The pointers refer to string literals, which live as long as the program, so a row can be copied
// freely.
struct Forward {
  const char* command;
  const char* feature;
  const char* action;
};

// The loop below registers each row, so a new row is enough to add a command. Feature and action
// are spelled out because the command name does not yield them: gift_rank in a name is sent as
// "gift-rank".
constexpr Forward kForwards[] = {
    {"additional_runtime_timer_configure", "timer", "configure"},
    {"additional_runtime_timer_upsert_config", "timer", "upsert-config"},
    {"additional_runtime_timer_command", "timer", "command"},
    {"additional_runtime_timer_adjust", "timer", "adjust"},
    {"additional_runtime_gift_rank_configure", "gift-rank", "configure"},
    {"additional_runtime_gift_rank_upsert_config", "gift-rank", "upsert-config"},
    {"additional_runtime_gift_rank_command", "gift-rank", "command"},
    {"additional_runtime_gift_rank_adjust_item", "gift-rank", "adjust-item"},
};

}  // namespace

void add_additional_timed_commands(CommandTable& table) {
  for (const Forward& f : kForwards) {
    // Captures the row by value. The coroutine does not start until it is awaited and reads the
    // row through the closure, so the handler object must still exist when the coroutine first
    // runs.
    TaskHandler handler = [f](CommandContext ctx, Args args) -> boost::asio::awaitable<CommandAnswer> {
      auto service = ctx.app->services().get<TimedFeatureService>();
      if (!service) co_return fail(state_not_managed_text("timed_features", ctx.command));
      nlohmann::json payload = args.take_json("payload");
      // The strings are built before the await; once the reply arrives, the captured row is not
      // read again.
      std::string feature = f.feature;
      std::string action = f.action;
      nlohmann::json answer = co_await service->send_command(std::move(feature), std::move(action), std::move(payload));
      co_return answer;
    };
    table.add({f.command, RunMode::task, {{"payload", ArgKind::json}}, {}, std::move(handler)});
  }
}

}  // namespace zelto::app
