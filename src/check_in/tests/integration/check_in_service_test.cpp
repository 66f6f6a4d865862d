// The check-in actor against the loopback vendor service: automatic loads
// and their retries, uploads in batches per date with back-off, the flushes
// before a registration goes, the commands by name, and the live room's
// comments reaching the actor. Time is the manual clock's; ticks are posted
// by the test, and every check waits for the actor with a probe message.

#include "check_in/check_in_service.hpp"

#include "app_context/tests/test_support.hpp"
#include "commands/commands.hpp"
#include "check_in/tests/check_in_test_support.hpp"
#include "app_context/command_dispatch.hpp"
#include "core/blocking.hpp"
#include "core/http/http_client.hpp"
#include "core/testing/eventually.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "live/live_fanout.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

// Drives the real check-in actor from outside and judges it by what reaches the vendor, the shell
// and the warning list. Each test builds a Rig, which starts the app, the actor and the command
// table over one manual clock and a local vendor server. A test then configures a registration,
// pushes viewer actions or session changes, moves the clock and posts a tick. Moving the clock
// alone proves nothing until a tick or a probe has gone through the actor's queue, so assertions
// on vendor calls come after settle(), tick(), an answered command or an explicit wait.
constexpr const char* kCheckInPrefix = "/api/additional-features/check-in";
// 2026-03-05 20:00:00 UTC, a Thursday.
constexpr std::int64_t kThursdayEvening = 1'772'740'800'000;

// The options hold only the clock's address, so the clock has to outlive the app built from them.
App::Options with_clock(const Clock& clock) {
  App::Options options;
  options.clock = &clock;
  return options;
}

std::string path(std::string_view tail) { return std::string(kCheckInPrefix) + std::string(tail); }

// The vendor's users route: every uploaded viewer is stamped for the day.
VendorReply stamp_everyone(const VendorCall& call) {
  // Answers from the request itself: the day comes from the body's "today", so a batch for an
  // earlier date is stamped for that date and not for the clock's present day.
  const Json body = call.json();
  Json users = Json::array();
  for (const Json& user : body["users"]) {
    Json record = {{"userId", user["userId"]}, {"stamped", true}, {"lastCheckInDate", body["today"]},
                   {"name", user["name"]},     {"days", 1},       {"week", Json::array()}};
    // Exactly one flag is set per viewer. A "comment" gives todayComment, a "gift" gives
    // todayGift, and every other action is taken as a share.
    record[user["action"] == "comment" ? "todayComment" : user["action"] == "gift" ? "todayGift" : "todayShare"] = true;
    users.push_back(std::move(record));
  }
  // The total is the size of this batch alone, so an upload of two viewers later shows as a
  // userCount of 2.
  return VendorReply::ok({{"users", users}, {"total", body["users"].size()}});
}

// Owns everything a test needs. Member order matters: the zone is set first, and the clock exists
// before the fixture that receives its address. Members go in reverse order, which is why the
// destructor has to stop the actor before the warning list and its mutex disappear.
struct Rig {
  explicit Rig(const char* tz = "UTC0") : zone(tz), f("check-in", with_clock(clock)) {
    clock.set_now_ms(kThursdayEvening);
    // The local vendor presents a certificate from its own authority, which the client must be
    // told about before it will accept the connection.
    auto client = http::Client::build({.extra_ca_pem = vendor.ca_pem()});
    CheckInDeps deps;
    deps.api = make_check_in_api(std::make_shared<const http::Client>(std::move(*client)), clock);
    // Flattens a warning into one string to compare with, as in "message error=busy". A null value
    // leaves the message alone, and a string value goes in raw, so a line break from the vendor
    // stays a line break.
    deps.warn = [this](std::string_view message, std::string_view field, const Json& value) {
      std::string line(message);
      if (!value.is_null())
        line += " " + std::string(field) + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
      // The actor writes warnings while the test thread may be reading them through warned(),
      // hence the lock on both sides.
      std::lock_guard lock(mutex);
      warnings.push_back(std::move(line));
    };
    // With no ticker of its own, the actor gets the ticks that tick() posts, which makes the
    // number of attempts predictable.
    deps.start_ticker = false;
    parts = start_check_in_service(*f.app, std::move(deps));
    table = std::make_shared<CommandTable>(build_command_table());
    app::testing::start_with_commands(f, table);
    // This is the default for every PUT under the prefix. Tests replace it for single routes by
    // registering an exact path afterwards.
    vendor.on("PUT", path("/*"), [](const VendorCall& call) {
      // "/users" is six characters long. The length test comes first because size() - 6 would wrap
      // around for a shorter path and make substr throw.
      if (call.path.size() > 6 && call.path.substr(call.path.size() - 6) == "/users") return stamp_everyone(call);
      return VendorReply::ok();
    });
  }
  // The warn callback captures this Rig, so the actor is aborted and joined while the members
  // still exist, and the runtime is shut down after that.
  ~Rig() {
    parts.actor.abort();
    (void)parts.actor.join_blocking(5s);
    f.runtime.shutdown();
  }

  CheckInService& service() { return *parts.service; }
  /// Waits until the actor has handled everything posted so far.
  void settle() {
    // An empty visitor is enough: the probe queues behind earlier messages, so its answer means
    // they are done. A failed ASSERT leaves only this helper, not the calling test.
    auto probe = service().inspect({});
    ASSERT_TRUE(block_on(f.runtime.executor(), std::move(probe), 20s).ok());
  }
  void tick() {
    (void)service().post_tick();
    // Waiting here means that the uploads started by the tick have been recorded by the time the
    // caller counts them.
    settle();
  }
  // Moves time only. Timed work such as a retry still needs a tick() before it is noticed.
  void pass(std::chrono::milliseconds d) { clock.advance(d); }
  template <class T>
  T read(std::function<T(CheckInActorState&)> visit) {
    // The visitor runs inside the actor and writes its result here, so the value is read only
    // after block_on returns. When the probe fails the caller gets T's default value.
    T out{};
    auto probe = service().inspect([&](CheckInActorState& s) { out = visit(s); });
    // EXPECT is used because ASSERT returns without a value, which a function with a return type
    // does not allow.
    EXPECT_TRUE(block_on(f.runtime.executor(), std::move(probe), 20s).ok());
    return out;
  }
  Json last_state() { return service().last_state(); }
  std::size_t pending() {
    // No runtime also counts as 0, so a zero does not by itself show that a runtime exists with an
    // empty queue.
    return read<std::size_t>([](CheckInActorState& s) { return s.runtime ? s.runtime->pending_actions.size() : 0; });
  }

  // Sends the argument under "payload" as the commands require. A refusal comes back as an object
  // with "rejected", so a test comparing the expected fields fails with the refusal text in view.
  Json call(const std::string& command, Json payload) {
    auto answer = f.shell.call("main", command, Json{{"payload", std::move(payload)}}, shell::kAppOrigin, 20s);
    if (!answer.ok) return Json{{"rejected", answer.body}};
    return answer.json();
  }
  Json configure_payload(std::string id = "cfg-1", Json config = all_kinds(), Json snapshot = Json::object()) {
    Json entry = {{"id", std::move(id)}, {"widgetToken", "w-1"}, {"config", std::move(config)}};
    // Passing nullptr leaves the snapshot key out altogether, while the default sends an empty
    // object. The difference decides whether live actions are accepted at once or wait for a load.
    if (!snapshot.is_null()) entry["snapshot"] = std::move(snapshot);
    return {{"roomTiktokId", "room-1"},
            {"accessToken", "tok"},
            {"serverBaseUrl", vendor.base_url()},
            {"configs", Json::array({std::move(entry)})}};
  }
  Json configure(Json payload) { return call("additional_runtime_check_in_configure", std::move(payload)); }
  static Json all_kinds() {
    return {{"enabled", true}, {"commentEnabled", true}, {"giftEnabled", true}, {"shareEnabled", true}};
  }

  void comment(const std::string& user, std::string room = "room-1") { push(user, "comment", std::move(room)); }
  // The action carries the clock's present time, so a test sets the clock before pushing to choose
  // the date. The push is not waited for; a later probe or tick queues behind it.
  void push(const std::string& user, const std::string& kind, std::string room = "room-1") {
    CheckInUserAction action;
    action.userId = user;
    action.name = "name-" + user;
    action.kind = kind;
    action.at_ms = clock.now_ms();
    service().push_user_action(room, std::move(action));
  }
  // An empty tail names the registration route itself, so calls("GET", "") counts the load
  // attempts.
  std::size_t calls(const char* method, std::string_view tail) { return vendor.calls(method, path(tail)).size(); }
  std::vector<std::string> warned() {
    std::lock_guard lock(mutex);
    return warnings;
  }
  // Counts only the check-in state events among everything the shell was sent, so tests compare it
  // before and after a step.
  std::size_t published() {
    std::size_t n = 0;
    for (const auto& e : f.shell.emitted())
      if (e.event == kCheckInStateEvent) ++n;
    return n;
  }

  app::testing::ScopedTimeZone zone;
  ManualClock clock;
  app::testing::AppFixture f;
  FakeVendorService vendor;
  CheckInServiceParts parts;
  std::shared_ptr<CommandTable> table;
  std::mutex mutex;
  std::vector<std::string> warnings;
};

// Follows a batch from four pushes to the display. The repeated comment and the one for another
// room are left out, so two viewers go up.
TEST(CheckInSync, AcceptedActionsGoUpInOneBatchAndTheStampIsShown) {
  Rig rig;
  const Json state = rig.configure(rig.configure_payload());
  EXPECT_EQ(state["configs"]["cfg-1"]["widgetToken"], "w-1");
  rig.comment("u1");
  rig.comment("u1");  // once a day
  rig.push("u3", "share");
  rig.comment("u2", "room-2");  // another room
  rig.tick();

  const auto uploads = rig.vendor.calls("PUT", path("/cfg-1/users"));
  ASSERT_EQ(uploads.size(), 1u);
  const Json body = uploads[0].json();
  EXPECT_EQ(body["today"], "2026-03-05");
  EXPECT_EQ(body["yesterday"], "2026-03-04");
  // Only u1's first comment and u3's share are left, in the order they were pushed.
  ASSERT_EQ(body["users"].size(), 2u);
  EXPECT_EQ(
      body["users"][0],
      (Json{{"action", "comment"}, {"avatar", nullptr}, {"name", "name-u1"}, {"uniqueId", nullptr}, {"userId", "u1"}}));
  EXPECT_EQ(body["users"][1]["action"], "share");
  EXPECT_EQ(body["users"][1]["userId"], "u3");
  EXPECT_EQ(*uploads[0].header("Authorization"), "Bearer tok");

  const Json view = rig.f.shell.emitted().back().payload["runtimes"]["cfg-1"];
  EXPECT_EQ(view["phase"], "show");
  EXPECT_EQ(view["currentEvent"]["userName"], "name-u1");
  // Of the two stamped viewers u1 is on display, which leaves u3's share waiting.
  EXPECT_EQ(view["queued"], 1);
  EXPECT_EQ(view["consecutiveDays"], 1);
  EXPECT_EQ(view["userCount"], 2);
  EXPECT_EQ(rig.vendor.calls("PUT", path("/cfg-1/snapshot")).back().json()["currentEvent"]["userName"], "name-u1");
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/full-snapshot"), 1u);

  // The viewer's comment is now known to the server: no second upload today.
  rig.comment("u1");
  // Three seconds are enough for the display to move from u1's comment to the waiting share, as
  // the last snapshot below shows.
  rig.pass(3000ms);
  rig.tick();
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 1u);
  EXPECT_EQ(rig.vendor.calls("PUT", path("/cfg-1/snapshot")).back().json()["currentEvent"]["share"], true);
}

// The date of an action is fixed when it arrives, by the clock and the local zone of that moment,
// and it decides which batch the action joins. Two consecutive dates also make a room streak of 2.
TEST(CheckInSync, ActionsOfEachLocalDateGoUpSeparatelyAndTheRoomStreakFollows) {
  struct Row {
    const char* name;
    const char* second_zone;  // the zone when the second comment comes
    std::int64_t second_at;
    const char* second_today;
    int streak;
  };
  const Row rows[] = {
      {"across midnight", "UTC0", kThursdayEvening + 4 * 3600'000 + 60'000, "2026-03-06", 2},
      {"the zone moves east", "CST-8", kThursdayEvening + 60'000, "2026-03-06", 2},
      {"same day", "UTC0", kThursdayEvening + 3600'000, "2026-03-05", 1},
  };
  for (const Row& row : rows) {
    Rig rig;
    (void)rig.configure(rig.configure_payload());
    rig.comment("u1");
    rig.clock.set_now_ms(row.second_at);
    // Declared after the Rig and so destroyed before it, which puts the zones back in the reverse
    // order of setting them.
    app::testing::ScopedTimeZone zone(row.second_zone);
    rig.comment("u1");
    rig.tick();
    // The second tick gives the other date its own upload; on the same-day row it must add
    // nothing.
    rig.pass(500ms);
    rig.tick();
    const auto uploads = rig.vendor.calls("PUT", path("/cfg-1/users"));
    // Derived from the expected date: only a second comment on a new date may cause a second
    // upload.
    const bool two_days = std::string(row.second_today) != "2026-03-05";
    ASSERT_EQ(uploads.size(), two_days ? 2u : 1u) << row.name;
    EXPECT_EQ(uploads[0].json()["today"], "2026-03-05") << row.name;
    if (two_days) {
      EXPECT_EQ(uploads[1].json()["today"], row.second_today) << row.name;
      EXPECT_EQ(uploads[1].json()["yesterday"], "2026-03-05") << row.name;
    }
    EXPECT_EQ(rig.last_state()["runtimes"]["cfg-1"]["consecutiveDays"], row.streak) << row.name;
  }
}

// Checks each step of the back-off from both sides: nothing goes up one millisecond early, and
// exactly one attempt follows when the wait is complete.
TEST(CheckInSync, FailedAttemptsBackOffTwoFourEightSixteenThirtyTwoThenSixtySeconds) {
  Rig rig;
  // The vendor's handler reads this flag while the test thread sets it, so it has to be atomic.
  std::atomic<bool> up{false};
  rig.vendor.on("PUT", path("/cfg-1/users"),
                [&](const VendorCall& call) { return up ? stamp_everyone(call) : VendorReply::fail("down\nnow"); });
  (void)rig.configure(rig.configure_payload());
  rig.comment("u1");
  rig.tick();
  ASSERT_EQ(rig.calls("PUT", "/cfg-1/users"), 1u);
  EXPECT_EQ(rig.warned().at(0), "签到动作上行失败，保留待结算队列 error=down\nnow");
  std::size_t expected = 1;
  // The first failure at the tick above starts the 2 s wait. Seven more failures follow, so the
  // count ends at 8, and the repeated 60 shows that the wait stops growing.
  for (int wait_s : {2, 4, 8, 16, 32, 60, 60}) {
    rig.pass(std::chrono::seconds(wait_s) - 1ms);
    rig.tick();
    EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), expected) << wait_s;
    rig.pass(1ms);
    rig.tick();
    EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), ++expected) << wait_s;
  }
  EXPECT_EQ(rig.pending(), 1u);  // the batch is kept for the next attempt
  up = true;
  // The attempt before this one failed too, so the full 60 s must pass again before the vendor's
  // recovery can be noticed.
  rig.pass(60s);
  rig.tick();
  EXPECT_EQ(rig.pending(), 0u);
  // Success clears both the failure count and the planned time, so the next failure would begin at
  // 2 s again.
  EXPECT_EQ(rig.read<std::uint32_t>([](CheckInActorState& s) { return s.sync_failures; }), 0u);
  EXPECT_EQ(rig.read<std::int64_t>([](CheckInActorState& s) { return s.next_sync_at_ms; }), 0);
}

// Uploading the batch and sending the snapshot are separate steps: when only the snapshot fails,
// the accepted actions must not be sent twice.
TEST(CheckInSync, AFailedSnapshotIsSentAgainWithoutTheBatch) {
  Rig rig;
  rig.vendor.reply_in_turn("PUT", path("/cfg-1/snapshot"),
                           {VendorReply::fail("busy"), VendorReply::fail("busy"), VendorReply::ok()});
  (void)rig.configure(rig.configure_payload());
  rig.tick();  // the first snapshot fails
  rig.comment("u1");
  // The snapshot failure alone started the back-off, and the new comment has to wait out its 2 s.
  rig.pass(2000ms);
  rig.tick();  // the batch goes up; the snapshot fails again
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 1u);
  EXPECT_EQ(rig.warned().back(), "签到显示快照同步失败 error=busy");
  // Two failures in a row bring the wait to 4 s. This attempt carries the snapshot alone and is
  // the third one in all.
  rig.pass(4000ms);
  rig.tick();
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 1u);
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/snapshot"), 3u);
  EXPECT_EQ(rig.read<std::uint32_t>([](CheckInActorState& s) { return s.sync_failures; }), 0u);
}

TEST(CheckInLoad, RetriesAfterTwoFiveTenSecondsThenEveryThirtyAndWarnsFromTheFourthFailure) {
  Rig rig;
  // Stays in force for every load until it is replaced further down.
  rig.vendor.reply("GET", kCheckInPrefix, VendorReply::fail("no registration"));
  // A registration without a stored snapshot: live actions wait for the load.
  (void)rig.configure(rig.configure_payload("cfg/1", Rig::all_kinds(), nullptr));
  rig.service().post_session_context("room-1", "tok", rig.vendor.base_url());
  rig.settle();
  ASSERT_EQ(rig.calls("GET", ""), 1u);
  EXPECT_EQ(rig.vendor.calls("GET", kCheckInPrefix)[0].query, "roomTiktokId=room-1");
  rig.comment("u1");
  // The comment is dropped and not held back, because the stored state that would tell who has
  // already checked in is not loaded.
  EXPECT_EQ(rig.pending(), 0u);

  const std::size_t published_before = rig.published();
  std::size_t loads = 1;
  // With the first load this makes five failures. The fourth and the fifth are the ones that warn,
  // which gives the two lines expected below.
  for (int wait_s : {2, 5, 10, 30}) {
    rig.pass(std::chrono::seconds(wait_s) - 1ms);
    rig.tick();
    EXPECT_EQ(rig.calls("GET", ""), loads) << wait_s;
    rig.pass(1ms);
    rig.tick();
    EXPECT_EQ(rig.calls("GET", ""), ++loads) << wait_s;
  }
  EXPECT_EQ(rig.warned(), (std::vector<std::string>{"签到自动装载失败,30s 后重试", "签到自动装载失败,30s 后重试"}));
  EXPECT_EQ(rig.published(), published_before);  // a runtime is held: the failures publish nothing

  // The answer differs from the configured registration on purpose, with another token and a
  // disabled configuration, to show that a load of the same id does not overwrite them.
  rig.vendor.reply("GET", kCheckInPrefix,
                   VendorReply::ok({{"id", "cfg/1"}, {"configJson", " {\"enabled\": false} "}, {"widgetToken", "x"}}));
  // The slash in the id has to arrive as %2F, otherwise it would split the route into another path
  // segment.
  rig.vendor.reply("GET", path("/cfg%2F1/full-snapshot"), VendorReply::ok({{"consecutiveDays", 4}}));
  rig.pass(30s);
  rig.tick();
  const Json state = rig.last_state();
  EXPECT_EQ(state["runtimes"]["cfg/1"]["consecutiveDays"], 4);
  // The same registration keeps its configuration and token.
  EXPECT_EQ(state["configs"]["cfg/1"]["widgetToken"], "w-1");
  EXPECT_EQ(state["configs"]["cfg/1"]["config"]["enabled"], true);
  // The comment dropped before the load did not use up u1's day, so this one is accepted.
  rig.comment("u1");
  EXPECT_EQ(rig.pending(), 1u);
  EXPECT_EQ(rig.read<std::int64_t>([](CheckInActorState& s) { return s.next_auto_load_at_ms; }), 0);
}

TEST(CheckInLoad, WithoutARuntimeEveryFailureFromTheFourthPublishesTheState) {
  Rig rig;
  // The reply succeeds as HTTP and says success, but its data has no id, and that counts as a
  // failed load.
  rig.vendor.reply("GET", kCheckInPrefix, VendorReply::json(200, {{"success", true}, {"data", {{"configJson", "{}"}}}}));
  rig.service().post_session_context("room 1&x", "tok", rig.vendor.base_url());
  rig.settle();
  // The room goes into the query form-encoded: the space becomes a plus sign and the ampersand
  // %26, so it cannot start a second parameter.
  EXPECT_EQ(rig.vendor.calls("GET", kCheckInPrefix)[0].query, "roomTiktokId=room+1%26x");
  // Taken after the first failure, so the second and third failures must leave the count alone and
  // only the fourth may raise it.
  const std::size_t before = rig.published();
  for (int wait_s : {2, 5, 10}) {
    rig.pass(std::chrono::seconds(wait_s));
    rig.tick();
  }
  EXPECT_EQ(rig.published(), before + 1);  // the fourth failure
  rig.pass(30s);
  rig.tick();
  EXPECT_EQ(rig.published(), before + 2);
  EXPECT_EQ(rig.last_state()["roomTiktokId"], "room 1&x");
}

TEST(CheckInLoad, ARegistrationWithAnotherIdFirstUploadsWhatTheOldOneOwes) {
  Rig rig;
  // The first upload fails and leaves u1 pending; the second reply is for the flush before the
  // registration is replaced.
  rig.vendor.reply_in_turn("PUT", path("/cfg-1/users"), {VendorReply::fail("down"), VendorReply::ok({{"total", 1}})});
  (void)rig.configure(rig.configure_payload());
  rig.comment("u1");
  rig.tick();  // fails: backing off with the comment pending
  rig.vendor.reply("GET", kCheckInPrefix, VendorReply::ok({{"id", "cfg-2"}, {"configJson", "{\"enabled\":true}"}}));
  rig.vendor.reply("GET", path("/cfg-2/full-snapshot"), VendorReply::ok(Json::object()));
  rig.service().post_session_context("room-1", "tok", rig.vendor.base_url());
  rig.settle();
  // The clock has not moved since the failure, so the second call shows that this flush does not
  // wait for the back-off.
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 2u);
  EXPECT_TRUE(rig.last_state()["runtimes"].contains("cfg-2"));
  // A warning about actions dropped with the old runtime would mean that the flush had lost u1's
  // comment.
  for (const auto& line : rig.warned()) EXPECT_EQ(line.find("随旧运行态丢弃"), std::string::npos) << line;
}

TEST(CheckInLoad, ARoomChangeFlushesTheOldRoomAndGivesUpAfterFiveSeconds) {
  Rig rig;
  (void)rig.configure(rig.configure_payload());
  rig.comment("u1");
  rig.vendor.reply("GET", kCheckInPrefix, VendorReply::fail("none"));
  rig.service().post_session_context("room-2", "tok", rig.vendor.base_url());
  rig.settle();
  const auto calls = rig.vendor.calls();
  // Both indexes start one past the end to mean "not found". A missing upload then fails the first
  // comparison, and a missing load fails the second.
  std::size_t upload = calls.size(), load = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].path == path("/cfg-1/users")) upload = i;
    if (calls[i].method == "GET" && calls[i].path == kCheckInPrefix) load = i;
  }
  EXPECT_LT(upload, load);  // the old room's actions go up before the new room loads
  EXPECT_LT(load, calls.size());

  // A second room change while the vendor does not answer: the flush ends at 5 s.
  (void)rig.configure(rig.configure_payload());
  rig.comment("u2");
  rig.vendor.reply("PUT", path("/cfg-1/users"), VendorReply::never());
  rig.service().post_session_context("room-3", "tok", rig.vendor.base_url());
  ASSERT_TRUE(rig.vendor.wait_calls(2, "PUT", path("/cfg-1/users")));
  // The clock may move only once the actor's waits are registered on it; a sleep begun after the
  // jump would count its time from there and not end at 5 s.
  ASSERT_TRUE(zelto::testing::eventually([&] { return rig.clock.sleepers() >= 2; }));
  rig.pass(5000ms);
  rig.settle();
  // u2's comment is the one action given up, and the warning must carry that count.
  EXPECT_EQ(rig.warned().back(), "签到丢弃旧运行态前的补发超时,待结算动作(至多这么多条)随旧运行态丢弃 pending=1");
  EXPECT_EQ(rig.read<std::string>([](CheckInActorState& s) { return s.room_tiktok_id; }), "room-3");
  // The room has changed although the flush failed, and with the vendor refusing the load there is
  // nothing to replace the old runtime.
  EXPECT_FALSE(rig.read<bool>([](CheckInActorState& s) { return s.runtime.has_value(); }));
}

// Configuring the same id again changes its settings in place, while a payload without that id
// retires the runtime after a last upload.
TEST(CheckInConfigure, KeepsTheQueuesOfTheSameRegistrationAndFlushesAReplacedOne) {
  Rig rig;
  (void)rig.configure(rig.configure_payload());
  rig.comment("u1");
  Json changed = Rig::all_kinds();
  changed["skin"] = "rose";
  const Json state = rig.configure(rig.configure_payload("cfg-1", changed));
  EXPECT_EQ(state["configs"]["cfg-1"]["config"]["skin"], "rose");
  EXPECT_EQ(rig.pending(), 1u);
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 0u);

  Json none = rig.configure_payload();
  // An absent list removes every registration, just as an absent token leaves the stored one
  // empty.
  none.erase("configs");
  none.erase("accessToken");
  const Json emptied = rig.configure(none);
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 1u);  // the last attempt
  EXPECT_EQ(emptied["runtimes"], Json::object());
  EXPECT_EQ(emptied["configs"], Json::object());
  EXPECT_EQ(rig.read<std::string>([](CheckInActorState& s) { return s.access_token; }), "");
}

TEST(CheckInLogout, MakesOneAttemptWithTheOldCredentialsThenForgetsTheRoom) {
  Rig rig;
  (void)rig.configure(rig.configure_payload());
  rig.comment("u1");
  rig.service().clear_user_state();
  rig.settle();
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 1u);
  // Comparing the whole object shows that neither the room nor any registration is left over.
  EXPECT_EQ(rig.last_state(), (Json{{"configs", Json::object()}, {"roomTiktokId", ""}, {"runtimes", Json::object()}}));
}

TEST(CheckInExit, TheShutdownFlushUploadsWhatIsPending) {
  Rig rig;
  rig.vendor.reply("PUT", path("/cfg-1/users"), VendorReply::fail("down"));
  (void)rig.configure(rig.configure_payload());
  rig.comment("u1");
  rig.tick();  // backing off
  // The vendor recovers but the clock stays put, so only a flush that skips the back-off can make
  // the second call.
  rig.vendor.on("PUT", path("/cfg-1/users"), stamp_everyone);
  auto flush = rig.f.app->shutdown_hooks().flush_check_in();
  ASSERT_TRUE(block_on(rig.f.runtime.executor(), std::move(flush), 20s).ok());
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/users"), 2u);
  EXPECT_EQ(rig.pending(), 0u);
}

TEST(CheckInCommands, AnswerByNameWithTheirArgumentAndRefusalTexts) {
  Rig rig;
  // Goes straight to the shell because Rig::call would add the very argument that has to be
  // missing here.
  const auto rejected = rig.f.shell.call("main", "additional_runtime_check_in_reset", Json::object());
  EXPECT_FALSE(rejected.ok);
  EXPECT_NE(rejected.body.find("invalid args `payload` for command `additional_runtime_check_in_reset`"),
            std::string::npos)
      << rejected.body;

  Json answer = rig.call("additional_runtime_check_in_test_push", {{"configId", "cfg-1"}});
  EXPECT_EQ(answer["success"], false);
  EXPECT_EQ(answer["error"], "签到配置未装载");
  EXPECT_EQ(answer["state"]["runtimes"], Json::object());

  (void)rig.configure(rig.configure_payload("cfg-1", {{"enabled", false}, {"commentEnabled", false}}));
  // The padded token is trimmed and stored even though the command itself is refused for an id
  // that is not loaded.
  answer = rig.call("additional_runtime_check_in_test_push", {{"configId", " cfg-2 "}, {"accessToken", " new "}});
  EXPECT_EQ(answer["error"], "签到配置未装载");
  EXPECT_EQ(rig.read<std::string>([](CheckInActorState& s) { return s.access_token; }), "new");
  // Here the id is loaded, so the refusal comes from the configuration, which has check-in and
  // comments switched off.
  answer = rig.call("additional_runtime_check_in_test_push", {{"configId", "cfg-1"}});
  EXPECT_EQ(answer["error"], "need-condition");
  EXPECT_TRUE(answer["state"]["runtimes"].contains("cfg-1"));
}

TEST(CheckInCommands, TestShowsTheSampleEventWithTheConfigurationOfTheMoment) {
  Rig rig;
  Json config = Rig::all_kinds();
  config["displayDuration"] = 5;
  (void)rig.configure(rig.configure_payload("cfg-1", config, {{"consecutiveDays", 6}}));
  const Json answer = rig.call("additional_runtime_check_in_test_push", {{"configId", "cfg-1"}});
  EXPECT_EQ(answer["success"], true);
  const Json event = answer["state"]["runtimes"]["cfg-1"]["currentEvent"];
  // The sample takes its streak from the stored snapshot's consecutiveDays.
  EXPECT_EQ(event["streakDays"], 6);
  EXPECT_EQ(event["localDate"], "2026-03-05");
  EXPECT_EQ(event["week"].size(), 3u);
  const Json snapshot = rig.vendor.calls("PUT", path("/cfg-1/snapshot")).back().json();
  EXPECT_EQ(snapshot["config"]["displayDuration"], 5);
  EXPECT_EQ(snapshot["phase"], "show");
}

TEST(CheckInCommands, ResetArchivesTheBoardAndStartsAFreshSnapshot) {
  Rig rig;
  (void)rig.configure(rig.configure_payload("cfg-1", Rig::all_kinds(),
                                            {{"consecutiveDays", 3}, {"userCount", 9}, {"stampTrigger", 4}}));
  rig.vendor.reply("POST", path("/cfg-1/archive"), VendorReply::fail("archive down"));
  Json answer = rig.call("additional_runtime_check_in_reset", {{"configId", "cfg-1"}});
  // The vendor's own error text is passed on, and the board keeps its 3 days because the archive
  // did not succeed.
  EXPECT_EQ(answer["error"], "archive down");
  EXPECT_EQ(answer["state"]["runtimes"]["cfg-1"]["consecutiveDays"], 3);

  rig.vendor.reply("POST", path("/cfg-1/archive"), VendorReply::ok({{"boards", Json::array({"3/5"})}}));
  answer = rig.call("additional_runtime_check_in_reset", {{"configId", "cfg-1"}});
  EXPECT_EQ(answer["success"], true);
  const Json view = answer["state"]["runtimes"]["cfg-1"];
  EXPECT_EQ(view["consecutiveDays"], 0);
  EXPECT_EQ(view["userCount"], 0);
  // The trigger keeps its value of 4 while the days and users go back to 0.
  EXPECT_EQ(view["stampTrigger"], 4);
  EXPECT_EQ(view["usersSyncedRevision"], 1);
  EXPECT_EQ(view["boards"], Json::array({"3/5"}));
  const Json body = rig.vendor.calls("POST", path("/cfg-1/archive")).back().json();
  // The label is the local month and day of the clock's time, without leading zeros: 5 March gives
  // "3/5".
  EXPECT_EQ(body["label"], "3/5");
  EXPECT_EQ(body["createdAt"], kThursdayEvening);
  EXPECT_EQ(rig.calls("PUT", "/cfg-1/full-snapshot"), 1u);  // the fresh snapshot

  // Pending actions that cannot go up block a reset.
  rig.vendor.reply("PUT", path("/cfg-1/users"), VendorReply::fail("down"));
  rig.comment("u1");
  answer = rig.call("additional_runtime_check_in_reset", {{"configId", "cfg-1"}});
  // Archiving now would leave u1's comment out of the board, so the reset is refused until the
  // upload works.
  EXPECT_EQ(answer["error"], "签到尚未同步，请稍后重试");
}

TEST(CheckInCommands, AStoppedActorAnswersTheLastPublishedState) {
  Rig rig;
  const Json state = rig.configure(rig.configure_payload());
  rig.parts.actor.abort();
  ASSERT_TRUE(rig.parts.actor.join_blocking(5s));
  // Configure has no error field to fill, so it answers with the last published state and cfg-9
  // does not appear in it.
  EXPECT_EQ(rig.configure(rig.configure_payload("cfg-9")), state);
  for (const char* command : {"additional_runtime_check_in_reset", "additional_runtime_check_in_test_push"})
    EXPECT_EQ(rig.call(command, {{"configId", "cfg-1"}}),
              (Json{{"error", "签到服务已停止"}, {"state", state}, {"success", false}}))
        << command;
}

TEST(CheckInLive, CommentsSharesAndGiftsOfTheLiveRoomReachTheActor) {
  Rig rig;
  (void)rig.configure(rig.configure_payload());
  LiveDispatchContext ctx;
  ctx.room_key = "room-1";
  // Only the check-in service is wired in, so this test sees no other receiver of live events.
  ctx.state = make_live_dispatch_state({.check_in = rig.parts.service}, rig.f.app->clock());
  LiveChatRecord chat;
  // With an empty user id the uniqueId takes its place, so the upload below names "ann".
  chat.user.userId = "";
  chat.user.uniqueId = "ann";
  chat.user.displayName = "Ann";
  fan_out_chat(ctx, chat);
  LiveUserRef sharer;
  sharer.userId = "7";
  fan_out_share(ctx, sharer);
  rig.tick();
  const auto uploads = rig.vendor.calls("PUT", path("/cfg-1/users"));
  ASSERT_EQ(uploads.size(), 1u);
  const Json users = uploads[0].json()["users"];
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0]["userId"], "ann");
  EXPECT_EQ(users[0]["name"], "Ann");
  EXPECT_EQ(users[1]["userId"], "7");
  EXPECT_EQ(users[1]["action"], "share");
}

}  // namespace
}  // namespace zelto::app
