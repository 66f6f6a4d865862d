/*
 * Drives the tools through the command table as the main window would, from argument check to
 * handler to answer. Two kinds of refusal are kept apart: a missing payload or service rejects the
 * call itself, while a payload the tool cannot read is an ordinary answer with an error text and
 * success false. Handlers run on the tools fixture's virtual time, and the app fixture only holds
 * the service they look up. The last test makes a state event throw and checks that the tools
 * still answer.
 */
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"

#include "app_context/tests/test_support.hpp"
#include "tools/tests/tools_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

struct ToolCommands {
  // The handlers find the tools through the app's services, so the fixture's own instance is
  // registered there. Commands and direct checks on the fixture then see the same state.
  ToolCommands() { app.app->services().add<ToolsService>(tools.service); }

  /// The command as the main window calls it: arguments checked, then the
  /// handler; a refusal is {"rejected": text}.
  Json invoke(const std::string& command, Json body) {
    const CommandEntry* entry = table.find(command);
    if (!entry) return Json{{"rejected", "no such command"}};
    // The argument check comes before the handler, so a call without its payload is rejected here
    // and never reaches the tools.
    auto args = extract_args(*entry, std::move(body));
    if (!args.ok()) return Json{{"rejected", args.error()}};
    CommandContext ctx{app.app, shell::Caller{"main", "zelto://localhost", "", true}, command};
    auto answer = run(*entry, std::move(ctx), std::move(*args));
    if (!answer.ok()) return Json{{"rejected", answer.error()}};
    return *answer;
  }
  /// The command's task, run on the tools' virtual time.
  CommandAnswer run(const CommandEntry& entry, CommandContext ctx, Args args) {
    // Drives the fixture's loop until the task is done. A task that yields no answer turns into
    // the failure "unanswered", so the test fails with a text to read.
    auto answer = tools.vt.run(entry.task(std::move(ctx), std::move(args)));
    return answer ? std::move(*answer) : CommandAnswer(fail("unanswered"));
  }

  testing::AppFixture app{"tools-commands"};
  testing::ToolsFixture tools;
  CommandTable table = build_command_table();
};

// Both refusal checks below loop over this list, so a command added here is covered by them
// without further code.
const char* const kCommands[] = {
    "additional_runtime_voting_configure",     "additional_runtime_voting_upsert_config",
    "additional_runtime_voting_remove_config", "additional_runtime_voting_start",
    "additional_runtime_voting_clear",         "additional_runtime_voting_reset",
    "additional_runtime_lucky_draw_configure", "additional_runtime_lucky_draw_upsert_config",
    "additional_runtime_lucky_draw_remove_config", "additional_runtime_lucky_draw_start",
    "additional_runtime_lucky_draw_reset",     "additional_runtime_like_board_configure",
    "additional_runtime_like_board_start",     "additional_runtime_like_board_end",
    "additional_runtime_like_board_reset",
};

TEST(ToolCommands, RefuseACallWithoutPayloadOrWithoutTheService) {
  ToolCommands c;
  for (const std::string command : kCommands)
    EXPECT_EQ(c.invoke(command, Json::object()),
              (Json{{"rejected", "invalid args `payload` for command `" + command + "`: command " + command +
                                     " missing required key payload"}}));
  testing::AppFixture empty{"tools-commands-empty"};  // no tools service registered
  for (const std::string command : kCommands) {
    CommandContext ctx{empty.app, shell::Caller{"main", "zelto://localhost", "", true}, command};
    // Skips the argument check by building the arguments directly. The payload key is present,
    // though null, so the refusal can only come from the missing service.
    auto answer = c.run(*c.table.find(command), ctx, Args(Json{{"payload", nullptr}}));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "state not managed for field `service` on command `" + command + "`");
  }
}

TEST(ToolCommands, AnswerPayloadErrorsWithTheReadersText) {
  // The expected texts show where reading stopped. A missing "config" reads as null, and the
  // voting and lucky draw errors name the part that failed, while the like board's text comes
  // without a prefix.
  struct Row {
    const char* command;
    Json payload;
    const char* error;
  } rows[] = {
      {"additional_runtime_voting_configure", {{"configs", nullptr}},
       "invalid configs payload: invalid type: null, expected a sequence"},
      {"additional_runtime_voting_configure", {{"configs", {{{"id", "v"}}}}},
       "invalid configs payload: missing field `roomTiktokId`"},
      {"additional_runtime_voting_upsert_config", Json::object(),
       "invalid config payload: invalid type: null, expected struct VotingToolRegisteredConfig"},
      {"additional_runtime_lucky_draw_configure", {{"configs", "x"}},
       "invalid configs payload: invalid type: string \"x\", expected a sequence"},
      {"additional_runtime_lucky_draw_upsert_config",
       {{"config", {{"id", "w"}, {"roomTiktokId", "r"}, {"config", {{"options", {"bare"}}}}}}},
       "invalid config payload: invalid type: string \"bare\", expected struct LuckyOptionInput"},
      {"additional_runtime_like_board_configure", {{"config", {{"roomTiktokId", "r"}}}}, "missing field `id`"},
      {"additional_runtime_like_board_configure", {{"config", {{"id", "b"}, {"roomTiktokId", "r"}, {"config", 5}}}},
       "invalid type: integer `5`, expected struct LikeBoardConfigInput"},
  };
  ToolCommands c;
  for (const Row& r : rows) {
    // Forgets the voting events of earlier rows, since all rows share one set of tools. The check
    // after the loop then looks for events of every kind.
    c.tools.take("voting");
    const Json answer = c.invoke(r.command, Json{{"payload", r.payload}});
    EXPECT_EQ(answer, (Json{{"error", r.error}, {"success", false}})) << r.command << " " << r.payload.dump();
  }
  EXPECT_TRUE(c.tools.events.empty());  // nothing emitted for a refused payload
}

TEST(ToolCommands, RunEachToolFromItsCommands) {
  ToolCommands c;
  // Fixes the random input of the draw, so that the winner further down can be foretold.
  c.tools.draws = {100};
  const Json configs = Json::array({{{"id", "v"}, {"roomTiktokId", "r"}, {"config", {{"durationSeconds", 5}}}}});
  EXPECT_EQ(c.invoke("additional_runtime_voting_configure", {{"payload", {{"configs", configs}, {"roomTiktokId", "r"}}}})
                ["roomTiktokId"],
            "r");
  EXPECT_EQ(c.invoke("additional_runtime_voting_start", {{"payload", {{"configId", "v"}}}})["success"], true);
  const Json removed = c.invoke("additional_runtime_voting_remove_config", {{"payload", {{"configId", "v"}}}});
  EXPECT_TRUE(removed["runtimes"].contains("v"));  // an object payload names the empty id
  // This command takes the id as a bare string, so only this call removes the vote; the object
  // payload above left it in place.
  EXPECT_FALSE(c.invoke("additional_runtime_voting_remove_config", {{"payload", "v"}})["runtimes"].contains("v"));

  const Json wheels = Json::array(
      {{{"id", "w"}, {"roomTiktokId", "r"}, {"config", {{"options", {{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}}, {{"text", "d"}}}}}}}});
  c.invoke("additional_runtime_lucky_draw_configure", {{"payload", {{"configs", wheels}}}});
  const Json drawn = c.invoke("additional_runtime_lucky_draw_start", {{"payload", {{"configId", "w"}}}});
  // A start answers with the state wrapped in "state", next to its success flag. Ending the board,
  // as below, answers with the state itself.
  EXPECT_EQ(drawn["state"]["runtimes"]["w"]["winnerIndex"], 0);  // input 100 draws 0.103 of 4

  c.invoke("additional_runtime_like_board_configure", {{"payload", {{"config", {{"id", "b"}, {"roomTiktokId", "r"}}}}}});
  // The payload key must be present, but this command accepts null as its value.
  const Json started = c.invoke("additional_runtime_like_board_start", {{"payload", nullptr}});
  EXPECT_EQ(started["state"]["snapshot"]["status"], "running");
  EXPECT_FALSE(started.contains("error"));
  EXPECT_EQ(c.invoke("additional_runtime_like_board_end", {{"payload", nullptr}})["snapshot"]["status"], "ended");
}


TEST(ToolCommands, AHandlerThatThrowsAnswersItsCommandAndTheToolsGoOn) {
  ToolCommands c;
  const Json vote = {{"id", "v"}, {"roomTiktokId", "r"}, {"config", {{"durationSeconds", 5}}}};
  const Json other = {{"id", "v2"}, {"roomTiktokId", "r"}, {"config", {{"durationSeconds", 5}}}};
  c.invoke("additional_runtime_voting_configure", {{"payload", {{"configs", {vote}}}}});
  // Only one emission fails, so the commands after the next one run normally again.
  c.tools.emits_failing = 1;  // the state event of the next command throws
  // The exception's text becomes the command's error. Without an answer here the caller would be
  // left waiting.
  EXPECT_EQ(c.invoke("additional_runtime_voting_configure", {{"payload", {{"configs", {vote, other}}}}}),
            (Json{{"error", "state event refused"}, {"success", false}}));
  // Every tool still answers, with the state the failed command left.
  const Json reset = c.invoke("additional_runtime_voting_reset", {{"payload", {{"configId", "v2"}}}});
  // The failed configure had already registered "v2" before its event threw, and that change is
  // not rolled back. Resetting "v2" therefore finds it, with "v" beside it.
  EXPECT_TRUE(reset["runtimes"].contains("v") && reset["runtimes"].contains("v2")) << reset.dump();
  // No board was ever configured here, so this error is the proper answer of a working tool and
  // not a trace of the earlier failure.
  EXPECT_EQ(c.invoke("additional_runtime_like_board_start", {{"payload", nullptr}})["error"],
            "Like board config is not registered in runtime");
  // Removing a wheel that was never registered is no error: the answer is still the lucky draw
  // state.
  EXPECT_TRUE(c.invoke("additional_runtime_lucky_draw_remove_config", {{"payload", "w"}}).contains("runtimes"));
}

}  // namespace
}  // namespace zelto::app
