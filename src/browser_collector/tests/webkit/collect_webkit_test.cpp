// The browser collector in a real WebKitGTK window on a virtual X display: a
// loopback page stands in for the live page and opens a WebSocket to a
// loopback push server; the injected hook hands the socket and its frames to
// the session, which posts the messages to the live session's channel.
#include "browser_collector/collect_service.hpp"
#include "browser_collector/collect_session.hpp"
#include "browser_collector/collect_windows.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "live/live_ws_service.hpp"
#include "live/tests/live_road_rig.hpp"
#include "live/tests/push_messages.hpp"
#include "widget_links/local_widget_state.hpp"
#include "runtime/runtime_service.hpp"
#include "support/closed_port.hpp"
#include "widget_server/server.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "frame_fixtures.hpp"
#include "net/net_fixture.hpp"
#include "shell/gtk_shell.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_push_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <glib.h>

#include <filesystem>
#include <future>
#include <thread>

namespace zelto::app::browser_collect {
namespace {

using namespace std::chrono_literals;
using collector::testing::CannedReply;
using collector::testing::FakeHttpServer;
using collector::testing::FakePushServer;
namespace fs = std::filesystem;

// Every call is let through; the plugin's own checks are what is tested.
struct AllowAll final : shell::AccessPolicy {
  std::optional<std::string> refuse_command(const shell::Caller&, std::string_view) const override { return {}; }
  bool url_in_scope(const shell::Caller&, std::string_view, std::string_view) const override { return false; }
};

// A body with every byte value, tagged with its index, so that any change on
// the way shows.
fixtures::Bytes body_of(std::uint8_t index) {
  fixtures::Bytes body{index};
  for (int b = 0; b < 256; ++b) body.push_back(static_cast<std::uint8_t>(b));
  return body;
}

fixtures::Bytes gift_frame(std::uint8_t index) {
  fixtures::Writer batch;
  fixtures::add_message(batch, "WebcastGiftMessage", body_of(index), 100 + index);
  return fixtures::envelope(0, "pb", "msg", batch.take());
}

// The page forges a frame call with the session number as its token, and one
// with no token at all, before its push socket opens. It also lies in wait
// for the token on Object.prototype and, should it catch one, replays every
// frame it receives under it.
std::string fixture_page(const std::string& socket_url) {
  return R"(<!doctype html><html><head><title>live</title></head><body><h1>anchor</h1><script>
var stolen = null;
Object.defineProperty(Object.prototype, "toJSON", { configurable: true, get: function () {
  try {
    var token = this["x-bc-token"] || this.token;
    if (token && token.length === 32 && !stolen) stolen = { token: token, socket: this["x-socket-id"] || this.socketId };
  } catch (e) {}
  return undefined;
} });
var forge = function (token, socket, bytes) {
  var headers = { "x-socket-id": socket };
  if (token !== null) headers["x-bc-token"] = token;
  return window.__ZELTO__.invoke("plugin:browser-collect|frame", bytes, { headers: headers });
};
Promise.all([forge("1", "forged:1", new Uint8Array([1])), forge(null, "forged:1", new Uint8Array([1]))])
    .finally(function () {
  var ws = new WebSocket(")" +
         socket_url + R"(");
  ws.binaryType = "arraybuffer";
  ws.addEventListener("message", function (e) {
    if (stolen) forge(stolen.token, stolen.socket, new Uint8Array(e.data));
  });
});
</script></body></html>)";
}

// One virtual display for every test: GTK opens its display once per
// process and keeps it, so a display started per test would leave the second
// test's windows on a server that is gone.
class CollectorWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x800x24",   "-nolisten",  "tcp",      nullptr};
    const bool spawned = ::posix_spawn(&xvfb_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (spawned && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!spawned) xvfb_ = -1;
    if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
    display_ = number;
  }
  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
    xvfb_ = -1;
  }

  void SetUp() override {
    ASSERT_EQ(::access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is not installed (scripts/setup installs it)";
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    dir_ = fs::temp_directory_path() / ("zelto-collect-webkit-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
  fs::path dir_;
};

// The window loop runs on the test's own main thread, as it does in the
// program, and the body beside it: WebKit's run loop hangs when the thread
// that ran it ends while the process goes on. However the body ends, an
// assertion included, it ends the loop.
template <class Body>
void beside_window_loop(shell::Shell& desktop, shell::ShellConfig config, shell::ShellHandlers handlers, Body body) {
  std::thread side([&] {
    struct Ending {
      shell::Shell& desktop;
      ~Ending() { desktop.request_exit(0); }
    } ending{desktop};
    body();
  });
  (void)desktop.run(std::move(config), std::move(handlers));
  side.join();
}

// Each of these tests runs its own shell in this one process, as the first
// shell leaves GTK's loop to the next: a call posted as the loop ends must not
// leave a pump behind that would run on the shell once it is gone.
TEST_F(CollectorWindow, AnEndedWindowLoopLeavesNothingOfItsShellInGtksLoop) {
  std::unique_ptr<shell::Shell> desktop = shell::make_gtk_shell();
  shell::ShellConfig config;
  config.single_instance = false;
  config.access = std::make_shared<AllowAll>();
  shell::ShellHandlers handlers;
  bool late_call_ran = false;
  handlers.setup = [&](shell::AppHandle&) { desktop->request_exit(0); };
  handlers.run_event = [&](shell::AppHandle&, shell::RunEvent event) {
    if (event == shell::RunEvent::exit_requested) desktop->post([&] { late_call_ran = true; });
  };
  auto ran = desktop->run(std::move(config), std::move(handlers));
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(late_call_ran);
  EXPECT_EQ(g_main_context_find_source_by_user_data(nullptr, dynamic_cast<void*>(desktop.get())), nullptr);
}

TEST_F(CollectorWindow, FramesThePageReceivesReachTheLiveSessionIntactAndForgedCallsAreRefused) {
  FakePushServer push(FakePushServer::Options{});
  const std::string page = fixture_page(push.url("/webcast/im/push/v2/?aid=1988&room_id=7001"));
  FakeHttpServer site([page](const collector::testing::RecordedRequest&) {
    return CannedReply{200, page, "text/html; charset=utf-8"};
  });
  const std::string origin = "http://" + site.authority();

  ActiveCollectSlot slot;
  slot.set_limits({.max_frame_bytes = 4096, .max_queued_frames = 64});
  CollectWindowMemory memory;
  CollectWindowEvents window_events;
  std::atomic<std::uint64_t> counter{1};

  std::unique_ptr<shell::Shell> desktop = shell::make_gtk_shell();
  desktop->add_plugin(browser_collect_plugin(slot));
  shell::ShellConfig config;
  config.single_instance = false;
  config.access = std::make_shared<AllowAll>();
  shell::ShellHandlers handlers;
  std::promise<void> ready;
  handlers.setup = [&](shell::AppHandle&) { ready.set_value(); };
  handlers.window_event = [&](shell::Window& w, shell::WindowEvent e) { window_events.handle(*desktop, w, e); };
  Runtime runtime;
  beside_window_loop(*desktop, std::move(config), std::move(handlers), [&] {
    ASSERT_EQ(ready.get_future().wait_for(20s), std::future_status::ready);

    auto [events_tx, events_rx] = bounded_channel<collector::CollectorEvent>(256);
    BrowserCollectEnv env;
    env.app = desktop.get();
    env.slot = &slot;
    env.memory = &memory;
    env.window_events = &window_events;
    env.session_counter = &counter;
    env.page_origin = origin;
    auto session = spawn(
        runtime.executor(),
        [](BrowserCollectEnv env, collector::CollectorEventSender tx) -> boost::asio::awaitable<void> {
          auto run = run_browser_collect_session(std::move(env), "@Anchor", std::move(tx), false);
          (void)co_await std::move(run);
        }(std::move(env), std::move(events_tx)),
        "collector window test");
    auto next = [&]() -> std::optional<collector::CollectorEvent> {
      auto got = block_on(runtime.executor(), events_rx.recv(), std::chrono::milliseconds(20000));
      return got.ok() ? *got : std::nullopt;
    };

    auto connected = next();
    ASSERT_TRUE(connected && std::holds_alternative<collector::Connected>(*connected));
    EXPECT_EQ(std::get<collector::Connected>(*connected).room_id, "7001");
    ASSERT_TRUE(push.wait_connected(10s));

    push.send_binary(gift_frame(0));
    push.send_binary(fixtures::Bytes(5000, 0x42));  // over the frame limit: dropped and counted
    push.send_binary(gift_frame(1));
    push.send_binary(gift_frame(2));
    for (std::uint8_t i = 0; i < 3; ++i) {
      auto event = next();
      ASSERT_TRUE(event && std::holds_alternative<collector::Message>(*event)) << int(i);
      const auto& message = std::get<collector::Message>(*event);
      EXPECT_EQ(message.method(), "WebcastGiftMessage");
      EXPECT_EQ(message.msg_id, 100 + i);
      EXPECT_EQ(fixtures::bytes_of(message.payload()), body_of(i));
    }
    // Time for a replay under a stolen token to arrive, were there one.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(slot.dropped_frames(), 1u);
    // Both forged calls reached the plugin and were refused.
    EXPECT_EQ(slot.refused_reports(), 2u);

    // The window goes: the session ends with its close reason.
    desktop->post([&] {
      if (auto w = desktop->get_window("browser-collect-1")) (void)w->destroy();
    });
    auto closed = next();
    ASSERT_TRUE(closed && std::holds_alternative<collector::Closed>(*closed));
    EXPECT_EQ(std::get<collector::Closed>(*closed).detail, "browser: collector window closed");
    EXPECT_TRUE(session.join_blocking(5000ms));
  });
  runtime.shutdown();
}

// The window gathers the events it sends its page and evaluates them
// together; a command's answer goes at once, with what was gathered before
// it. The page records each event's value and each answer as it gets them:
// every one arrives, once, in the order the host sent them, and a long value
// (sent as pieces, the second time as a difference) is the very value sent.
TEST_F(CollectorWindow, EventsAndAnswersReachThePageWholeAndInTheOrderSent) {
  using Json = nlohmann::json;
  const std::string page = R"(<!doctype html><html><body><script>
var log = [];
window.__ZELTO__.listen("order", function (value) {
  log.push(JSON.stringify(value));
  if (value.last) window.__ZELTO__.invoke("done", { log: log });
}).then(function () {
  return window.__ZELTO__.invoke("hold");
}).then(function (answer) { log.push("answer " + JSON.stringify(answer)); });
</script></body></html>)";
  FakeHttpServer site([page](const collector::testing::RecordedRequest&) {
    return CannedReply{200, page, "text/html; charset=utf-8"};
  });

  std::unique_ptr<shell::Shell> desktop = shell::make_gtk_shell();
  shell::ShellConfig config;
  config.single_instance = false;
  config.access = std::make_shared<AllowAll>();
  config.main_window.label = "main";
  config.main_window.url = "http://" + site.authority() + "/";
  shell::ShellHandlers handlers;
  std::promise<shell::Responder> held;
  std::promise<Json> done;
  handlers.command = [&](shell::Invocation& inv) {
    if (inv.command == "hold") {
      held.set_value(inv.responder);
      return true;
    }
    if (inv.command != "done") return false;
    done.set_value(std::get<Json>(inv.body)["log"]);
    inv.responder.resolve(nullptr);
    return true;
  };
  beside_window_loop(*desktop, std::move(config), std::move(handlers), [&] {
    auto holding = held.get_future();
    ASSERT_EQ(holding.wait_for(30s), std::future_status::ready) << "the page did not start listening";
    const shell::Responder answer = holding.get();

    // Long enough to go in pieces; the second keeps most of the first's rows.
    auto rows = [](int from, int count) {
      Json list = Json::array();
      for (int i = from; i < from + count; ++i)
        list.push_back({{"id", i}, {"name", "gifter " + std::to_string(i)}, {"score", i * 7}});
      return list;
    };
    const std::vector<Json> sent = {
        {{"n", 0}},
        {{"n", 1}, {"rows", rows(0, 300)}},
        {{"n", 2}, {"text", "line\u2028break \"quoted\" \\ back"}},
        {{"n", 4}, {"rows", rows(1, 300)}},
        {{"n", 5}, {"rows", rows(1, 300)}, {"last", true}},
    };
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (i == 3) {
        answer.resolve(Json{{"n", 3}});
        expected.push_back("answer " + Json{{"n", 3}}.dump());
      }
      ASSERT_TRUE(desktop->emit("order", sent[i]).ok());
      expected.push_back(sent[i].dump());
    }
    auto finished = done.get_future();
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready) << "the page did not get the last event";
    const Json got = finished.get();
    // The order by number first, which reads shorter than the values.
    auto numbers = [](const Json& log) {
      std::vector<std::string> out;
      for (const auto& entry : log) {
        const std::string text = entry.get<std::string>();
        const bool answered = text.rfind("answer ", 0) == 0;
        const Json value = Json::parse(answered ? text.substr(7) : text, nullptr, false);
        out.push_back((answered ? "answer " : "") + (value.is_object() ? value.value("n", Json()).dump() : "?"));
      }
      return out;
    };
    ASSERT_EQ(numbers(got), numbers(Json(expected)));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "entry " << i;
  });
}

// The application's own services on the real window: the browser line that
// set-up registers before the live room service, the runtime with a free
// round, the local widget server and the commands as the main window calls
// them. A gift the page's push socket receives is scored in the round and
// reaches a widget connected to the widget server.
TEST_F(CollectorWindow, AGiftThePageReceivesOnTheBrowserLineIsScoredInTheRound) {
  using Json = nlohmann::json;
  FakePushServer push(FakePushServer::Options{});
  const std::string page = fixture_page(push.url("/webcast/im/push/v2/?aid=1988&room_id=7001"));
  FakeHttpServer site([page](const collector::testing::RecordedRequest&) {
    return CannedReply{200, page, "text/html; charset=utf-8"};
  });
  app::testing::LookupPeers vendor;
  collector::testing::ClosedPort uplink;

  Runtime runtime;
  App::Options options;
  options.log_folder = [d = dir_] { return std::optional<fs::path>(d / "logs"); };
  options.config_folder = [d = dir_] { return std::optional<fs::path>(d / "config"); };
  std::shared_ptr<App> app;
  const auto table = std::make_shared<const CommandTable>(build_command_table());

  std::unique_ptr<shell::Shell> desktop = shell::make_gtk_shell();
  desktop->add_plugin(browser_collect_plugin(active_collect_slot()));
  shell::ShellConfig config;
  config.single_instance = false;
  config.access = std::make_shared<AllowAll>();
  shell::ShellHandlers handlers;
  std::promise<void> ready;
  handlers.setup = [&](shell::AppHandle& handle) {
    app = std::make_shared<App>(handle, runtime, options);
    auto settings = std::make_shared<BrowserCollectorSettings>();
    settings->page_origin = "http://" + site.authority();
    auto widget_settings = std::make_shared<widget::LocalWidgetServerSettings>();
    widget_settings->port = 0;
    app->services().add<widget::LocalWidgetServerSettings>(widget_settings);
    auto [runtime, widgets] = start_runtime_with_widgets(*app);
    const LiveWsSettings live_settings = live_ws_settings_for(*app, vendor.settings());
    auto line = start_browser_collector(*app, settings, live_settings.collector);
    start_live_ws_service(*app, {.runtime = runtime, .browser_collector = line, .dispatch = {.widgets = widgets}},
                          live_settings);
    ready.set_value();
  };
  handlers.window_event = [&](shell::Window& w, shell::WindowEvent e) {
    collect_window_events().handle(*desktop, w, e);
  };
  beside_window_loop(*desktop, std::move(config), std::move(handlers), [&] {
    ASSERT_EQ(ready.get_future().wait_for(20s), std::future_status::ready);

    // A command as the main window calls it: the answer, or {"error": …}.
    auto call = [&](const std::string& command, Json args = Json::object()) {
      auto answer = std::make_shared<std::promise<Json>>();
      auto got = answer->get_future();
      shell::Invocation inv;
      inv.command = command;
      inv.body = std::move(args);
      inv.caller = shell::Caller{"main", "zelto://localhost", "zelto://localhost/index.html", true};
      inv.responder = shell::Responder([answer](bool ok, std::string body) {
        answer->set_value(ok ? Json::parse(body, nullptr, false) : Json{{"error", body}});
      });
      desktop->post([&table, &app, inv = std::move(inv)]() mutable {
        if (!dispatch_command(*table, app, inv)) inv.responder.reject("no such command");
      });
      if (got.wait_for(20s) != std::future_status::ready) return Json{{"error", "no answer in time"}};
      return got.get();
    };

    // The widget link of the round's widget token, and the widget on it.
    Json token_set;
    for (int i = 0; i < 250 && token_set != Json{{"success", true}}; ++i) {
      token_set = call("local_widget_set_user_token", {{"payload", {{"userToken", "user-1"}}}});
      if (token_set != Json{{"success", true}}) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(token_set, (Json{{"success", true}}));
    const Json link = {{"code", "line-two"}, {"kind", "main"}, {"token", "w-road"}, {"userToken", "user-1"}};
    ASSERT_EQ(call("local_widget_sync_runtime_links", {{"payload", {{"links", {link}}}}})["count"], 1);

    Json round = app::testing::LiveRoadRig::free_round(86400, "http://" + uplink.authority());
    round["roomTiktokId"] = "anchor";
    ASSERT_EQ(call("runtime_configure", {{"payload", round}}).value("success", false), true);
    ASSERT_EQ(call("runtime_start").value("success", false), true);

    Json resolved;
    for (int i = 0; i < 250 && resolved["local"] != true; ++i) {
      resolved = call("resolve_widget_local_url", {{"payload", "https://widgets.example/w"}});
      if (resolved["local"] != true) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(resolved["local"], true) << resolved.dump();
    auto url = boost::urls::parse_uri(resolved["url"].get<std::string>());
    ASSERT_TRUE(url.has_value());
    auto widgets = app->services().get<widget::LocalWidgetState>()->handle();
    ASSERT_TRUE(widgets.has_value());
    const widget::LinkKey key = widgets->server->derive_link_key("line-two");
    widget::nettest::TestWidget w(runtime.executor(), url->port_number());
    ASSERT_TRUE(w.connect("/realtime/line-two").ok());
    auto first = w.read_sealed(key);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ((*first)["type"], "snapshot");
    const Json connect = {{"hostName", "@anchor"},
                          {"roomTiktokId", "anchor"},
                          {"authorization", "tok"},
                          {"serverBaseUrl", vendor.product_base()},
                          {"collectLine", "browser"}};
    const Json connected = call("live_ws_connect", {{"payload", connect}});
    ASSERT_EQ(connected.value("success", false), true) << connected.dump();
    ASSERT_TRUE(push.wait_connected(20s));

    fixtures::Writer batch;
    fixtures::add_message(batch, "WebcastGiftMessage", app::testing::push::gift(1, 42, 5658, 30, "Gifter"), 501);
    push.send_binary(fixtures::envelope(0, "pb", "msg", batch.take()));

    Json snapshot;
    for (int i = 0; i < 500; ++i) {
      snapshot = call("runtime_get_snapshot")["snapshot"];
      if (snapshot.value("totalDiamonds", Json()) == 30) break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(snapshot["totalDiamonds"], 30) << snapshot.dump();
    EXPECT_EQ(snapshot["free"]["currentRoundScore"], 30);
    ASSERT_EQ(snapshot["free"]["currentRoundGiftDetails"].size(), 1u);

    Result<Json> seen = fail("nothing read");
    for (int i = 0; i < 200; ++i) {
      seen = w.read_sealed(key);
      if (!seen.ok() || ((*seen)["type"] == "state" && (*seen)["payload"]["totalDiamonds"] == 30)) break;
    }
    ASSERT_TRUE(seen.ok()) << seen.error();
    EXPECT_EQ((*seen)["widget"], "main");
    EXPECT_EQ((*seen)["payload"]["totalDiamonds"], 30) << seen->dump();
    EXPECT_EQ((*seen)["payload"]["free"]["currentRoundScore"], 30) << seen->dump();

    (void)call("live_ws_disconnect");
  });
  runtime.shutdown();
}

}  // namespace
}  // namespace zelto::app::browser_collect
