/*
 * Calls the local widget commands as plain functions against a widget server that runs in the
 * test's own virtual time, without sockets. The fixture starts the server and hands its handle to
 * one state, while a second state stays empty for the not-ready answers. Tests register pages as
 * clients in the server's store, run a command to its end and then drain each page's queue to see
 * which texts and closes it was sent. Commands meant for the listener are read from their own
 * channel. The preview window test at the end uses an app shell instead of the widget server.
 */
#include "commands/local_widget_commands.hpp"

#include "core/virtual_time.hpp"
#include "runtime_engine/mode.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
using widget::ListenerCommand;
using widget::RuntimeLink;
using widget::WidgetKind;

// Compared as parsed JSON, so the order of the keys does not matter here. Where a test compares
// dump() instead, nlohmann's default object puts the keys in alphabetical order.
const Json kNotReady = Json::parse(R"({"error":"local widget server not ready","success":false})");

// A widget page on a link without a key: its queue is read as plain text.
struct Page {
  std::shared_ptr<widget::ClientLink> link;
  Receiver<widget::OutboundItem> rx;
  // Stays 0 when the store refuses the registration.
  std::uint64_t id = 0;
  std::vector<std::string> texts;
  // Close code and reason, in the order they were queued.
  std::vector<std::pair<std::uint16_t, std::string>> closes;

  // Takes what is queued now without waiting. Texts and closes are appended and never cleared, so
  // the sizes a test checks count from the page's creation.
  void drain() {
    while (auto item = rx.try_recv()) {
      if (item->kind == widget::OutboundItem::Kind::close)
        closes.emplace_back(item->close_code, item->close_reason);
      else
        texts.push_back(*item->bytes);
    }
  }
};

// The arguments are taken by value, so they live in the coroutine's frame while it waits for the
// lock.
asio::awaitable<std::uint64_t> register_page(std::shared_ptr<widget::WidgetServer> server, RuntimeLink link,
                                             std::shared_ptr<widget::ClientLink> handle) {
  widget::StoreGuard guard = co_await server->lock_store();
  // Only the first page sets the account. Setting it again for later pages could disturb what the
  // earlier ones and their configs rely on.
  if (guard->user_token().empty()) guard->set_user_token("user-1");
  auto id = guard->register_widget_client(link, handle);
  co_return id.value_or(0);
}

class LocalWidgetCommands : public ::testing::Test {
 protected:
  LocalWidgetCommands() {
    auto started = widget::start_widget_server(vt.executor(), vt.clock);
    listener = std::move(started.listener_commands);
    server = started.handle.server;
    // From here on ready answers for the running server, while not_ready is never set.
    ready.set(started.handle);
  }

  // Registers a page for the account user-1 and returns it with its queue already read once. A
  // null key gives the plain link that Page expects.
  std::unique_ptr<Page> page(WidgetKind kind, std::string token, std::string code = "code",
                             std::optional<std::string> configId = std::nullopt) {
    auto p = std::make_unique<Page>();
    auto [link, rx] = widget::make_client_link(nullptr);
    p->link = link;
    p->rx = std::move(rx);
    RuntimeLink l;
    l.kind = kind;
    l.code = std::move(code);
    l.token = std::move(token);
    l.userToken = "user-1";
    l.configId = std::move(configId);
    // The optional is dereferenced unchecked, so the registration has to finish within the run.
    p->id = *vt.run(register_page(server, l, link));
    // Anything that registration queued would land in texts and count in the later size checks.
    p->drain();
    return p;
  }

  // Runs a command to its end in virtual time. A task that gives no result fails the test, and a
  // default value is returned so that the remaining checks still run.
  template <class T>
  T run(asio::awaitable<T> task) {
    auto out = vt.run(std::move(task));
    EXPECT_TRUE(out.has_value());
    return out.value_or(T{});
  }

  // Empties the channel, so each call returns the commands posted since the last one.
  std::vector<ListenerCommand> posted() {
    std::vector<ListenerCommand> out;
    while (auto c = listener.try_recv()) out.push_back(*c);
    return out;
  }

  // Declared first and so destroyed last, because the server and the channel work on its executor.
  VirtualTime vt;
  widget::LocalWidgetState ready;
  widget::LocalWidgetState not_ready;
  std::shared_ptr<widget::WidgetServer> server;
  Receiver<ListenerCommand> listener;
};

TEST_F(LocalWidgetCommands, AnswerNotReadyWithoutAWidgetServer) {
  const Json payload = Json::object();
  const Json text = "c1";
  const std::optional<std::string> none;
  // No mode has a builder here, and the preview still answers not ready: the server is looked for
  // before a builder is missed.
  const engine::ModeBuilders builders;
  EXPECT_EQ(run(local_widget_sync_runtime_links(not_ready, payload)), kNotReady);
  EXPECT_EQ(run(local_widget_set_user_token(not_ready, payload)), kNotReady);
  EXPECT_EQ(run(local_widget_sync_profile_border_config(not_ready, payload)), kNotReady);
  EXPECT_EQ(run(local_widget_remove_profile_border_config(not_ready, text)), kNotReady);
  EXPECT_EQ(run(local_widget_sync_fountain_config(not_ready, payload)), kNotReady);
  EXPECT_EQ(run(local_widget_sync_label_printer_config(not_ready, payload)), kNotReady);
  EXPECT_EQ(run(local_widget_clear_fountain(not_ready, none)), kNotReady);
  EXPECT_EQ(run(local_widget_label_printer_client_count(not_ready, none)), kNotReady);
  EXPECT_EQ(run(local_widget_sync_runtime_preview(not_ready, payload, vt.clock, builders)), kNotReady);
  const Json gift = Json{{"kind", "gift"}};
  EXPECT_EQ(run(local_widget_push_fountain_event(not_ready, gift, none)), kNotReady);
  // The kind is checked first.
  const Json bad = Json{{"kind", "boom"}};
  EXPECT_EQ(run(local_widget_push_fountain_event(not_ready, bad, none)).dump(),
            R"({"error":"invalid fountain event kind","success":false})");
  // The address lookup has no not-ready error; it just reports that nothing was made local.
  EXPECT_EQ(resolve_widget_local_url(not_ready, "https://w.example.com/a")["local"], false);
}

TEST_F(LocalWidgetCommands, SyncingLinksClosesOnlyTheWidgetsOfChangedEntries) {
  // Three of the five entries count. The kind is case sensitive, which drops "Main", and the
  // number 7 is not a link; neither makes the command fail.
  const Json first = Json::parse(R"({"links":[
    {"kind":"main","code":" A ","token":" t "},
    {"kind":"main","code":"B","token":"t"},
    {"kind":"main","code":"C","token":"t"},
    {"kind":"Main","code":"D","token":"t"},
    7]})");
  EXPECT_EQ(run(local_widget_sync_runtime_links(ready, first)).dump(), R"({"count":3,"success":true})");
  // Code and token are trimmed before they are stored, so " A " is found as A.
  EXPECT_EQ(server->find_runtime_link("A")->token, "t");
  auto a = page(WidgetKind::main, "t", "A");
  auto b = page(WidgetKind::main, "t", "B");
  auto c = page(WidgetKind::main, "t", "C");
  EXPECT_EQ(run(local_widget_sync_runtime_links(ready, first))["count"], 3);  // the same list closes nothing

  // A gets another token, B gains a room and is listed twice, and C is left out.
  const Json second = Json::parse(R"({"links":[
    {"kind":"main","code":"A","token":"t2"},
    {"kind":"main","code":"B","token":"t","roomId":"r"},
    {"kind":"main","code":"B","token":"t","roomId":"r"}]})");
  // The count is of accepted entries, so the repeated B counts twice: A, B and B make 3.
  EXPECT_EQ(run(local_widget_sync_runtime_links(ready, second))["count"], 3);
  for (Page* p : {a.get(), b.get(), c.get()}) p->drain();
  ASSERT_EQ(a->closes.size(), 1u);
  EXPECT_EQ(a->closes[0], (std::pair<std::uint16_t, std::string>{1012, "runtime link rebound"}));
  // One close, although the changed entry came twice.
  EXPECT_EQ(b->closes.size(), 1u);
  EXPECT_TRUE(c->closes.empty());  // its link left the table, it stays connected

  // A payload of the wrong shape is refused and cuts no link; an empty list
  // empties the table.
  const std::size_t held = server->runtime_link_count();
  EXPECT_EQ(run(local_widget_sync_runtime_links(ready, Json("x"))),
            (Json{{"error", "invalid runtime links payload: invalid type: string \"x\", expected a map"},
                  {"success", false}}));
  EXPECT_EQ(server->runtime_link_count(), held);
  EXPECT_EQ(run(local_widget_sync_runtime_links(ready, Json{{"links", Json::array()}}))["count"], 0);
  EXPECT_EQ(server->runtime_link_count(), 0u);
}

TEST_F(LocalWidgetCommands, SettingTheUserTokenTellsTheListenerAndEndsOldSessions) {
  // Trimmed before it is compared, so the plain "user-1" further down is the same token and not a
  // change.
  const Json set = Json{{"userToken", " user-1 "}};
  EXPECT_EQ(run(local_widget_set_user_token(ready, set)).dump(), R"({"success":true})");
  EXPECT_EQ(posted(), std::vector<ListenerCommand>{ListenerCommand::TokenChanged});
  // Registered after the token is set, so it belongs to the account whose end is tested below.
  auto p = page(WidgetKind::main, "t");

  EXPECT_EQ(run(local_widget_set_user_token(ready, Json{{"userToken", "user-1"}}))["success"], true);
  // The token is unchanged but the server does not listen yet, so the listener is only asked to
  // make sure it does.
  EXPECT_EQ(posted(), std::vector<ListenerCommand>{ListenerCommand::EnsureListening});
  p->drain();
  EXPECT_TRUE(p->closes.empty());
  // Stands in for a bound listener. With the flag set the same token needs no command at all.
  server->listening().store(true);
  (void)run(local_widget_set_user_token(ready, Json{{"userToken", "user-1"}}));
  EXPECT_TRUE(posted().empty());

  (void)run(local_widget_set_user_token(ready, Json::object()));
  // A payload without a token clears the account, which stops the listener and closes the open
  // pages.
  EXPECT_EQ(posted(), std::vector<ListenerCommand>{ListenerCommand::StopListening});
  p->drain();
  ASSERT_EQ(p->closes.size(), 1u);
  EXPECT_EQ(p->closes[0], (std::pair<std::uint16_t, std::string>{1012, "account changed"}));
}

TEST_F(LocalWidgetCommands, PushesAndClearsFountainEvents) {
  auto f = page(WidgetKind::fountain, "f");
  const std::optional<std::string> none;
  // The kind must match exactly: a capital letter or a leading space is refused, unlike the link
  // and account tokens, which are trimmed. An array or a number gets the same error.
  for (const char* bad : {R"({"kind":"Gift"})", R"({"kind":" gift"})", R"(["gift"])", R"({"kind":1})"}) {
    const Json payload = Json::parse(bad);
    EXPECT_EQ(run(local_widget_push_fountain_event(ready, payload, none))["error"], "invalid fountain event kind") << bad;
  }
  const Json like = Json{{"kind", "like"}, {"count", 3}};
  EXPECT_EQ(run(local_widget_push_fountain_event(ready, like, none)).dump(), R"({"success":true})");
  EXPECT_EQ(run(local_widget_clear_fountain(ready, none)).dump(), R"({"success":true})");
  f->drain();
  // Both went through the page's one queue, so the event comes before the clear that followed it.
  ASSERT_EQ(f->texts.size(), 2u);
  EXPECT_NE(f->texts[0].find(R"("type":"fountain_event")"), std::string::npos);
  EXPECT_NE(f->texts[1].find(R"("type":"fountain_clear")"), std::string::npos);
  EXPECT_TRUE(server->has_fountain_clients());
}

TEST_F(LocalWidgetCommands, CountsLabelPrintersAndSyncsTheirConfig) {
  // Pages first: the first page sets the account, which empties the configs.
  auto a = page(WidgetKind::label_printer, "p", "code", std::string("c1"));
  // The same config as the first page but another token, so the two differ in the token alone.
  auto b = page(WidgetKind::label_printer, "q", "code", std::string("c1"));
  const Json config = Json::parse(R"({"configId":"c1","widgetToken":"p"})");
  EXPECT_EQ(run(local_widget_sync_label_printer_config(ready, config)).dump(), R"({"success":true})");
  a->drain();
  b->drain();
  ASSERT_EQ(a->texts.size(), 1u);  // its snapshot
  // The config names the token p, so the page with q gets nothing although it asked for c1.
  EXPECT_TRUE(b->texts.empty());
  const std::optional<std::string> none;
  EXPECT_EQ(run(local_widget_label_printer_client_count(ready, none)).dump(), R"({"clients":2,"success":true})");
  const std::optional<std::string> filter(" c1 ");
  // The filter is trimmed to c1. Both pages named that config, yet only the one whose token
  // matches it counts; without a filter both do.
  EXPECT_EQ(run(local_widget_label_printer_client_count(ready, filter))["clients"], 1);
  // One the store could not keep is refused, not answered as stored.
  EXPECT_EQ(run(local_widget_sync_label_printer_config(ready, Json("nothing"))).dump(),
            R"({"error":"invalid label printer config payload: invalid type: string \"nothing\", expected a map",)"
            R"("success":false})");
}

TEST_F(LocalWidgetCommands, RemovingProfileBorderConfigNeedsAText) {
  auto p = page(WidgetKind::profile_border, "pb", "code", std::string("x"));
  const Json config = Json::parse(R"({"configId":"x","widgetToken":"pb"})");
  (void)run(local_widget_sync_profile_border_config(ready, config));
  p->drain();
  EXPECT_EQ(p->texts.size(), 1u);
  // An object that holds the id is not taken for the id, and the page stays connected.
  EXPECT_EQ(run(local_widget_remove_profile_border_config(ready, Json{{"configId", "x"}})).dump(),
            R"({"error":"invalid profile border config id: invalid type: map, expected a string","success":false})");
  p->drain();
  EXPECT_TRUE(p->closes.empty());
  EXPECT_EQ(run(local_widget_remove_profile_border_config(ready, Json("x")))["success"], true);
  p->drain();
  ASSERT_EQ(p->closes.size(), 1u);
  EXPECT_EQ(p->closes[0], (std::pair<std::uint16_t, std::string>{1008, "profile border config removed"}));
}

// A game mode that starts from the base snapshot; its refresh marks the
// progress so the test sees that the preview refreshed it.
class PreviewMode final : public engine::RuntimeModeState {
 public:
  PreviewMode(const engine::RuntimeConfigurePayload& payload, std::int64_t now)
      : snapshot_(engine::build_base_snapshot(payload, now)) {}
  engine::GameMode game_mode() const override { return engine::GameMode::free; }
  const engine::RuntimeSnapshot& snapshot() const override { return snapshot_; }
  // The base snapshot does not come from this class, so the value 0.25 in an answer shows that
  // refresh() ran before the snapshot was taken.
  void refresh(std::int64_t) override { snapshot_.progress = 0.25; }
  // The round functions return empty steps, since the preview is judged by its snapshot.
  engine::RuntimeStep start_round(std::int64_t) override { return {}; }
  engine::RuntimeStep resume_round(std::int64_t) override { return {}; }
  engine::RuntimeStep pause_round(std::int64_t) override { return {}; }
  engine::RuntimeStep end_round(std::int64_t) override { return {}; }
  engine::RuntimeStep prepare_round(std::int64_t) override { return {}; }
  engine::RuntimeStep next_round(std::int64_t) override { return {}; }
  std::optional<engine::RuntimeStep> tick(std::int64_t) override { return std::nullopt; }
  std::optional<engine::RuntimeStep> apply_gift(const engine::LiveGiftEvent&, std::int64_t) override {
    return std::nullopt;
  }

 private:
  engine::RuntimeSnapshot snapshot_;
};

// Sets the builder for the free mode and leaves the others empty, which makes a preset of mode pk
// unavailable.
engine::ModeBuilders preview_builders() {
  engine::ModeBuilders builders;
  builders.free = [](const engine::RuntimeConfigurePayload& p, std::int64_t now, engine::ComboHighWaterHandle) {
    return std::make_unique<PreviewMode>(p, now);
  };
  return builders;
}

TEST_F(LocalWidgetCommands, PreviewsAPresetOnTheWidgetsOfItsToken) {
  const engine::ModeBuilders builders = preview_builders();
  struct Row {
    const char* payload;
    const char* error;
  } rows[] = {
      {R"({"preset":{"id":"p","name":"n","mode":"free","widgetToken":"   "}})", "Missing widget token"},
      {R"({"preset":{}})", "Missing widget token"},
      {R"({"preset":{"id":"p","name":"n","mode":"free","widgetToken":3}})", "Missing widget token"},
      {"[]", "Missing widget token"},
      {R"({"preset":{"id":"p","name":"n","mode":"pk","widgetToken":"w"}})", "Runtime preset unavailable"},
      {R"({"sessionId":5,"preset":{"id":"p","name":"n","mode":"free","widgetToken":"w"}})",
       "Failed to build runtime preview: invalid type: integer `5`, expected a string"},
  };
  for (const Row& r : rows) {
    const Json payload = Json::parse(r.payload);
    const Json answer = run(local_widget_sync_runtime_preview(ready, payload, vt.clock, builders));
    EXPECT_EQ(answer["success"], false) << r.payload;
    EXPECT_EQ(answer["error"], r.error) << r.payload;
  }
  auto main = page(WidgetKind::main, "w");
  // The token " w " is trimmed to reach the page registered with w, and a null session status
  // gives idle.
  const Json payload = Json::parse(
      R"({"sessionStatus":null,"preset":{"id":"p","name":"n","mode":"free","widgetToken":" w ","config":{}}})");
  const Json answer = run(local_widget_sync_runtime_preview(ready, payload, vt.clock, builders));
  ASSERT_EQ(answer["success"], true) << answer;
  EXPECT_EQ(answer["snapshot"]["status"], "idle");
  EXPECT_EQ(answer["snapshot"]["currentRound"], 1);
  EXPECT_EQ(answer["snapshot"]["progress"], 0.25);
  main->drain();
  ASSERT_EQ(main->texts.size(), 1u);
  EXPECT_NE(main->texts[0].find(R"("type":"state")"), std::string::npos);
  // A second preview of the token replaces the first.
  (void)run(local_widget_sync_runtime_preview(ready, payload, vt.clock, builders));
  auto guard = vt.run(server->lock_store());
  ASSERT_TRUE(guard.has_value());
  // One runtime after two previews of the same token; the refused payloads at the top left none
  // behind either.
  EXPECT_EQ((*guard)->runtimes().size(), 1u);
}

TEST_F(LocalWidgetCommands, RewritesRemoteWidgetAddressesOntoTheLocalServer) {
  struct Row {
    const char* address;
    std::uint16_t port;  // the listener's bound port; 0 while not listening
    const char* url;  // the answer's url; "" when unchanged
    const char* proxy;
  } rows[] = {
      {"https://w.example.com/w/index.html?a=1#top", 38521, "http://127.0.0.1:38521/w/index.html?a=1#top",
       "https://w.example.com"},
      {"http://w.example.com:8080/x", 38521, "http://127.0.0.1:38521/x", "http://w.example.com:8080"},
      {"https://w.example.com:443/x", 38521, "http://127.0.0.1:38521/x", "https://w.example.com"},
      {"https://w.example.com", 38521, "http://127.0.0.1:38521/", "https://w.example.com"},
      {"https://w.example.com/p?", 38521, "http://127.0.0.1:38521/p?", "https://w.example.com"},
      {"HTTPS://W.Example.COM/Path", 38521, "http://127.0.0.1:38521/Path", "https://w.example.com"},
      {"http://localhost:5173/x", 38521, "", ""},
      {"http://127.0.0.1/x", 38521, "", ""},
      {"wss://w.example.com/x", 38521, "", ""},
      {"file:///tmp/x.html", 38521, "", ""},
      {"https://w.example.com/x", 0, "", ""},
      // Whatever port the listener got is the one written.
      {"https://w.example.com/w/a.html?b", 40123, "http://127.0.0.1:40123/w/a.html?b", "https://w.example.com"},
  };
  for (const Row& r : rows) {
    // A new server for each row, so a proxy target set by one row cannot pass for the result of
    // the next.
    auto fresh = widget::start_widget_server(vt.executor(), vt.clock);
    widget::LocalWidgetState state;
    state.set(fresh.handle);
    // Sets the port without binding anything; with 0 the server counts as not listening and the
    // address is not rewritten.
    fresh.handle.server->set_listening_port(r.port);
    const Json answer = resolve_widget_local_url(state, r.address);
    EXPECT_EQ(answer["success"], true) << r.address;
    // An empty url marks a row whose address must come back exactly as given, with no proxy target
    // set.
    if (*r.url) {
      EXPECT_EQ(answer["url"], r.url) << r.address;
      EXPECT_EQ(answer["local"], true) << r.address;
      EXPECT_EQ(fresh.handle.server->proxy_target(), r.proxy) << r.address;
    } else {
      EXPECT_EQ(answer["url"], r.address) << r.address;
      EXPECT_EQ(answer["local"], false) << r.address;
      EXPECT_FALSE(fresh.handle.server->proxy_target().has_value()) << r.address;
    }
  }
  const Json bad = resolve_widget_local_url(ready, "not a url");
  EXPECT_EQ(bad["success"], false);
  // Searching from position 0 and finding the text there means that the error starts with it; what
  // follows is left open.
  EXPECT_EQ(bad["error"].get<std::string>().rfind("invalid url: ", 0), 0u);
}

TEST(WidgetPreviewMessages, ReachThePreviewWindowOnlyWhileItExists) {
  testing::AppFixture f("widget-preview");
  // The command table is empty because the function is called directly and needs nothing but the
  // shell.
  testing::start_with_commands(f, std::make_shared<const CommandTable>());
  const Json payload = Json{{"hello", 1}};
  EXPECT_EQ(notify_widget_preview(f.shell, payload).dump(), R"({"success":true})");
  // Without the window the message is dropped and the call still reports success.
  EXPECT_TRUE(f.shell.emitted().empty());
  shell::WindowConfig config;
  config.label = "widget-preview";
  ASSERT_TRUE(f.shell.create_window(config).ok());
  EXPECT_EQ(notify_widget_preview(f.shell, payload).dump(), R"({"success":true})");
  const auto emitted = f.shell.emitted();
  // One event, from the second call: the message sent before the window existed was not kept for
  // it.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].target, "widget-preview");
  EXPECT_EQ(emitted[0].event, "widget-preview-message");
  EXPECT_EQ(emitted[0].payload, payload);
}

}  // namespace
}  // namespace zelto::app
