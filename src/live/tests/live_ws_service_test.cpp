/*
 * Exercises the live room service from pure helpers up to whole commands: reading connect
 * parameters, sorting error texts, publishing status events, and answering commands through the
 * dispatcher. Tests that need a running service build a fixture, act through shell calls or
 * directly on the actor's state, and then compare emitted events, recorded neighbour calls and a
 * copy of that state. The generation counter shows whether a connection was stopped, since each
 * stop raises it by one. The later tests cover an actor that was not started, a neighbour that is
 * busy or throws, and a notice limited by the manual clock.
 */
#include "live/live_ws_service.hpp"

#include "live/tests/live_ws_fixture.hpp"
#include "tools/tools_service.hpp"
#include "core/blocking.hpp"

#include <gtest/gtest.h>

#include <future>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::LiveWsFixture;
using zelto::testing::eventually;

TEST(ConnectParams, ReadsObjectsAndPositionalArraysAndNamesEachBadPayload) {
  // A null `roomId` reads as absent and an unknown key is ignored, so neither makes the payload
  // fail.
  auto params = read_connect_params(Json{{"hostName", "@@anchor"}, {"roomId", nullptr}, {"useProxy", true},
                                         {"unknown", 1}});
  ASSERT_TRUE(params.ok()) << params.error();
  EXPECT_EQ(params->hostName, "@@anchor");
  EXPECT_FALSE(params->roomId);
  EXPECT_EQ(params->useProxy, true);

  // Array entries map to fields by position: the second is `authorization`, the third `roomId`. An
  // empty string stays a present but empty value, unlike the null above.
  auto positional = read_connect_params(Json::array({"anchor", "", "7001"}));
  ASSERT_TRUE(positional.ok()) << positional.error();
  EXPECT_EQ(positional->roomId, "7001");
  EXPECT_EQ(positional->authorization, "");

  // Each row breaks one rule, and the exact wording is compared. In the last row the eighth entry
  // is the boolean, and the twelfth entry makes the array too long.
  struct Row {
    Json payload;
    std::string error;
  } rows[] = {
      {"anchor", "invalid type: string \"anchor\", expected struct ConnectParams"},
      {Json{{"hostName", nullptr}}, "invalid type: null, expected a string"},
      {Json{{"useProxy", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {Json::array({"a", "", "", "", "", "", "", true, "", "", "", "surplus"}),
       "invalid length 12, expected fewer elements in array"},
  };
  for (const auto& row : rows) {
    auto got = read_connect_params(row.payload);
    ASSERT_FALSE(got.ok()) << row.payload.dump();
    EXPECT_EQ(got.error(), row.error) << row.payload.dump();
  }
}

TEST(ConnectParams, DerivesHandleProxiesLineAndRoomKey) {
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks, and more than one
  // leading @ is dropped. A handle made of nothing but @ and blanks becomes empty, which the
  // connect check later reports as a missing host name.
  EXPECT_EQ(strip_handle_prefix("  @@anchor \u3000"), "anchor");
  EXPECT_EQ(strip_handle_prefix(" @ "), "");

  ConnectParams p;
  p.apiProxyUrl = " http://127.0.0.1:7890 ";
  p.wsProxyUrl = "socks5://127.0.0.1:1080";
  // The switch outranks the addresses: with `useProxy` false, two filled-in URLs still give no
  // proxy settings.
  p.useProxy = false;
  EXPECT_FALSE(proxy_settings_from_params(p));
  p.useProxy = true;
  auto proxy = proxy_settings_from_params(p);
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->api_proxy_url, "http://127.0.0.1:7890");
  // With the switch on, a blank and an empty URL count as nothing to use, so the result is again
  // no settings rather than settings with empty addresses.
  p.apiProxyUrl = "  ";
  p.wsProxyUrl = "";
  EXPECT_FALSE(proxy_settings_from_params(p));

  // The line name is matched with its case, so "Browser" does not count. A DouYin platform rules
  // the browser line out even when the name matches.
  struct Line {
    std::optional<std::string> line;
    std::string platform;
    bool browser;
  } lines[] = {{"browser", "", true}, {"Browser", "", false}, {"browser", "DouYin", false}, {std::nullopt, "", false}};
  for (const auto& row : lines) {
    ConnectParams q;
    q.collectLine = row.line;
    q.platform = row.platform;
    EXPECT_EQ(is_browser_collect_line(q), row.browser) << row.line.value_or("-") << " " << row.platform;
  }

  // The room key falls back to the host name exactly as given, @ included. A blank `roomTiktokId`
  // counts as missing, while a filled one wins and is trimmed.
  ConnectParams key;
  key.hostName = "@anchor";
  EXPECT_EQ(room_tiktok_id_or_host(key), "@anchor");
  key.roomTiktokId = "  ";
  EXPECT_EQ(room_tiktok_id_or_host(key), "@anchor");
  key.roomTiktokId = " room-key ";
  EXPECT_EQ(room_tiktok_id_or_host(key), "room-key");
}

TEST(ErrorTests, SortAuthorizationAndTransientNetworkFailures) {
  // The two classifiers treat case differently: "STATUS CODE 403" is not taken as unauthorized,
  // yet "CONNECTION RESET" is taken as a network failure. Time-outs are in neither group, and a
  // 404 is not an authorization error.
  struct Row {
    std::string text;
    bool unauthorized;
    bool network;
  } rows[] = {
      {"liveConnectionData HTTP 403 Forbidden: {}", true, false},
      {"handshake: status code 401", true, false},
      {"STATUS CODE 403", false, false},
      {"HTTP 404 Not Found", false, false},
      {"connect failed: CONNECTION RESET by peer", false, true},
      {"http error: timed out", false, false},
      {"certificate verify failed: timeout", false, false},
      {"os error 10054", false, true},
      {"connect failed: Connection refused", false, true},
      {"connect failed: No route to host", false, true},
      {"connect failed: Host not found (authoritative)", false, true},
      {"some other failure", false, false},
      {"", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_unauthorized_error(row.text), row.unauthorized) << row.text;
    EXPECT_EQ(is_network_error_text(row.text), row.network) << row.text;
  }
}

TEST(LiveWsStatusEvent, CarriesOnlyTheKeysHandedInAndEndsTheLikeBoardOnClosingStatuses) {
  LiveWsFixture fx("live-ws-status-event");
  emit_live_ws_status(*fx.svc, "connected", "anchor", "7001", 42, std::nullopt);
  // An empty detail that is handed in appears in the payload as "", whereas `nullopt` leaves the
  // key out. Empty host and room are left out as well.
  emit_live_ws_status(*fx.svc, " Disconnected ", "", "", std::nullopt, std::string());
  emit_live_ws_status(*fx.svc, "IDLE", "", "", std::nullopt, std::nullopt);
  emit_live_ws_status(*fx.svc, "reconnecting", "", "", std::nullopt, std::nullopt);
  auto events = fx.published();
  ASSERT_EQ(events.size(), 4u);
  // Whole objects are compared, so an extra key would fail the test just as a missing one would.
  EXPECT_EQ(events[0], (Json{{"status", "connected"}, {"hostName", "anchor"}, {"roomId", "7001"}, {"connectedAt", 42}}));
  EXPECT_EQ(events[1], (Json{{"status", " Disconnected "}, {"detail", ""}}));
  EXPECT_EQ(events[2], (Json{{"status", "IDLE"}}));
  // Of the four statuses, " Disconnected " and "IDLE" end the board, so the match ignores case and
  // surrounding blanks. The payloads above still carry the status text as it was passed.
  EXPECT_EQ(fx.like_board->ended.load(), 2);
}

TEST(LiveWsStatusEvent, SetKeepsTheHostWhenEmptyAndStopKeepsHostAndRoom) {
  LiveWsFixture fx("live-ws-status-set");
  fx.with_state([&](LiveWsState& s) {
    set_live_ws_status(*fx.svc, s, "connecting", "anchor");
    // The empty host must not overwrite the stored "anchor"; the snapshot taken after the stop
    // shows that it survived.
    set_live_ws_status(*fx.svc, s, "reconnecting", "");
    s.roomId = "7001";
    s.detail = "waiting";
  });
  // The event carries only what this call handed in, so the host kept in the state is not added to
  // it.
  EXPECT_EQ(fx.published().back(), (Json{{"status", "reconnecting"}}));
  const auto generation = fx.generation();
  fx.stop();
  EXPECT_EQ(fx.generation(), generation + 1);
  EXPECT_EQ(live_ws_status_snapshot(fx.state()), (Json{{"status", "idle"}, {"hostName", "anchor"}, {"roomId", "7001"}}));
}

TEST(LiveWsCommands, StatusQueryShowsTheDetailOnlyWhileConnecting) {
  LiveWsFixture fx("live-ws-status-query");
  fx.with_state([&](LiveWsState& s) {
    s.status = "connecting";
    s.detail = "waiting-for-live: offline";
    s.connectedAt = 5;
  });
  EXPECT_EQ(fx.call("live_ws_get_status"),
            (Json{{"status", "connecting"}, {"detail", "waiting-for-live: offline"}, {"connectedAt", 5}}));
  // Only the status changes here. The detail is still in the state, so its absence from the next
  // answer shows that the query itself leaves it out.
  fx.with_state([&](LiveWsState& s) {
    s.status = "connected";
  });
  EXPECT_EQ(fx.call("live_ws_get_status"), (Json{{"status", "connected"}, {"connectedAt", 5}}));
}

TEST(LiveWsCommands, DisconnectRecordsStopsAndReportsWhatItPublished) {
  LiveWsFixture fx("live-ws-disconnect");
  const auto generation = fx.generation();
  EXPECT_EQ(fx.call("live_ws_disconnect"), (Json{{"success", true}}));
  EXPECT_EQ(fx.generation(), generation + 1);
  // The log gets its own reason type and text, which differ from the detail published to the page
  // in the next check.
  EXPECT_EQ(fx.log->snapshot(), std::vector<std::string>{"disconnect-command MANUAL WebSocket disconnected"});
  EXPECT_EQ(fx.published().back(), (Json{{"status", "disconnected"}, {"detail", "Runtime采集已断开"}}));
  EXPECT_EQ(fx.call("live_ws_get_status")["status"], "disconnected");
  // Reading the statuses drains the runtime queue into the fixture's log, so the single entry
  // means one disconnect posted one status.
  EXPECT_EQ(fx.collector_statuses(), std::vector<std::string>{"disconnected"});
}

TEST(LiveWsCommands, DiagnosticsSwitchTakesABooleanAndRefusesTheRest) {
  LiveWsFixture fx("live-ws-diagnostics");
  struct Row {
    Json payload;
    bool enabled;
  } taken[] = {{true, true}, {false, false}, {Json{{"enabled", true}}, true}, {Json{{"enabled", false}}, false}};
  for (const auto& row : taken) {
    // The switch starts at the opposite value, so the expected value afterwards can only come from
    // the command.
    fx.svc->diagnostics_enabled()->store(!row.enabled);
    EXPECT_EQ(fx.call("live_ws_set_diagnostics_enabled", Json{{"payload", row.payload}}),
              (Json{{"success", true}, {"enabled", row.enabled}}))
        << row.payload.dump();
    EXPECT_EQ(fx.svc->diagnostics_enabled()->load(), row.enabled) << row.payload.dump();
  }
  // Anything else is refused and leaves the switch as it was.
  const std::pair<Json, std::string> refused[] = {
      {Json{{"enabled", "true"}}, "`enabled`: invalid type: string \"true\", expected a boolean"},
      {Json::object(), "missing field `enabled`"},
      {1, "invalid type: integer `1`, expected a boolean or a map"},
      {nullptr, "invalid type: null, expected a boolean or a map"},
      {Json::array({true}), "invalid type: sequence, expected a boolean or a map"},
  };
  for (const auto& [payload, reason] : refused)
    for (const bool before : {false, true}) {
      // Both starting values are tried, because a refusal that reset the switch to a fixed value
      // would go unnoticed with just one of them.
      fx.svc->diagnostics_enabled()->store(before);
      // A bad payload is an ordinary answer with `success` false, not a rejected call; only a
      // missing `payload` key is rejected by the dispatcher, as the argument test shows.
      EXPECT_EQ(fx.call("live_ws_set_diagnostics_enabled", Json{{"payload", payload}}),
                (Json{{"success", false}, {"error", "invalid diagnostics payload: " + reason}}))
          << payload.dump();
      EXPECT_EQ(fx.svc->diagnostics_enabled()->load(), before) << payload.dump();
    }
  // Called as the page calls it: without arguments.
  EXPECT_EQ(fx.call("tiktok_live_disconnect"), (Json{{"success", false}, {"error", "not_implemented"}}));
}

TEST(LiveWsCommands, ArgumentErrorsByNameThroughTheDispatcher) {
  LiveWsFixture fx("live-ws-args");
  // Builds the dispatcher's refusal. The fixture's `call` wraps a failed answer under "rejected",
  // which sets it apart from a command that answered with `success` false.
  auto missing = [](const std::string& command) {
    return Json{{"rejected", "invalid args `payload` for command `" + command + "`: command " + command +
                                 " missing required key payload"}};
  };
  for (const char* command :
       {"live_ws_set_diagnostics_enabled", "live_ws_resolve_live_user_data"})
    EXPECT_EQ(fx.call(command), missing(command)) << command;
  // Unlike the two commands above, connect handles an absent payload itself, and an explicit null
  // gives the same answer.
  EXPECT_EQ(fx.call("live_ws_connect"), (Json{{"success", false}, {"error", "Missing payload"}}));
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", nullptr}}),
            (Json{{"success", false}, {"error", "Missing payload"}}));
  // A payload of the wrong shape is rejected outright, while the readable but incomplete ones
  // below get an answer with `success` false.
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", "anchor"}}),
            (Json{{"rejected", "非法 live-ws-connect 入参: invalid type: string \"anchor\", expected struct ConnectParams"}}));

  // The rows pin the order of the checks: host name, then authorization, then server address. The
  // second and third rows lack a server address too, yet the authorization is what gets named.
  struct Row {
    Json payload;
    std::string error;
  } rows[] = {
      {Json{{"hostName", " @ "}, {"authorization", "t"}, {"serverBaseUrl", "http://x"}}, "Missing hostName"},
      {Json::array({"anchor", "", "7001"}), "Missing authorization header"},
      {Json{{"hostName", "anchor"}, {"authorization", "  "}}, "Missing authorization header"},
      {Json{{"hostName", "anchor"}, {"authorization", "t"}, {"serverBaseUrl", " "}}, "Missing serverBaseUrl"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", row.payload}}),
              (Json{{"success", false}, {"error", row.error}}))
        << row.payload.dump();
  // An idle service shows the failed check, with the host name as it came.
  EXPECT_EQ(fx.published().front(), (Json{{"status", "error"}, {"hostName", " @ "}, {"detail", "Missing hostName"}}));
  EXPECT_EQ(fx.call("live_ws_get_status")["status"], "error");

  // The proxy address is checked before the host name: this payload lacks both, and the error
  // names the proxy.
  EXPECT_EQ(fx.call("live_ws_resolve_live_user_data", Json{{"payload", Json{{"useProxy", true}, {"apiProxyUrl", " "}}}}),
            (Json{{"success", false}, {"error", "Missing API proxy URL"}}));
  // A host name that is a number is treated as missing instead of being converted to text.
  EXPECT_EQ(fx.call("live_ws_resolve_live_user_data", Json{{"payload", Json{{"hostName", 5}}}}),
            (Json{{"success", false}, {"error", "Missing hostName"}}));
  EXPECT_EQ(fx.call("live_ws_resolve_live_user_data", Json{{"payload", Json{{"hostName", "a"}, {"platform", "DOUYIN"}}}}),
            (Json{{"success", false}, {"error", "Missing serverBaseUrl"}}));
}

TEST(LiveWsCommands, AFailedCheckLeavesARunningConnectionAndItsStatusAlone) {
  LiveWsFixture fx("live-ws-check-running");
  // Only the status says that a connection runs; no task is started. That is enough for the failed
  // check to take the path that leaves things alone.
  fx.with_state([&](LiveWsState& s) {
    s.status = "connected";
  });
  const auto generation = fx.generation();
  EXPECT_EQ(fx.call("live_ws_connect", Json{{"payload", Json{{"hostName", "anchor"}}}}),
            (Json{{"success", false}, {"error", "Missing authorization header"}}));
  // An idle service would publish "error" here. With a connection up, the caller gets the error,
  // and the page, the like board and the generation see nothing of it.
  EXPECT_TRUE(fx.published().empty());
  EXPECT_EQ(fx.like_board->ended.load(), 0);
  EXPECT_EQ(fx.generation(), generation);
  EXPECT_EQ(fx.stored_status(), "connected");
}

// The two commands that await the actor as tasks answer, through the
// dispatcher, with the stopped text when the actor is gone (never started).
TEST(LiveWsCommands, StatusAndDisconnectTasksAnswerTheStoppedTextWithoutTheActor) {
  testing::AppFixture f("live-ws-no-actor");
  // Built directly instead of through `make_live_ws_service`, which the fixture uses, so there is
  // no actor behind the service to take messages.
  f.app->services().add<LiveWsService>(std::make_shared<LiveWsService>(*f.app, LiveWsHooks{}, LiveWsSettings{}));
  testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  const auto status = f.shell.call("main", "live_ws_get_status");
  // The same stopped text arrives in two ways: the status query is rejected, while the disconnect
  // succeeds as a call and reports `success` false in its body.
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.body, kLiveWsActorStopped);
  const auto disconnect = f.shell.call("main", "live_ws_disconnect");
  ASSERT_TRUE(disconnect.ok) << disconnect.body;
  EXPECT_EQ(disconnect.json(), (Json{{"success", false}, {"error", kLiveWsActorStopped}}));
}

// The live room hands the board's end to the tools' actor without waiting:
// a tools actor that is busy holds up neither the disconnect nor its
// status, and ends the board once it gets to the message.
TEST(LiveWsCommands, ADisconnectDoesNotWaitForABusyToolsActorWhichEndsTheBoardLater) {
  ManualClock tools_clock;  // outlives the runtime, whose tasks may sleep on it
  Runtime tools_runtime;
  ToolsServiceDeps deps;
  deps.executor = tools_runtime.executor();
  deps.clock = &tools_clock;
  deps.emitter.voting = [](const engine::VotingToolRuntimeState&) {};
  deps.emitter.lucky_draw = [](const engine::LuckyDrawRuntimeState&) {};
  deps.emitter.like_board = [](const engine::LikeBoardRuntimeState&) {};
  auto tools = ToolsService::create(std::move(deps));
  // Waits up to five seconds for the tools' answer. A failure gives a null value, so the check on
  // "success" below fails cleanly instead of reading a missing result.
  auto ask = [&](ToolCommand command, Json payload) {
    auto answer = block_on(tools_runtime.executor(), tools->command(command, std::move(payload)), 5s);
    return answer.ok() ? *answer : Json();
  };
  ask(ToolCommand::like_board_configure, {{"config", {{"id", "b"}, {"roomTiktokId", "room"}}}});
  // The board must be running first, otherwise there would be nothing for the disconnect to end.
  ASSERT_EQ(ask(ToolCommand::like_board_start, Json::object())["success"], true);

  // The tools' actor held inside a handler until the test lets it go.
  struct Release {
    std::promise<void> p;
    bool done = false;
    void now() {
      // A promise can be fulfilled once; a second `set_value` throws. The flag lets the explicit
      // call and the destructor both run.
      if (!done) p.set_value();
      done = true;
    }
    // Lets the actor go when a failed assertion leaves the test early. This object is declared
    // after the tools and their runtime, so it is destroyed before them, and they are not torn
    // down with a handler still blocked.
    ~Release() { now(); }
  } release;
  std::promise<void> entered;
  // A shared future can be copied, so the handler holds its own copy and stays copyable itself.
  auto released = release.p.get_future().share();
  ASSERT_TRUE(tools->actor().post(ToolsMessage::Inspect{[&entered, released](ToolsActorState&) {
                                                           entered.set_value();
                                                           released.wait();
                                                         },
                                                         {}}));
  // Continues only once the actor is inside the handler, so it is certain to be blocked when the
  // disconnect is sent.
  entered.get_future().wait();

  LiveWsFixture fx("live-ws-busy-tools", {}, [&](LiveWsHooks& hooks) { hooks.like_board = tools; });
  // Nothing releases the tools' actor until further down, so a disconnect that waited for the
  // board could not answer here.
  EXPECT_EQ(fx.call("live_ws_disconnect"), (Json{{"success", true}}));
  EXPECT_EQ(fx.last_published_status(), "disconnected");
  EXPECT_EQ(fx.call("live_ws_get_status")["status"], "disconnected");

  release.now();
  // The board ends at some moment after the release, on the other runtime, so its status is polled
  // rather than read once.
  ASSERT_TRUE(eventually([&] {
    auto board = block_on(tools_runtime.executor(), tools->like_board_value(), 5s);
    return board.ok() && (*board)["snapshot"]["status"] == "ended";
  }));
}

// The status query's error text, "" when it answered.
boost::asio::awaitable<std::string> status_error(LiveWsServicePtr svc) {
  // The service pointer is a by-value parameter, so the coroutine's frame keeps the service alive
  // for the whole wait.
  auto op = svc->status_snapshot();
  auto status = co_await std::move(op);
  co_return status.ok() ? std::string() : status.error();
}

TEST(LiveWsCommands, AStoppedActorAnswersEveryCommandWithItsText) {
  LiveWsFixture fx("live-ws-stopped");
  // Never started: every message finds the actor gone.
  auto stopped = std::make_shared<LiveWsService>(*fx.f.app, LiveWsHooks{}, LiveWsSettings{});
  // There are two layers of result: the outer one says whether the coroutine finished in time, the
  // inner string is the service's own error.
  auto status = block_on(fx.f.runtime.executor(), status_error(stopped), 5s);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, kLiveWsActorStopped);
  auto disconnect = block_on(fx.f.runtime.executor(), run_live_ws_disconnect(stopped), 5s);
  ASSERT_TRUE(disconnect.ok()) << disconnect.error();
  EXPECT_EQ(*disconnect, (Json{{"success", false}, {"error", kLiveWsActorStopped}}));
  ConnectParams params;
  // All three required fields are filled so that the checks pass and the command gets as far as
  // asking the actor.
  params.hostName = "anchor";
  params.authorization = "tok";
  params.serverBaseUrl = "http://127.0.0.1:1";
  auto connect = block_on(fx.f.runtime.executor(), run_live_ws_connect(stopped, params), 5s);
  ASSERT_TRUE(connect.ok()) << connect.error();
  EXPECT_EQ(*connect, (Json{{"success", false}, {"error", kLiveWsActorStopped}}));
  // A failed check still names what is missing.
  params.authorization = " ";
  // The parameters are checked before the missing actor matters, so the caller learns about the
  // blank authorization first.
  connect = block_on(fx.f.runtime.executor(), run_live_ws_connect(stopped, params), 5s);
  ASSERT_TRUE(connect.ok()) << connect.error();
  EXPECT_EQ(*connect, (Json{{"success", false}, {"error", "Missing authorization header"}}));
  // The stopped service shares the fixture's app, so an event from it would show up in this shell.
  EXPECT_TRUE(fx.published().empty());
}

// A like board that fails to end the first time it is asked.
struct FailingOnceLikeBoard final : LiveLikeBoardControl {
  std::atomic<int> failures{1};
  std::atomic<int> ended{0};
  void end_running_like_board(std::int64_t) override {
    // `fetch_sub` returns the value before the subtraction: the first call sees 1 and throws, the
    // second sees 0 and passes. `ended` therefore counts only the calls that got through.
    if (failures.fetch_sub(1) > 0) throw std::runtime_error("board gone");
    ++ended;
  }
};

// A neighbour that throws inside a handler costs that one message (its
// asker hears nothing back) and nothing else: the state keeps what the
// handler had done, and every later message is handled as usual.
TEST(LiveWsActorFailure, AThrowingHandlerCostsOnlyItsOwnMessage) {
  auto board = std::make_shared<FailingOnceLikeBoard>();
  LiveWsFixture fx("live-ws-handler-throws", {}, [&](LiveWsHooks& hooks) { hooks.like_board = board; });
  const auto generation = fx.generation();
  // The board's end throws after the disconnect had stopped the connection.
  EXPECT_EQ(fx.call("live_ws_disconnect"), (Json{{"success", false}, {"error", kLiveWsActorStopped}}));
  EXPECT_EQ(fx.generation(), generation + 1);
  // The new status was stored before the board was asked, so it stands although the caller was
  // told of a failure.
  EXPECT_EQ(fx.call("live_ws_get_status")["status"], "disconnected");
  EXPECT_TRUE(fx.collector_statuses().empty());  // the step after the throw never ran

  // Uses `inspect` rather than `with_state`, which would turn the lost answer into an exception.
  // The write before the throw is kept, as the next check shows.
  EXPECT_FALSE(fx.inspect(*fx.svc, [](LiveWsState& s) {
    s.roomId = "room-9";
    throw std::runtime_error("visit failed");
  }));
  EXPECT_EQ(fx.state().roomId, "room-9");

  EXPECT_EQ(fx.call("live_ws_disconnect"), (Json{{"success", true}}));
  // Both disconnects count, the one whose handler threw and this one, which makes two above the
  // starting value.
  EXPECT_EQ(fx.generation(), generation + 2);
  EXPECT_EQ(board->ended.load(), 1);
  EXPECT_EQ(fx.collector_statuses(), std::vector<std::string>{"disconnected"});
  // The actor is still running, although the failed call answered with the text used for a stopped
  // one.
  EXPECT_FALSE(fx.svc->actor().stopped());
}

TEST(UnauthorizedNotice, NotifiesOnHttp401AtMostOncePer30Seconds) {
  LiveWsFixture fx("live-ws-unauthorized");
  auto notices = [&] {
    int n = 0;
    for (const auto& e : fx.f.shell.emitted())
      if (e.event == "auth-unauthorized" && e.target == "main") ++n;
    return n;
  };
  // A 403 counts as unauthorized for `is_unauthorized_error` but gives no notice here. It does not
  // start the quiet period either, since the 401 that follows at the same clock time is reported.
  notify_auth_unauthorized(*fx.svc, "获取 liveConnectionData 失败: liveConnectionData HTTP 403 Forbidden: {}");
  EXPECT_EQ(notices(), 0);
  notify_auth_unauthorized(*fx.svc, "获取 liveConnectionData 失败: liveConnectionData HTTP 401 Unauthorized: {}");
  EXPECT_EQ(notices(), 1);
  // The limit is inclusive: at exactly 30 s the notice is still held back, and 1 ms later it goes
  // out. The attempt held back at 30 s does not restart the period, or the last one would be
  // silent too.
  fx.clock.advance(30s);
  notify_auth_unauthorized(*fx.svc, "HTTP 401");
  EXPECT_EQ(notices(), 1);
  fx.clock.advance(1ms);
  notify_auth_unauthorized(*fx.svc, "HTTP 401");
  EXPECT_EQ(notices(), 2);
}

}  // namespace
}  // namespace zelto::app
