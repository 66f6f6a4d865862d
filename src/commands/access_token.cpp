/*
 * Passes a new access token to the holders that access_token_holders finds for the app, or clears
 * the user state those holders keep. Both handlers reach the holders through that one call, so
 * they act on the same set, and both are registered to run in window mode.
 */
#include "commands/commands.hpp"

#include "access_token/access_token.hpp"
#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "widget_preview/widget_preview.hpp"

namespace zelto::app {

using Json = nlohmann::json;

namespace {

CommandAnswer auth_update_access_token(const CommandContext& ctx, const Args& args) {
  auto token = read_access_token(args.json("payload"));
  // The check comes before distribution, so a payload without a token leaves the holders as they
  // were.
  if (!token) return failure_answer("Missing accessToken");
  distribute_access_token(access_token_holders(*ctx.app), *token);
  return success_answer();
}

CommandAnswer auth_clear_user_state(const CommandContext& ctx, const Args&) {
  clear_user_state(access_token_holders(*ctx.app));
  // The preview shows the account's widget through its link: it goes with
  // the account.
  close_widget_preview(ctx.app->shell());
  return success_answer();
}

}  // namespace

void add_access_token_commands(CommandTable& table) {
  table.add({"auth_update_access_token", RunMode::window, {{"payload", ArgKind::json}}, auth_update_access_token, {}});
  table.add({"auth_clear_user_state", RunMode::window, {}, auth_clear_user_state, {}});
}

}  // namespace zelto::app
