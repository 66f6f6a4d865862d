// The plugin "browser-collect" as the page calls it through the shell: the
// records it reads, the headers of a frame, and who may call it.
#include "browser_collector/collect_bridge.hpp"

#include "shell/headless_shell.hpp"

#include <gtest/gtest.h>

namespace zelto::app::browser_collect {
namespace {

using nlohmann::json;

constexpr const char* kOrigin = "https://www.tiktok.com";
// 32 characters, the same length as the tokens new_page_token returns.
constexpr const char* kToken = "00112233445566778899aabbccddeeff";

// Runs the plugin in a headless shell against a slot holding session 7. Tests send calls through
// call() and read what the plugin queued through next().
struct BridgeRig {
  BridgeRig() {
    auto [tx, rx] = channel<BridgeMessage>();
    received = std::move(rx);
    ActiveCollectSlot::Entry entry;
    entry.queue = std::move(tx);
    // Matches the default label "browser-collect-7" in call(); a caller with another label does
    // not belong to this session.
    entry.session = 7;
    entry.token = kToken;
    entry.page_origin = kOrigin;
    slot.replace(std::move(entry));
    shell.add_plugin(browser_collect_plugin(slot));
    shell::ShellConfig config;
    config.access = std::make_shared<AllowAll>();
    shell.start(std::move(config), {});
  }
  ~BridgeRig() {
    // The shell is stopped and joined before any member is destroyed, so nothing still running in
    // it can touch the slot or the receiver.
    shell.request_exit(0);
    (void)shell.join();
  }
  // Refuses no command, so a refusal seen in these tests does not come from this policy.
  struct AllowAll final : shell::AccessPolicy {
    std::optional<std::string> refuse_command(const shell::Caller&, std::string_view) const override { return {}; }
    bool url_in_scope(const shell::Caller&, std::string_view, std::string_view) const override { return false; }
  };
  shell::HeadlessShell::Answer call(const std::string& command, shell::InvokeBody body,
                                    shell::InvokeHeaders headers = {}, std::string label = "browser-collect-7") {
    auto answer = shell.invoke_as(shell::Caller{label, kOrigin, std::string(kOrigin) + "/@a/live", false},
                                  "plugin:browser-collect|" + command, std::move(body), std::move(headers));
    // Blocks until the command is answered, which lets a test look at the queue right after the
    // call.
    return answer.get();
  }
  // Does not wait: an empty result means that nothing was queued by the time the call was
  // answered.
  std::optional<BridgeMessage> next() { return received.try_recv(); }

  // Declared before the shell and so destroyed after it, since the plugin is built on this slot.
  ActiveCollectSlot slot;
  Receiver<BridgeMessage> received;
  shell::HeadlessShell shell;
};

// Code and reason are filled in for every kind, so a test changes only the kind to get another
// report.
json ws_event(std::string kind) {
  return {{"event",
           {{"token", kToken}, {"kind", kind}, {"socketId", "p:1"}, {"pageId", "p"}, {"url", "wss://x/webcast/"},
            {"path", "/@a/live"}, {"code", 1000}, {"reason", "bye"}}}};
}

TEST(BrowserCollectBridge, TurnsTheThreeCallsIntoReportsAndResolvesWithNull) {
  BridgeRig rig;
  EXPECT_EQ(rig.call("ws_event", ws_event("connecting")).body, "null");
  // "connecting" is a valid kind that is answered normally but puts no message in the queue.
  EXPECT_FALSE(rig.next());
  EXPECT_EQ(rig.call("ws_event", ws_event("open")).body, "null");
  auto opened = rig.next();
  ASSERT_TRUE(opened && std::holds_alternative<SocketOpened>(*opened));
  EXPECT_EQ(std::get<SocketOpened>(*opened).url, "wss://x/webcast/");
  (void)rig.call("ws_event", ws_event("close"));
  auto closed = rig.next();
  ASSERT_TRUE(closed && std::holds_alternative<SocketClosed>(*closed));
  EXPECT_EQ(std::get<SocketClosed>(*closed).code, 1000);
  (void)rig.call("page_state", json{{"state", {{"token", kToken}, {"ended", true}, {"alert", "captcha"}}}});
  auto state = rig.next();
  ASSERT_TRUE(state && std::holds_alternative<PageStateChanged>(*state));
  EXPECT_EQ(std::get<PageStateChanged>(*state).alert, "captcha");
  // A frame: raw bytes, or a JSON array of bytes, routed by its headers.
  const shell::InvokeHeaders headers{{"X-BC-Token", kToken}, {"x-socket-id", "p:1"}};
  // 0 and 255 are the ends of the byte range and must arrive unchanged. The token header is
  // written in capitals here and in lower case in the next test, and both spellings are meant to
  // work.
  EXPECT_EQ(rig.call("frame", std::vector<std::uint8_t>{0, 255, 7}, headers).body, "null");
  (void)rig.call("frame", json::array({1, 2, 3}), headers);
  // Both frames were sent before either is read, so this also checks that they come out in the
  // order of the calls.
  auto raw = rig.next();
  auto array = rig.next();
  ASSERT_TRUE(raw && array);
  EXPECT_EQ(std::get<Frame>(*raw).data, (std::vector<std::uint8_t>{0, 255, 7}));
  EXPECT_EQ(std::get<Frame>(*array).data, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(BrowserCollectBridge, DropsFramesWithoutUsableHeadersOrToken) {
  BridgeRig rig;
  // Each row breaks one condition for routing a frame; the last has both headers but gives the
  // session number as its token.
  const std::vector<shell::InvokeHeaders> cases = {
      {{"x-bc-token", kToken}},                                 // no socket id
      {{"x-bc-token", kToken}, {"x-socket-id", "p:\x01"}},      // a control byte
      {{"x-socket-id", "p:1"}},                                 // no token
      {{"x-bc-token", "7"}, {"x-socket-id", "p:1"}},            // the session number is no token
  };
  for (const auto& headers : cases) {
    // A dropped frame is answered with "null" just like an accepted one, so only the empty queue
    // shows the difference.
    EXPECT_EQ(rig.call("frame", std::vector<std::uint8_t>{1}, headers).body, "null");
    EXPECT_FALSE(rig.next());
  }
  // The right token from another window is refused as well.
  (void)rig.call("frame", std::vector<std::uint8_t>{1}, {{"x-bc-token", kToken}, {"x-socket-id", "p:1"}},
                 "browser-collect-8");
  // Token and socket id are right here; only the label, which names session 8 while the slot holds
  // 7, keeps the frame out.
  EXPECT_FALSE(rig.next());
}

TEST(BrowserCollectBridge, RejectsArgumentsThatDoNotMatchTheRecords) {
  BridgeRig rig;
  struct Row {
    const char* command;
    json body;
    const char* error;
  };
  // Unlike dropped frames, malformed arguments fail the call, with a text naming the argument and
  // the command. The rows go from a missing key to a missing field, then a string where a boolean
  // belongs ("yes" is not converted), and bodies that are not bytes: 256 is one above the largest
  // byte value.
  const std::vector<Row> rows = {
      {"ws_event", json::object(), "invalid args `event` for command `ws_event`: missing required key event"},
      {"ws_event", {{"event", {{"token", kToken}}}}, "invalid args `event` for command `ws_event`: missing field `kind`"},
      {"page_state", {{"state", {{"token", kToken}, {"ended", "yes"}}}},
       "invalid args `state` for command `page_state`: invalid type for field `ended`, expected a boolean"},
      {"frame", json{{"bytes", 1}}, "invalid args `body` for command `frame`: expected bytes or a byte array"},
      {"frame", json::array({256}), "invalid args `body` for command `frame`: expected bytes or a byte array"},
  };
  for (const auto& row : rows) {
    auto answer = rig.call(row.command, row.body);
    EXPECT_FALSE(answer.ok) << row.command;
    EXPECT_EQ(answer.body, row.error);
  }
  // An unknown command and a known one called from the wrong window give different errors: the
  // first is not found, the second not allowed.
  EXPECT_EQ(rig.call("other", json::object()).body, "Command plugin:browser-collect|other not found");
  EXPECT_EQ(rig.call("frame", json::object(), {}, "main").body, "Command plugin:browser-collect|frame not allowed by ACL");
}

TEST(BrowserCollectBridge, TokensAreRandomAndComparedWhole) {
  const std::string a = new_page_token(), b = new_page_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_token(a, a));
  // The first 31 of 32 characters agree, so a comparison that stopped at the shorter length would
  // wrongly accept this.
  EXPECT_FALSE(same_token(a, a.substr(0, 31)));
  EXPECT_FALSE(same_token(a, b));
}

}  // namespace
}  // namespace zelto::app::browser_collect
