/*
 * Checks how a token is read and stored, then sends sign-in and sign-out through the command
 * handlers with all seven slots filled. Two slots lead to the real live room and runtime services
 * and five to recorders that write to one shared list, so the order of calls across holders can be
 * compared as a whole. The live room is checked through its state and the runtime through the
 * messages left in its queue.
 */
#include "access_token/access_token.hpp"

#include "live/tests/live_ws_fixture.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

TEST(AccessToken, ReadsOnlyATokenThatIsLeftAfterTrimming) {
  const std::vector<std::pair<Json, std::optional<std::string>>> rows = {
      {{{"accessToken", "tok"}}, "tok"},
      {{{"accessToken", "\u3000 a b\t\n"}}, "a b"},
      {{{"accessToken", " \u00a0\u2028 "}}, std::nullopt},
      {{{"accessToken", ""}}, std::nullopt},
      {{{"accessToken", 12345}}, std::nullopt},
      {{{"token", "tok"}}, std::nullopt},
      {Json::array({{{"accessToken", "tok"}}}), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [payload, token] : rows) EXPECT_EQ(read_access_token(payload), token) << payload;
}

TEST(AccessToken, ReplacesASlotOnlyWithADifferentNonEmptyToken) {
  struct Row {
    std::string slot, candidate;
    bool changed;
    std::string after;
  };
  const std::vector<Row> rows = {
      {"", " new ", true, "new"}, {"old", "new", true, "new"}, {"same", " same ", false, "same"},
      {"old", " \t", false, "old"}, {"old", "", false, "old"},
  };
  // Each row is copied, because the call writes to row.slot and the table is const.
  for (auto row : rows) {
    EXPECT_EQ(replace_token_if_changed(row.slot, row.candidate), row.changed) << row.candidate;
    EXPECT_EQ(row.slot, row.after);
  }
  SharedOptionalText shared;
  shared.text = "last snapshot";
  clear_shared_token(shared);
  // Tests for an absent text; an empty string left in the optional would fail here.
  EXPECT_FALSE(shared.text);
}

// A holder standing in for a service built elsewhere: keeps its own token.
struct RecordingHolder final : AccessTokenHolder {
  // The log is shared between recorders, while the token is each one's own.
  RecordingHolder(std::string name, std::shared_ptr<std::vector<std::string>> log)
      : name(std::move(name)), log(std::move(log)) {}
  void update_access_token(const std::string& t) override {
    token = t;
    log->push_back(name + " " + t);
  }
  void clear_user_state() override {
    token.clear();
    log->push_back(name + " cleared");
  }
  std::string name, token;
  std::shared_ptr<std::vector<std::string>> log;
};

// The live room and runtime services are the real ones (the runtime's
// queue is read by the test); the others record.
struct SignInFixture : testing::LiveWsFixture {
  SignInFixture() : LiveWsFixture("session") {
    f.app->services().add<RuntimeService>(svc->hooks().runtime);
    // Connects only the two real services; the loop below fills the other five slots, whose
    // services are absent here.
    connect_access_token_holders(*f.app, {.live_room = svc, .runtime = svc->hooks().runtime});
    AccessTokenHolders& holders = access_token_holders(*f.app);
    for (auto [slot, name] : {std::pair{TokenHolderSlot::collector_log, "collector-log"},
                              {TokenHolderSlot::timed_features, "timers"},
                              {TokenHolderSlot::check_in, "check-in"},
                              {TokenHolderSlot::interaction_goals, "goals"},
                              {TokenHolderSlot::interactive_tools, "tools"}}) {
      auto holder = std::make_shared<RecordingHolder>(name, order);
      holders.set(slot, holder);
      recorders.push_back(holder);
    }
  }
  // The tokens the runtime service was handed, oldest first (drains its queue).
  std::vector<std::string> runtime_tokens() {
    // try_recv ends the loop once the queue is empty. Messages of other kinds are dropped, and the
    // tokens add up in runtime_token_log, so a second call returns the earlier ones too.
    while (auto message = runtime_rx.try_recv())
      if (auto* t = std::get_if<RuntimeServiceMessage::UpdateAccessToken>(&message->kind))
        runtime_token_log.push_back(t->token);
    return runtime_token_log;
  }
  // Default member initialisers run before the constructor's body, so the list exists by the time
  // the recorders copy this pointer.
  std::shared_ptr<std::vector<std::string>> order = std::make_shared<std::vector<std::string>>();
  std::vector<std::shared_ptr<RecordingHolder>> recorders;
  std::vector<std::string> runtime_token_log;
};

TEST(AccessToken, EveryHolderGetsTheTokenAndNoneKeepsItAfterSignOut) {
  SignInFixture s;
  EXPECT_EQ(s.call("auth_update_access_token", {{"payload", {{"accessToken", "  tok-9 "}}}}), (Json{{"success", true}}));
  // The live room comes first and the runtime last in the distribution, but neither records, so
  // five entries remain.
  EXPECT_EQ(*s.order, (std::vector<std::string>{"collector-log tok-9", "timers tok-9", "check-in tok-9", "goals tok-9",
                                                 "tools tok-9"}));
  EXPECT_EQ(s.state().accessToken, "tok-9");
  EXPECT_EQ(s.runtime_tokens(), (std::vector<std::string>{"tok-9"}));

  // Emptied so that the next comparison sees the sign-out calls alone.
  s.order->clear();
  EXPECT_EQ(s.call("auth_clear_user_state"), (Json{{"success", true}}));
  // The user's services first, then the token-only holders.
  EXPECT_EQ(*s.order, (std::vector<std::string>{"timers cleared", "check-in cleared", "goals cleared", "tools cleared",
                                                 "collector-log cleared"}));
  for (const auto& holder : s.recorders) EXPECT_EQ(holder->token, "") << holder->name;
  EXPECT_EQ(s.state().accessToken, "");
  // An empty token drops the runtime's and disconnects its uplink.
  EXPECT_EQ(s.runtime_tokens(), (std::vector<std::string>{"tok-9", ""}));
}

TEST(AccessToken, AMissingTokenTouchesNoService) {
  SignInFixture s;
  const Json missing{{"success", false}, {"error", "Missing accessToken"}};
  for (const Json& payload : {Json{{"accessToken", " \t "}}, Json{{"accessToken", 7}}, Json::array({"tok"})})
    EXPECT_EQ(s.call("auth_update_access_token", {{"payload", payload}}), missing) << payload;
  // Leaving the payload key out altogether is rejected as a bad call, unlike the three payloads
  // above, which get an ordinary answer with success false.
  EXPECT_EQ(s.call("auth_update_access_token")["rejected"],
            "invalid args `payload` for command `auth_update_access_token`: command auth_update_access_token missing "
            "required key payload");
  // One fixture served all four calls, so these checks show that none of them reached a holder.
  EXPECT_TRUE(s.order->empty());
  EXPECT_EQ(s.state().accessToken, "");
  EXPECT_TRUE(s.runtime_tokens().empty());
}

}  // namespace
}  // namespace zelto::app
