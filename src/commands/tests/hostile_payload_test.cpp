// Hostile page calls sent as bridge message text through the headless
// shell, to the program's real commands and services: each is refused with
// a clear text, the program lives on, and what was stored stays.

#include "app_context/command_dispatch.hpp"

#include "app/service_setup.hpp"
#include "app/tests/program_services.hpp"
#include "app_context/tests/test_support.hpp"
#include "live/live_ws_service.hpp"
#include "core/testing/eventually.hpp"
#include "shell/shell_base.hpp"
#include "widget_server/lib.hpp"
#include "widget_server/server.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

// Builds the text the page would send. The id can stay 1 because each call is answered before the
// next is sent.
std::string message(const std::string& command, const Json& args) {
  return Json{{"id", 1}, {"cmd", command}, {"args", args}}.dump();
}

// `levels` arrays, one inside the other, as text (never built as a value).
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Joins the message by hand around nested(), because going through Json would mean building the
// deep value first. For command c, key p and 2 levels the text is
// {"id":1,"cmd":"c","args":{"p":[[]]}}.
std::string deep_message(const std::string& command, const std::string& key, std::size_t levels) {
  return R"({"id":1,"cmd":")" + command + R"(","args":{")" + key + R"(":)" + nested(levels) + "}}";
}

// Wraps one entry as the payload of a configure command. Json::array states outright that a list
// is meant, where bare braces would be left to the library's own choice between array and object.
Json configure_list(const char* list_key, Json entry) {
  return Json{{"roomTiktokId", "room"}, {list_key, Json::array({std::move(entry)})}};
}

// The room is the same one configure_list uses, so an entry and the payload around it agree.
Json registration(const char* id, Json config) {
  return Json{{"id", id}, {"roomTiktokId", "room"}, {"config", std::move(config)}};
}

// Starts the program's services for each test and gives two ways to call them: send() takes any
// text and returns the raw answer, while call() expects success and returns the parsed body. A
// test fills the stores, takes a Stored copy, sends the bad calls and compares with a second copy.
class HostilePayloads : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::start_program_services(f);
  }

  // Goes in as message text, so parsing and the nesting and size limits are part of what is
  // tested.
  shell::HeadlessShell::Answer send(const std::string& text) { return f.shell.call_message("main", text); }

  Json call(const std::string& command, Json args) {
    auto answer = send(message(command, args));
    // Checks only that the call itself did not fail. A body with "success": false still passes
    // here, so a caller that cares has to look at that field.
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.json();
  }

  // A refusal: the call itself fails with `error`, or (not `rejected`) it
  // answers {"success": false} with `error`.
  static void expect_refused(const shell::HeadlessShell::Answer& answer, bool rejected, const std::string& error,
                             const std::string& shown) {
    if (rejected) {
      EXPECT_FALSE(answer.ok) << shown;
      EXPECT_EQ(answer.body, error) << shown;
      return;
    }
    // An ASSERT in a helper returns from the helper only, so the loop in the test goes on to its
    // next row.
    ASSERT_TRUE(answer.ok) << shown << ": " << answer.body;
    const Json body = answer.json();
    EXPECT_EQ(body["success"], false) << shown << ": " << body.dump();
    EXPECT_EQ(body["error"], error) << shown;
  }

  // What each store holds, read back through the program's own commands.
  struct Stored {
    Json voting, lucky_draw, timers, gift_rank, snapshot_session;
    std::size_t links = 0;
    std::string device_name;
    // The defaulted comparison covers each field, so a field added to the struct takes part
    // without further work. stored() has to fill it, though, or it compares equal without being
    // tested.
    bool operator==(const Stored&) const = default;
  };
  // Reads through commands that answer with the current state, so taking a copy must itself change
  // nothing. Otherwise two copies would differ even with no bad call in between.
  Stored stored() {
    Stored s;
    // A removal of the empty id removes nothing and answers the state.
    s.voting = call("additional_runtime_voting_remove_config", {{"payload", Json::object()}})["runtimes"];
    s.lucky_draw = call("additional_runtime_lucky_draw_remove_config", {{"payload", Json::object()}})["runtimes"];
    // An unknown timer command changes nothing and answers the state.
    s.timers = call("additional_runtime_timer_command", {{"payload", {{"configId", "t1"}, {"command", "none"}}}})
                   ["state"]["configs"];
    // Asks in the same way as for the timers: the command name "none" is unknown, and only the
    // state in the answer is used.
    s.gift_rank =
        call("additional_runtime_gift_rank_command", {{"payload", {{"configId", "g1"}, {"command", "none"}}}})
            ["state"]["configs"];
    // Only the session id is kept from the snapshot. The test that needs the rest compares the
    // whole snapshot itself.
    s.snapshot_session = call("runtime_get_snapshot", Json::object())["snapshot"]["sessionId"];
    // Without a running widget server the count stays 0, which is why fill() waits for the handle
    // before it stores a link.
    if (auto handle = f.app->services().get<widget::LocalWidgetState>()->handle())
      s.links = handle->server->runtime_link_count();
    s.device_name = call("get_device_info", Json::object())["deviceName"].get<std::string>();
    return s;
  }

  // Something in every store, as the front end would have sent it.
  void fill() {
    // The runtime actor creates the widget server when it first runs.
    ASSERT_TRUE(zelto::testing::eventually([&] { return f.app->services().get<widget::LocalWidgetState>()->handle().has_value(); }));
    // Each store gets exactly one entry, so the test can check for sizes of 1. The ids t1 and g1
    // are the ones stored() names when it asks for the state.
    call("additional_runtime_voting_configure",
         {{"payload", configure_list("configs", registration("v1", {{"durationSeconds", 5}}))}});
    call("additional_runtime_lucky_draw_configure",
         {{"payload", configure_list("configs", registration("w1", {{"durationSeconds", 5},
                                                                    {"options", {{{"text", "x"}}, {{"text", "y"}}}}}))}});
    call("additional_runtime_timer_configure",
         {{"payload", configure_list("configs", registration("t1", {{"durationSeconds", 60}}))}});
    // The empty braces make the config a null Json value, not an empty object, and the entry is
    // still registered.
    call("additional_runtime_gift_rank_configure", {{"payload", configure_list("configs", registration("g1", {}))}});
    call("local_widget_sync_runtime_links",
         {{"payload", {{"links", {{{"code", "LINKCODE01"}, {"kind", "main"}, {"token", "wt"}, {"userToken", "ut"}}}}}}});
    // The anchor ids a1 and a2 are used again by the calls that select an anchor or set scores.
    const Json preset{{"id", "p1"},
                      {"name", "Friday"},
                      {"mode", "free"},
                      {"widgetToken", "wt"},
                      {"anchors", {{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}}},
                      {"config", {{"free", {{"roundDuration", 600}}}}}};
    const Json configured = call(
        "runtime_configure",
        {{"payload", {{"roomId", "7000"}, {"roomTiktokId", "room"}, {"sessionId", "s1"}, {"preset", preset}}}});
    // runtime_configure can report a refusal inside a successful call, which call() lets through,
    // so the field is checked here.
    ASSERT_EQ(configured["success"], true) << configured.dump();
    call("set_device_name", {{"payload", "Studio A"}});
  }

  testing::AppFixture f{"hostile-payloads"};
};

TEST_F(HostilePayloads, AreRefusedWithAClearTextAndKeepWhatWasStored) {
  fill();
  // The copy is taken after fill() and its sizes are checked, because two empty states would also
  // compare equal and the test would then prove nothing.
  const Stored before = stored();
  ASSERT_EQ(before.voting.size(), 1u) << before.voting.dump();
  ASSERT_EQ(before.lucky_draw.size(), 1u);
  ASSERT_EQ(before.timers.size(), 1u);
  ASSERT_EQ(before.gift_rank.size(), 1u);
  ASSERT_EQ(before.links, 1u);
  ASSERT_EQ(before.snapshot_session, "s1");

  const std::string deep = "call arguments are nested deeper than 128 levels";
  // 10 << 20 is 10485760, the byte count the expected errors quote.
  const std::string huge(10 << 20, 'x');
  const std::string bad_configs = "invalid configs payload: invalid type: integer `5`, expected a map";
  // The message is kept as text and not as a command with Json arguments, since the deep rows must
  // never exist as a Json value in the test.
  struct Row {
    std::string text;
    bool rejected;      // the call fails (else it answers {"success": false, "error"})
    std::string error;  // the text, or its beginning for an answer's "error"
  };
  // Where a refusal happens decides its form. Depth and text size are checked before the command
  // runs, so the call itself fails; a payload of the wrong shape reaches the command, which
  // answers with "success": false. The size limit depends on the key: 512 bytes for a device name,
  // 1024 for an id and 4096 for the name of a key. A long text is found at depth too, as with the
  // `id` inside a list of configs.
  const Row rows[] = {
      // Deep nesting: refused before any command sees it.
      {deep_message("runtime_configure", "payload", 1'000'000), true, deep},
      {deep_message("runtime_assign_gift", "payload", 200'000), true, deep},
      {deep_message("additional_runtime_timer_configure", "payload", 200'000), true, deep},
      {deep_message("additional_runtime_interaction_goal_configure", "payload", 200'000), true, deep},
      {deep_message("log_write", "payload", 200'000), true, deep},
      {R"({"id":1,"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + nested(200'000) + "}}", true, deep},
      // Payloads of the wrong shape.
      {message("additional_runtime_voting_configure", {{"payload", 5}}), false, bad_configs},
      {message("additional_runtime_lucky_draw_configure", {{"payload", 5}}), false, bad_configs},
      {message("additional_runtime_timer_configure", {{"payload", 5}}), false, bad_configs},
      {message("additional_runtime_gift_rank_configure", {{"payload", 5}}), false, bad_configs},
      {message("additional_runtime_timer_configure", {{"payload", {{"configs", "t1"}}}}), false,
       "invalid configs payload: invalid type: string \"t1\", expected a sequence"},
      {message("local_widget_sync_runtime_links", {{"payload", 5}}), false,
       "invalid runtime links payload: invalid type: integer `5`, expected a map"},
      {message("runtime_configure", {{"payload", Json::array()}}), false,
       "invalid configure payload: invalid type: sequence, expected struct RuntimeConfigurePayload"},
      // Ten-megabyte texts.
      {message("set_device_name", {{"payload", huge}}), true,
       "invalid args `payload` for command `set_device_name`: text under `payload` is 10485760 bytes long, more "
       "than the 512 allowed"},
      {message("additional_runtime_voting_configure",
               {{"payload", configure_list("configs", registration(huge.c_str(), {{"durationSeconds", 5}}))}}),
       true,
       "invalid args `payload` for command `additional_runtime_voting_configure`: text under `id` is 10485760 "
       "bytes long, more than the 1024 allowed"},
      {message("runtime_select_anchor", {{"payload", {{"anchorId", huge}}}}), true,
       "invalid args `payload` for command `runtime_select_anchor`: text under `anchorId` is 10485760 bytes long, "
       "more than the 1024 allowed"},
      {message("runtime_set_free_score_baseline", {{"payload", {{huge, 3}}}}), true,
       "invalid args `payload` for command `runtime_set_free_score_baseline`: an object key is 10485760 bytes "
       "long, more than the 4096 allowed"},
      {message("runtime_configure", {{"payload", {{"deviceName", huge}}}}), true,
       "invalid args `payload` for command `runtime_configure`: text under `deviceName` is 10485760 bytes long, "
       "more than the 512 allowed"},
  };
  for (const Row& row : rows) {
    const auto answer = send(row.text);
    // Only the first 120 characters label a failure, because a row can be ten megabytes long.
    const std::string shown = row.text.substr(0, 120);
    expect_refused(answer, row.rejected, row.error, shown);
  }
  // Compared once after all the rows, so a difference says that one of them changed something but
  // not which.
  EXPECT_EQ(stored(), before);
}

TEST_F(HostilePayloads, WrongTypedAndUndeclaredArgumentsAreRefusedAndStoreNothing) {
  fill();
  // The diagnostics switch is not part of Stored, so it is read from the service itself.
  auto live = f.app->services().get<LiveWsService>();
  ASSERT_TRUE(live);
  // What the pages send still passes.
  const Json relay{{"configId", "c1"}, {"roomTiktokId", "room"}, {"widgetToken", "wt"}, {"config", {{"style", "a"}}}};
  // These calls guard against checks that are too strict. They include the less obvious forms that
  // have to keep working: a bare true for the diagnostics switch, a null round target, and a plain
  // string as the id to remove.
  const std::pair<std::string, Json> taken[] = {
      {"local_widget_sync_profile_border_config", {{"payload", relay}}},
      {"local_widget_sync_fountain_config", {{"payload", relay}}},
      {"local_widget_sync_label_printer_config", {{"payload", relay}}},
      {"local_widget_remove_profile_border_config", {{"payload", "gone"}}},
      {"live_ws_set_diagnostics_enabled", {{"payload", true}}},
      {"runtime_select_anchor", {{"payload", {{"anchorId", "a1"}}}}},
      {"runtime_set_free_round_target", {{"payload", nullptr}}},
      {"runtime_set_free_round_target", {{"payload", {{"enabled", true}, {"score", 300}}}}},
      {"runtime_set_free_score_baseline", {{"payload", {{"a1", 4}}}, {"votes", {{"a2", 1}}}}},
      {"runtime_resume_round", {{"payload", {{"roundStartedAt", 1700000000000}, {"anchorScores", {{"a1", 130}}}}}}},
      {"runtime_set_pk_round_adjustments", {{"payload", {{"roundNumber", 1}, {"adjustments", {{"a1", 2}}}}}}},
      {"runtime_update_mode_settings", {{"payload", {{"free", {{"selectedAnchorId", "a1"}}}}}}},
      {"runtime_refresh_preset_context", {{"payload", Json::object()}}},
      {"log_write", {{"payload", {{"level", "info"}, {"page", "p"}, {"message", "m"}, {"data", {{"k", 1}}}}}}},
      // A small key the command does not take is ignored.
      {"runtime_solo_countdown_reset", {{"payload", 1}}},
  };
  for (const auto& [command, args] : taken) {
    const Json answer = call(command, args);
    // An answer without a "success" field counts as taken, since the default is true. The answer
    // has to be a JSON object, because value() throws on anything else.
    EXPECT_NE(answer.value("success", true), false) << command << ": " << answer.dump();
  }
  // The copies are taken after the accepted calls, which change the state themselves. Taken
  // earlier, they would differ at the end even if each bad call was refused properly.
  const Stored before = stored();
  const Json snapshot_before = call("runtime_get_snapshot", Json::object())["snapshot"];
  const bool diagnostics_before = live->diagnostics_enabled()->load();

  const std::string huge(10 << 20, 'x');
  Json many_keys = Json::object();
  // The loop includes 64, so there are 65 keys, one over the limit. Json objects keep their keys
  // sorted, and the added zero makes k00 to k64 sort in number order. The key reported as one too
  // many is then k64; without the zero, k9 would come last.
  for (int i = 0; i <= 64; ++i) many_keys[(i < 10 ? "k0" : "k") + std::to_string(i)] = i;
  struct Row {
    std::string command;
    Json args;
    bool rejected;      // the call fails (else it answers {"success": false, "error"})
    std::string error;
  };
  const std::string pb = "invalid profile border config payload: ";
  // In most rows the command refuses the shape itself, naming the field and, for a map entry, its
  // key, as in `adjustments`: `a1`. log_write differs: a wrong shape fails the whole call. The
  // rows after it hold undeclared arguments to limits, and one such argument refuses the call even
  // when the declared payload is good, so a2 is not selected. The long key is 63 + 2 + 4100 = 4165
  // bytes; its echo stops after 63, before the two-byte character, so that character is not split.
  const Row rows[] = {
      {"local_widget_sync_profile_border_config", {{"payload", 5}}, false,
       pb + "invalid type: integer `5`, expected a map"},
      {"local_widget_sync_profile_border_config", {{"payload", {{"configId", 5}}}}, false,
       pb + "`configId`: invalid type: integer `5`, expected a string"},
      {"local_widget_sync_fountain_config", {{"payload", "x"}}, false,
       "invalid fountain config payload: invalid type: string \"x\", expected a map"},
      {"local_widget_sync_fountain_config", {{"payload", {{"configId", " "}}}}, false,
       "invalid fountain config payload: `configId` is blank"},
      {"local_widget_sync_label_printer_config", {{"payload", Json::array()}}, false,
       "invalid label printer config payload: invalid type: sequence, expected a map"},
      {"local_widget_sync_label_printer_config", {{"payload", {{"configId", "c1"}, {"config", "x"}}}}, false,
       "invalid label printer config payload: `config`: invalid type: string \"x\", expected a map"},
      {"local_widget_remove_profile_border_config", {{"payload", nullptr}}, false,
       "invalid profile border config id: invalid type: null, expected a string"},
      {"local_widget_remove_profile_border_config", {{"payload", " "}}, false,
       "invalid profile border config id: it is blank"},
      {"live_ws_set_diagnostics_enabled", {{"payload", 5}}, false,
       "invalid diagnostics payload: invalid type: integer `5`, expected a boolean or a map"},
      {"runtime_select_anchor", {{"payload", 5}}, false,
       "invalid select anchor payload: invalid type: integer `5`, expected a map"},
      {"runtime_select_anchor", {{"payload", Json::object()}}, false,
       "invalid select anchor payload: missing field `anchorId`"},
      {"runtime_set_pk_round_adjustments", {{"payload", "x"}}, false,
       "invalid round adjustments payload: invalid type: string \"x\", expected a map"},
      {"runtime_set_multi_pk_round_adjustments", {{"payload", {{"roundNumber", "1"}}}}, false,
       "invalid round adjustments payload: `roundNumber`: invalid type: string \"1\", expected i64"},
      {"runtime_set_pk_round_adjustments", {{"payload", {{"roundNumber", 1}, {"adjustments", {{"a1", 2.5}}}}}}, false,
       "invalid round adjustments payload: `adjustments`: `a1`: invalid type: floating point `2.5`, expected i64"},
      {"runtime_set_free_round_target", {{"payload", Json::array()}}, false,
       "invalid round target payload: invalid type: sequence, expected a map"},
      {"runtime_set_free_round_target", {{"payload", {{"enabled", "yes"}}}}, false,
       "invalid round target payload: `enabled`: invalid type: string \"yes\", expected a boolean"},
      {"runtime_resume_round", {{"payload", Json::object()}}, false,
       "invalid resume round payload: missing field `roundStartedAt`"},
      {"runtime_resume_round", {{"payload", {{"roundStartedAt", "soon"}}}}, false,
       "invalid resume round payload: `roundStartedAt`: invalid type: string \"soon\", expected i64"},
      {"runtime_resume_round", {{"payload", {{"roundStartedAt", 1}, {"anchorScores", {{"a1", 2.5}}}}}}, false,
       "invalid resume round payload: `anchorScores`: `a1`: invalid type: floating point `2.5`, expected i64"},
      {"runtime_set_free_score_baseline", {{"payload", nullptr}}, false,
       "invalid score baseline payload: invalid type: null, expected a map"},
      {"runtime_set_free_score_baseline", {{"payload", Json::object()}, {"votes", "x"}}, false,
       "invalid score baseline votes: invalid type: string \"x\", expected a map"},
      {"runtime_update_mode_settings", {{"payload", Json::array()}}, false,
       "invalid mode settings: invalid type: sequence, expected struct RuntimeModeSettings"},
      {"runtime_refresh_preset_context", {{"payload", Json::array()}}, false,
       "invalid refresh preset context payload: invalid type: sequence, expected struct "
       "RuntimeRefreshPresetContextPayload"},
      {"additional_runtime_voting_upsert_config", {{"payload", 5}}, false,
       "invalid config payload: invalid type: integer `5`, expected a map"},
      {"additional_runtime_lucky_draw_upsert_config", {{"payload", "x"}}, false,
       "invalid config payload: invalid type: string \"x\", expected a map"},
      {"additional_runtime_timer_upsert_config", {{"payload", 5}}, false,
       "invalid config payload: invalid type: integer `5`, expected a map"},
      {"additional_runtime_gift_rank_upsert_config", {{"payload", {{"config", {{"roomTiktokId", "room"}}}}}}, false,
       "invalid config payload: missing field `id`"},
      {"log_write", {{"payload", 5}}, true, "invalid log entry: invalid type: integer `5`, expected a map"},
      {"log_write", {{"payload", {{"message", huge}}}}, true,
       "invalid args `payload` for command `log_write`: text under `message` is 10485760 bytes long, more than the "
       "65536 allowed"},
      // Keys the command does not take: held to the same limits.
      {"runtime_solo_countdown_reset", {{"payload", huge}}, true,
       "invalid args `payload` for command `runtime_solo_countdown_reset`: text under `payload` is 10485760 bytes "
       "long, more than the 65536 allowed"},
      {"runtime_start", {{"extra", Json(std::vector<int>(2000, 0))}}, true,
       "invalid args `extra` for command `runtime_start`: command runtime_start does not take this argument, which "
       "holds more than the 1024 values allowed"},
      {"runtime_select_anchor", {{"payload", {{"anchorId", "a2"}}}, {"anchorName", std::string(2000, 'n')}}, true,
       "invalid args `anchorName` for command `runtime_select_anchor`: text under `anchorName` is 2000 bytes long, "
       "more than the 1024 allowed"},
      // Their names and their number too; a long name is echoed cut.
      {"runtime_start", {{std::string(63, 'k') + "\xC3\xA9" + std::string(4100, 'k'), 1}}, true,
       "invalid args `" + std::string(63, 'k') +
           "\xE2\x80\xA6` for command `runtime_start`: an object key is 4165 bytes long, more than the 4096 allowed"},
      {"runtime_start", many_keys, true,
       "invalid args `k64` for command `runtime_start`: command runtime_start does not take this argument, one more "
       "than the 64 undeclared arguments allowed"},
  };
  for (const Row& row : rows) {
    const auto answer = send(message(row.command, row.args));
    // The arguments are cut to 80 characters to keep the very long texts out of the test output.
    const std::string shown = row.command + " " + row.args.dump().substr(0, 80);
    expect_refused(answer, row.rejected, row.error, shown);
  }
  EXPECT_EQ(stored(), before);
  // The whole snapshot is compared here, not only the session id, because many of these commands
  // would change scores, targets or the selected anchor within the same session.
  EXPECT_EQ(call("runtime_get_snapshot", Json::object())["snapshot"], snapshot_before);
  EXPECT_EQ(live->diagnostics_enabled()->load(), diagnostics_before);
  // The long texts consist of the letter x, so a run of eight in the log would mean that part of a
  // refused text was written there. The short "x" values in other rows cannot cause a match.
  EXPECT_EQ(testing::read_file(f.logs() / "main.log").find("xxxxxxxx"), std::string::npos);
}

TEST(BridgeMessage, ReadsArgumentsUpToTheNestingLimitAndRefusesDeeperOnes) {
  // The argument value is level 1: `levels` arrays under "args".
  auto read = [](std::size_t levels) {
    // Puts the arrays directly under "args" so that the number of levels equals the depth being
    // counted. In deep_message the arguments object around the key takes up one level more.
    return shell::parse_bridge_message(R"({"id":7,"cmd":"c","args":)" + nested(levels) + "}");
  };
  // The limit itself is still accepted, and `refusal` stays unset.
  auto at_limit = read(shell::kMaxArgumentDepth);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_FALSE(at_limit->refusal);
  auto deeper = read(shell::kMaxArgumentDepth + 1);
  // Parsing succeeds even for a message that is too deep. The refusal travels inside the result
  // together with the id and the command, so a caller has to check `refusal` as well as ok().
  ASSERT_TRUE(deeper.ok());
  EXPECT_EQ(deeper->id, 7u);  // the caller's promise can still be settled
  EXPECT_EQ(deeper->command, "c");
  EXPECT_EQ(deeper->refusal, "call arguments are nested deeper than 128 levels");
  // The deep value is not passed on: the body is null, so nothing after the parser has to walk or
  // destroy it.
  EXPECT_EQ(std::get<Json>(deeper->body), nullptr);
}

// Each key has its own limit, and the longest text allowed passes while one byte more is refused.
// A text that fits returns nullopt, and one that does not returns the error's wording.
TEST(PageTextLimit, GoesByTheKeyATextSitsUnder) {
  // A text in an array is judged by the key the array sits under, so each element of `anchorIds`
  // gets the 1024 bytes on its own; the limit is not on their sum.
  EXPECT_EQ(oversized_page_text(Json{{"anchorIds", {std::string(1024, 'a')}}}, "payload"), std::nullopt);
  EXPECT_EQ(oversized_page_text(Json{{"anchorIds", {"a", std::string(1025, 'a')}}}, "payload"),
            "text under `anchorIds` is 1025 bytes long, more than the 1024 allowed");
  // `comment` may hold 65536 bytes, 64 times what `nickname` may, so a text of the same length can
  // pass under one key and fail under another.
  EXPECT_EQ(oversized_page_text(Json{{"comment", std::string(65536, 'c')}}, "payload"), std::nullopt);
  EXPECT_EQ(oversized_page_text(Json{{"nickname", std::string(1025, 'n')}}, "payload"),
            "text under `nickname` is 1025 bytes long, more than the 1024 allowed");
  EXPECT_EQ(oversized_page_text(Json{{"accessToken", std::string(16385, 't')}}, "payload"),
            "text under `accessToken` is 16385 bytes long, more than the 16384 allowed");
}

}  // namespace
}  // namespace zelto::app
