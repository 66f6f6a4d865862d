// The live room end to end, one test per platform: the user interface
// configures and starts a free-mode round and connects to a room through the
// command dispatcher; a loopback push server sends gzip batches of gifts (a
// combo streak with a re-sent repeat, its end, a single gift delivered
// twice), chats, likes, joins, follows and shares; the test reads what the
// program shows the user interface ("live-ws-message" with diagnostics on),
// what the follow and share reach, and the round's scored gifts in the
// runtime snapshot.
#include "live/live_ws_service.hpp"

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "live/live_fanout.hpp"
#include "runtime/runtime_service.hpp"
#include "core/testing/eventually.hpp"
#include "core/wire/gzip.hpp"
#include "core/wire/wire_encoder.hpp"
#include "frame_fixtures.hpp"
#include "live/tests/live_lookup_peers.hpp"
#include "support/closed_port.hpp"
#include "support/fake_push_server.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::CannedReply;
using collector::testing::FakePushServer;
using fixtures::Bytes;
using fixtures::Writer;
using testing::LookupPeers;

using zelto::testing::eventually;

// One recorded call of push_live_event. The strings are owned copies, since the views passed in
// need not outlive the call.
struct LiveInput {
  std::string room;
  std::string kind;
  Json payload;
};

// The timed-feature service as the fan-out reaches it: follows, likes and
// gifts arrive here.
class RecordingTimedFeatures final : public TimedFeatureInput {
 public:
  void push_live_event(std::string_view room_key, std::string_view kind, Json payload) override {
    // The program pushes from its own threads while the test polls of_kind, so both sides take the
    // mutex.
    std::lock_guard lock(mutex_);
    inputs_.push_back({std::string(room_key), std::string(kind), std::move(payload)});
  }
  // Returns copies in order of arrival, so the result stays valid while further events are being
  // recorded.
  std::vector<LiveInput> of_kind(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    std::vector<LiveInput> out;
    for (const auto& input : inputs_)
      if (input.kind == kind) out.push_back(input);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LiveInput> inputs_;
};

// The check-in service: comments, gifts and shares arrive here.
class RecordingCheckIn final : public CheckInInput {
 public:
  void push_user_action(std::string_view room_key, CheckInUserAction action) override {
    // Same locking as in RecordingTimedFeatures. The room key is stored beside the action, which
    // becomes the second half of each pair.
    std::lock_guard lock(mutex_);
    actions_.emplace_back(std::string(room_key), std::move(action));
  }
  std::vector<std::pair<std::string, CheckInUserAction>> of_kind(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, CheckInUserAction>> out;
    for (const auto& entry : actions_)
      if (entry.second.kind == kind) out.push_back(entry);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, CheckInUserAction>> actions_;
};

// The program's services as the set-up starts them, with the live room
// service pointed at loopback peers, and the user interface's calls.
struct LiveRoomRig {
  // The recorders are registered before the app starts and are also handed to the live room
  // service, so both routes end in the same two objects. The runtime is started first because its
  // pointer goes into the live service's dependencies. The lambda captures locals by reference and
  // therefore has to finish before the constructor returns.
  explicit LiveRoomRig(const std::string& tag, LiveWsSettings settings) : f(tag) {
    f.app->services().add<TimedFeatureInput>(timed);
    f.app->services().add<CheckInInput>(check_in);
    testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
    f.shell.run_on_window_thread([&] {
      auto runtime = start_runtime_service(*f.app);
      start_live_ws_service(*f.app, {.runtime = runtime, .dispatch = {.timed_features = timed, .check_in = check_in}},
                            std::move(settings));
    });
  }

  // Runs a command as the "main" window. A refused command is recorded as a test failure and
  // yields a null Json; looking up a key in that gives null again, so the caller's comparison
  // fails instead of throwing.
  Json call(const std::string& command, Json args = Json::object()) {
    auto answer = f.shell.call("main", command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? answer.json() : Json();
  }

  // Configures a free-mode round of two anchors with interaction votes (one
  // per counted comment naming the anchor, one per 50 likes) and starts it.
  void start_free_round(const std::string& room_key, const Json& anchors) {
    // The room key must equal the one the live room derives from the connect payload, or its
    // events would not belong to this round: "anchor-room" in the TikTok test, the host name
    // "zbx123" in the Douyin one. The server address here is the rig's ClosedPort, while the
    // connect payload points at the product server of LookupPeers.
    const Json configure = {
        {"roomId", "room-db-1"},
        {"roomTiktokId", room_key},
        {"sessionId", "s1"},
        {"sessionStatus", "running"},
        {"currentRound", 1},
        {"accessToken", "tok-live-123456"},
        {"serverBaseUrl", "http://" + uplink.authority()},
        {"preset",
         {{"id", "p1"},
          {"name", "Friday"},
          {"mode", "free"},
          {"widgetToken", "w-live"},
          {"anchors", anchors},
          {"config",
           {{"free",
             {{"roundDuration", 600},
              {"interactiveVote", {{"enabled", true}, {"likesPerVote", 50}, {"commentCooldownSeconds", 0}}}}}}}}}};
    // An ASSERT in a helper leaves only the helper. The calling test goes on, so a failed
    // configuration shows up again in its later checks.
    ASSERT_EQ(call("runtime_configure", {{"payload", configure}})["success"], true);
    ASSERT_EQ(call("runtime_start")["snapshot"]["roundStatus"], "running");
    // Has to happen before any frame is sent, because the tests read the traffic from the events
    // that are shown while diagnostics are on.
    ASSERT_EQ(call("live_ws_set_diagnostics_enabled", {{"payload", {{"enabled", true}}}}),
              (Json{{"enabled", true}, {"success", true}}));
  }

  // Collects the payloads of one event in the order they were emitted, leaving out those addressed
  // to other windows. The tests rely on that order when they index the result.
  std::vector<Json> emitted_to_main(const std::string& event) const {
    std::vector<Json> out;
    for (const auto& e : f.shell.emitted())
      if (e.event == event && e.target == "main") out.push_back(e.payload);
    return out;
  }
  // Unlike emitted_to_main, takes the status events whatever window they were meant for.
  std::vector<Json> statuses() const {
    std::vector<Json> out;
    for (const auto& e : f.shell.emitted())
      if (e.event == "live-ws-status") out.push_back(e.payload);
    return out;
  }

  // The snapshot once the round's score reaches `score` (bounded wait).
  Json snapshot_at_score(std::int64_t score) {
    // The last snapshot fetched is returned even if the wait runs out. The callers therefore
    // compare the score once more, which then prints the value actually reached.
    Json snap;
    eventually([&] {
      snap = call("runtime_get_snapshot")["snapshot"];
      return snap["free"]["currentRoundScore"] == score;
    });
    return snap;
  }

  // Declared first and so destroyed last, after the recorders' pointers and the port. The
  // recorders are shared pointers because the app's services and the live room service receive
  // them too.
  testing::AppFixture f;
  std::shared_ptr<RecordingTimedFeatures> timed = std::make_shared<RecordingTimedFeatures>();
  std::shared_ptr<RecordingCheckIn> check_in = std::make_shared<RecordingCheckIn>();
  collector::testing::ClosedPort uplink;
};

// The time-dependent parts of a live event: "timestamp" is when it was built,
// and TikTok chats and all likes carry a generated id.
Json stable_part(Json event) {
  // Takes the event by value, so the caller's list keeps its fields. What is removed is first
  // checked for its form: the time must be an integer and a generated id must have the expected
  // prefix. Douyin chats carry the header's id and must not go through here.
  EXPECT_TRUE(event["timestamp"].is_number_integer());
  event.erase("timestamp");
  if (event["kind"] == "chat" || event["kind"] == "like") {
    // rfind with position 0 looks only at the start of the string, which makes it a prefix test.
    EXPECT_EQ(event["id"].get<std::string>().rfind("live-ws-", 0), 0u) << event["id"];
    event.erase("id");
  }
  return event;
}

// Joins kind and preview into one line per event, for example "gift: Ann sent Finger Heart x1". A
// single comparison then covers order, number and text, and a mismatch prints the whole sequence.
std::vector<std::string> previews(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["kind"].get<std::string>() + ": " + e["preview"].get<std::string>());
  return out;
}

// What the round booked per gift name: count, value and why it was closed.
std::map<std::string, Json> booked_by_gift(const Json& details) {
  // Keyed by gift name, so two bookings of the same gift would collapse into the later one. The
  // tests therefore check the number of details before they use this map; a streak booked twice
  // would otherwise go unnoticed.
  std::map<std::string, Json> out;
  for (const auto& d : details)
    out[d["giftName"].get<std::string>()] = Json{{"quantity", d["quantity"]},
                                                 {"totalPrice", d["totalPrice"]},
                                                 {"finalizationReason", d.value("finalizationReason", "")}};
  return out;
}

// ---------------------------------------------------------------------------
// TikTok

namespace tiktok {

// Goes into every header built below and is the same number that the lookup names as the live
// room.
constexpr std::uint64_t kRoom = 7001;
// Header ids differ from the push channel's ids, so that the header's win.
constexpr std::uint64_t kHeaderIds = 7449000000000000000ULL;
// TikTok headers count seconds while the shown events count milliseconds. Message 110 is created
// at 1765800110 and is expected as 1765800110000.
constexpr std::uint64_t kCreateSeconds = 1765800000;

// The id as the events show it: header_id(110) is "7449000000000000110". Numbers of this size lie
// beyond 2^53, where a double no longer holds every integer, so text keeps them exact.
std::string header_id(std::uint64_t n) { return std::to_string(kHeaderIds + n); }

// Writes the header as field 1. Id and creation time both grow with n, so a wrong id or time in an
// expected event points at the message it was taken from.
void common(Writer& w, std::uint64_t n) {
  w.message_field(1, [&](Writer& c) {
    c.varint_field(2, kHeaderIds + n).varint_field(3, kRoom).varint_field(4, kCreateSeconds + n);
  });
}

// A sender as user() encodes it. An empty avatar or badge is left out of the message altogether,
// not written as an empty string.
struct Sender {
  std::uint64_t id;
  std::string nickname;
  std::string handle;
  std::string avatar;  // empty: no profile picture
  std::string badge;   // a level badge text, or empty
};
// The only sender here with a picture and a badge. The blanks around " 12 " are deliberate test
// input: the level is expected as the number 12. The other senders are expected with an empty
// avatar and no level at all.
const Sender kAnn{42, "Ann", "ann.k", "https://p16.example/ann.webp", " 12 "};
const Sender kBo{43, "Bo", "bo", "", ""};
const Sender kCy{45, "Cy", "cy", "", ""};
const Sender kDee{44, "Dee", "dee", "", ""};

// The field number is a parameter because the messages keep the user in different places: 7 in
// gifts, 5 in likes and 2 in chats, joins and social messages.
void user(Writer& w, std::uint32_t field, const Sender& s) {
  w.message_field(field, [&](Writer& u) {
    u.varint_field(1, s.id).string_field(3, s.nickname);
    // A first address that is empty: the first non-empty one is the avatar.
    if (!s.avatar.empty()) u.message_field(9, [&](Writer& p) { p.string_field(1, "").string_field(1, s.avatar); });
    u.string_field(38, s.handle);
    // The badge text lies two messages deep, in field 2 of field 22 of the badge. Without a badge
    // the whole branch is absent.
    if (!s.badge.empty())
      u.message_field(64, [&](Writer& b) {
        b.varint_field(3, 8).message_field(22, [&](Writer& str) { str.string_field(2, s.badge); });
      });
  });
}

// The fixed properties of a gift, repeated in each message that sends it. The price of one piece
// is in diamonds.
struct GiftKind {
  std::uint64_t id;
  std::string name;
  std::uint64_t diamonds;
  std::uint64_t type;  // 1: a combo gift
  std::string icon;
};
// The expected score comes from these two: 4 Finger Hearts at 5 and one Perfume at 30 make 50.
// They also differ in type, 1 against 2, which decides how the round closes them.
const GiftKind kHeart{5487, "Finger Heart", 5, 1, "https://p16.example/heart.png"};
const GiftKind kPerfume{5658, "Perfume", 30, 2, "https://p16.example/perfume.png"};

// A gift message. `repeat_end` < 0 leaves the field out; `send_type` 0 too.
Bytes gift(std::uint64_t n, const GiftKind& g, std::uint64_t repeat, int repeat_end, std::uint64_t send_type,
           std::uint64_t group) {
  // Ann is always the sender. A running streak is written with repeat_end 0 and send_type 1, its
  // end with repeat_end 1 and send_type 0. The repeat count is the running total of the streak,
  // not an increment: 1, 2, 4 means four pieces, not seven.
  Writer w;
  common(w, n);
  w.varint_field(2, g.id).varint_field(5, repeat);
  user(w, 7, kAnn);
  if (repeat_end >= 0) w.varint_field(9, static_cast<std::uint64_t>(repeat_end));
  // Group 0 stands for a gift outside a streak, such as the Perfume; the field is then missing.
  if (group != 0) w.varint_field(11, group);
  w.message_field(15, [&](Writer& d) {
    d.varint_field(5, g.id).varint_field(11, g.type).varint_field(12, g.diamonds).string_field(16, g.name);
    d.message_field(21, [&](Writer& i) { i.string_field(1, g.icon); });
  });
  // A missing field reads as 0, which is why the end of the streak is expected with "sendType" 0
  // although nothing is written here.
  if (send_type != 0) w.varint_field(17, send_type);
  return w.take();
}

Bytes chat(std::uint64_t n, const Sender& s, std::string_view text) {
  Writer w;
  common(w, n);
  user(w, 2, s);
  w.string_field(3, text);
  return w.take();
}

// count is what this message adds and total the room's running figure. The 50 of the test make the
// vote; the 1200 are only shown.
Bytes like(std::uint64_t n, const Sender& s, std::uint64_t count, std::uint64_t total) {
  Writer w;
  common(w, n);
  w.varint_field(2, count).varint_field(3, total);
  user(w, 5, s);
  return w.take();
}

Bytes member(std::uint64_t n, const Sender& s) {
  Writer w;
  common(w, n);
  user(w, 2, s);
  w.varint_field(10, 1);
  return w.take();
}

// The action alone tells the two uses apart: 1 arrives as a follow, 3 as a share.
Bytes social(std::uint64_t n, const Sender& s, std::uint64_t action) {
  Writer w;
  common(w, n);
  user(w, 2, s);
  w.varint_field(4, action);
  return w.take();
}

// One message of a batch. msg_id is the push channel's id and is independent of the header id
// inside body; the follow with msg_id 109 reaches the timers as 109, while shown events use the
// header's.
struct Entry {
  std::string method;
  Bytes body;
  std::uint64_t msg_id;
};

// Packs the messages into one batch, compresses it and wraps it in the envelope. The expected
// rawSize is the size of this finished frame, so all messages of a frame share it.
Bytes frame(std::uint64_t log_id, const std::vector<Entry>& entries) {
  Writer batch;
  for (const auto& e : entries) fixtures::add_message(batch, e.method, e.body, e.msg_id);
  return fixtures::envelope(log_id, "pb", "msg", wire::gzip_compress(batch.take()));
}

}  // namespace tiktok

TEST(LiveRoomEndToEnd, TikTokTrafficReachesTheUserInterfaceAndScoresTheRoundOncePerCombo) {
  // The room API says the host is live in room 7001; the product server names
  // the push address.
  LookupPeers vendor;
  // Created before the lookup can name its address. It and the vendor are declared ahead of the
  // rig, so they are still there while the rig is torn down.
  FakePushServer push({});
  vendor.live_in("7001", push.url("/webcast/im/push/"));
  LiveRoomRig rig("live-room-tiktok", vendor.settings());
  // The chat " go anna " contains the name of the first anchor in lower case, which is what earns
  // the comment vote.
  rig.start_free_round("anchor-room", Json::array({{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}}));

  // No platform is given, which makes this a TikTok connection. roomTiktokId repeats the key of
  // the configured round, and it is this key, not the host name or 7001, under which the follow is
  // later expected.
  const Json connect = {{"hostName", "@anchor"},
                        {"roomTiktokId", "anchor-room"},
                        {"authorization", "tok"},
                        {"serverBaseUrl", "http://" + vendor.product.authority()}};
  ASSERT_EQ(rig.call("live_ws_connect", {{"payload", connect}}), (Json{{"roomId", "7001"}, {"success", true}}));
  // The frames must not be sent before the program has opened its push connection.
  ASSERT_TRUE(push.wait_connected());

  using namespace tiktok;
  // The group id ties the five Finger Heart messages into one streak and is expected back as the
  // text "900".
  const std::uint64_t combo = 900;
  // A streak of Finger Hearts (1, 2, 2 re-sent under a new id, 4, then its
  // end), a single Perfume delivered twice, and the room's other traffic.
  const Bytes f1 = frame(1, {{"WebcastGiftMessage", gift(101, kHeart, 1, 0, 1, combo), 101},
                             {"WebcastGiftMessage", gift(102, kHeart, 2, 0, 1, combo), 102},
                             {"WebcastChatMessage", chat(103, kBo, " go anna "), 103},
                             {"WebcastLikeMessage", like(104, kCy, 50, 1200), 104}});
  // Message 106 repeats the count 2 of message 102 under new ids, so it cannot be recognised by
  // its id; only the unchanged count within the group shows that nothing was added.
  const Bytes f2 = frame(2, {{"WebcastMemberMessage", member(105, kDee), 105},
                             {"WebcastGiftMessage", gift(106, kHeart, 2, 0, 1, combo), 106},
                             {"WebcastRoomUserSeqMessage", Bytes{0x08, 0x01}, 107},
                             {"WebcastGiftMessage", gift(108, kHeart, 4, 0, 1, combo), 108},
                             {"WebcastSocialMessage", social(109, kDee, 1), 109}});
  // Built once and sent twice, so that both deliveries are identical down to the header and
  // channel ids. This is the opposite case to message 106.
  const Bytes perfume = gift(111, kPerfume, 1, 1, 0, 0);
  const Bytes f3 = frame(3, {{"WebcastGiftMessage", gift(110, kHeart, 4, 1, 0, combo), 110},
                             {"WebcastGiftMessage", perfume, 111},
                             {"WebcastGiftMessage", perfume, 111},
                             {"WebcastSocialMessage", social(112, kBo, 3), 112}});
  // The order matters: the expected previews list the messages frame by frame, and the share must
  // come last.
  for (const Bytes* f : {&f1, &f2, &f3}) push.send_binary(*f);

  // The share is the last message: once it has arrived, all have.
  ASSERT_TRUE(eventually([&] { return !rig.check_in->of_kind("share").empty(); }));
  const std::vector<Json> events = rig.emitted_to_main("live-ws-message");
  // The user interface sees repeated deliveries too: the second "x2" and the second Perfume are
  // listed, and only the round's booking drops them. Of the 13 messages sent, the room-user
  // message, the follow and the share do not appear, which leaves 10.
  EXPECT_EQ(
      previews(events),
      (std::vector<std::string>{
          "gift: Ann sent Finger Heart x1", "gift: Ann sent Finger Heart x2", "chat: go anna", "like: Cy sent 50 likes",
          "member: Dee joined the room", "gift: Ann sent Finger Heart x2", "gift: Ann sent Finger Heart x4",
          "gift: Ann sent Finger Heart x4", "gift: Ann sent Perfume x1", "gift: Ann sent Perfume x1"}));
  // Stops the test before the indexed checks below if an event is missing.
  ASSERT_EQ(events.size(), 10u);

  const Json ann = {{"userId", "42"}, {"uniqueId", "ann.k"},  {"nickname", "Ann"},
                    {"level", 12},    {"displayName", "Ann"}, {"avatar", "https://p16.example/ann.webp"}};
  // The end of the streak carries the final figures: quantity 4 from the repeat count, total 4 x 5
  // = 20. The combo and group counts are expected as 1 although gift() is given neither. repeatEnd
  // is a number here, while the Douyin event has a boolean.
  const Json streak_end = {{"id", header_id(110)},
                           {"kind", "gift"},
                           {"messageType", "WebcastGiftMessage"},
                           {"preview", "Ann sent Finger Heart x4"},
                           {"messageAt", (kCreateSeconds + 110) * 1000},
                           {"sentAt", (kCreateSeconds + 110) * 1000},
                           {"rawSize", f3.size()},
                           {"user", ann},
                           {"gift",
                            {{"giftName", "Finger Heart"},
                             {"giftId", "5487"},
                             {"giftIcon", "https://p16.example/heart.png"},
                             {"quantity", 4},
                             {"repeatEnd", 1},
                             {"repeatCount", 4},
                             {"comboCount", 1},
                             {"groupCount", 1},
                             {"isCombo", true},
                             {"giftType", 1},
                             {"sendType", 0},
                             {"logId", ""},
                             {"msgId", header_id(110)},
                             {"roomId", "7001"},
                             {"unitPrice", 5},
                             {"totalPrice", 20},
                             {"groupId", "900"},
                             {"targetAnchor", nullptr}}}};
  EXPECT_EQ(stable_part(events[7]), streak_end);
  EXPECT_EQ(events[0]["gift"]["repeatEnd"], 0);
  // The Perfume arrives with repeat_end 1, just like the end of the streak, and still is no combo:
  // its type is 2 and it has no group.
  EXPECT_EQ(events[8]["gift"]["isCombo"], false);

  const Json bo = {{"userId", "43"}, {"uniqueId", "bo"}, {"nickname", "Bo"}, {"displayName", "Bo"}, {"avatar", ""}};
  // The comment and its text segment keep the blanks as sent, while preview and displayText are
  // trimmed. There is no id in the expected value because stable_part has checked and removed it.
  const Json chat_event = {{"kind", "chat"},
                           {"messageType", "WebcastChatMessage"},
                           {"preview", "go anna"},
                           {"messageAt", (kCreateSeconds + 103) * 1000},
                           {"sentAt", (kCreateSeconds + 103) * 1000},
                           {"rawSize", f1.size()},
                           {"user", bo},
                           {"chat",
                            {{"comment", " go anna "},
                             {"logId", ""},
                             {"msgId", header_id(103)},
                             {"roomId", "7001"},
                             {"displayText", "go anna"},
                             {"visibleToSender", true},
                             {"atUser", nullptr},
                             {"identity",
                              {{"isAnchor", false},
                               {"isModerator", false},
                               {"isSubscriber", false},
                               {"isFollower", false},
                               {"isGiftGiver", false},
                               {"isMutualFollowing", false}}},
                             {"segments", {{{"type", "text"}, {"text", " go anna "}}}}}}};
  EXPECT_EQ(stable_part(events[2]), chat_event);

  // Likes get a generated id, so the header's id is found only in msgId inside the like part.
  const Json like_event = {
      {"kind", "like"},
      {"messageType", "WebcastLikeMessage"},
      {"preview", "Cy sent 50 likes"},
      {"messageAt", (kCreateSeconds + 104) * 1000},
      {"sentAt", (kCreateSeconds + 104) * 1000},
      {"rawSize", f1.size()},
      {"user", {{"userId", "45"}, {"uniqueId", "cy"}, {"nickname", "Cy"}, {"displayName", "Cy"}, {"avatar", ""}}},
      {"like", {{"count", 50}, {"total", 1200}, {"msgId", header_id(104)}}}};
  EXPECT_EQ(stable_part(events[3]), like_event);

  // A join keeps the header's id as its own, so stable_part removes nothing but the time. Dee has
  // no badge, hence no level.
  const Json member_event = {
      {"id", header_id(105)},
      {"kind", "member"},
      {"messageType", "WebcastMemberMessage"},
      {"preview", "Dee joined the room"},
      {"messageAt", (kCreateSeconds + 105) * 1000},
      {"sentAt", (kCreateSeconds + 105) * 1000},
      {"rawSize", f2.size()},
      {"user", {{"userId", "44"}, {"uniqueId", "dee"}, {"nickname", "Dee"}, {"displayName", "Dee"}, {"avatar", ""}}},
      {"member", {{"logId", ""}, {"msgId", header_id(105)}, {"roomId", "7001"}}}};
  EXPECT_EQ(stable_part(events[4]), member_event);

  // Every gift also offers its sender to the profile-border widget.
  const std::vector<Json> candidates = rig.emitted_to_main("live-ws-profile-border-avatar-candidate");
  // Five Finger Heart messages and two Perfumes, with repeats counted as well. The list holds
  // gifts only, so the end of the streak is at index 4 here and at index 7 among all events.
  ASSERT_EQ(candidates.size(), 7u);
  EXPECT_EQ(candidates[4]["id"], header_id(110));
  EXPECT_EQ(candidates[4]["user"], ann);
  EXPECT_EQ(candidates[4]["gift"], (Json{{"giftName", "Finger Heart"},
                                         {"giftId", "5487"},
                                         {"giftIcon", "https://p16.example/heart.png"},
                                         {"quantity", 4},
                                         {"unitPrice", 5},
                                         {"totalPrice", 20},
                                         {"repeatCount", 4}}));

  // The follow reaches the timers with the push channel's id as a number;
  // the share reaches the check-in.
  const auto follows = rig.timed->of_kind("follow");
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_EQ(follows[0].room, "anchor-room");
  EXPECT_EQ(follows[0].payload, (Json{{"id", 109}, {"user", {{"userId", "44"}, {"uniqueId", "dee"}}}}));
  const auto shares = rig.check_in->of_kind("share");
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].second.userId, "43");
  // The timers also receive each delivered gift, repeats included: the same 7 as above.
  EXPECT_EQ(rig.timed->of_kind("gift").size(), 7u);

  // The streak books 4 x 5 once, whatever was re-sent; the twice-delivered
  // Perfume books 30 once.
  const Json snap = rig.snapshot_at_score(50);
  EXPECT_EQ(snap["free"]["currentRoundScore"], 50);
  EXPECT_EQ(snap["totalDiamonds"], 50);
  EXPECT_EQ(snap["anchors"][0]["id"], "a1");
  EXPECT_EQ(snap["anchors"][0]["roundScore"], 50);
  const Json& details = snap["free"]["currentRoundGiftDetails"];
  ASSERT_EQ(details.size(), 2u) << details.dump();
  const auto by_gift = booked_by_gift(details);
  // The streak is closed by "send_type": its last message lacks the send type that the running
  // ones carried as 1. The Perfume is closed at once as "non_combo".
  EXPECT_EQ(by_gift.at("Finger Heart"),
            (Json{{"finalizationReason", "send_type"}, {"quantity", 4}, {"totalPrice", 20}}));
  EXPECT_EQ(by_gift.at("Perfume"), (Json{{"finalizationReason", "non_combo"}, {"quantity", 1}, {"totalPrice", 30}}));
  // Both gifts come from Ann, so there is one contributor with the full score. Her gift count is
  // in pieces, not messages: 4 Finger Hearts and 1 Perfume make 5.
  const Json& top = snap["free"]["currentRoundContributions"];
  ASSERT_EQ(top.size(), 1u) << top.dump();
  EXPECT_EQ(top[0]["userId"], "42");
  EXPECT_EQ(top[0]["score"], 50);
  EXPECT_EQ(top[0]["giftCount"], 5);
  // The chat naming the anchor and the 50 likes each made one vote.
  EXPECT_EQ(snap["free"]["interactiveVote"]["commentVotes"], 1);
  EXPECT_EQ(snap["free"]["interactiveVote"]["likeVotes"], 1);

  // Status events pile up from the start of the rig, so the check looks for one matching entry
  // anywhere instead of relying on the last.
  bool connected = false;
  for (const auto& s : rig.statuses()) connected = connected || (s["status"] == "connected" && s["roomId"] == "7001");
  EXPECT_TRUE(connected);
  EXPECT_EQ(rig.call("live_ws_disconnect"), (Json{{"success", true}}));
}

// ---------------------------------------------------------------------------
// Douyin

namespace douyin {

// The same room as the "7400" in the product server's answer and in the push address.
constexpr std::uint64_t kRoom = 7400;
// Far away from the channel ids 201 to 212, so an expected id shows which of the two was used.
constexpr std::uint64_t kHeaderIds = 7450000000000000000ULL;
// Douyin headers carry milliseconds.
constexpr std::uint64_t kCreateMs = 1765800000000ULL;

std::string header_id(std::uint64_t n) { return std::to_string(kHeaderIds + n); }

// Besides id, room and time, the Douyin header repeats the method name in field 1, so each builder
// passes its own.
void common(Writer& w, std::string_view method, std::uint64_t n) {
  w.message_field(1, [&](Writer& c) {
    c.string_field(1, method).varint_field(2, kHeaderIds + n).varint_field(3, kRoom).varint_field(4, kCreateMs + n);
  });
}

// A sender with two possible public names. Where display_id is empty, the events are expected to
// show sec_uid as uniqueId.
struct Sender {
  std::uint64_t id;
  std::string nickname;
  std::string display_id;  // may be empty
  std::string sec_uid;
  std::string avatar;  // empty: no thumbnail
  std::uint64_t pay_level;
};
// Zhang has every field and gives level 15 from pay_level. Li lacks a display id and so covers the
// fallback to sec_uid; Wang has both names, and "ww" is expected to win.
const Sender kZhang{1001, "张三", "zs001", "MS4wLjABAAAA-zs", "https://p3.douyinpic.example/zs.jpeg", 15};
const Sender kLi{1002, "李四", "", "MS4wLjABAAAA-li", "", 0};
const Sender kWang{1003, "王五", "ww", "MS4wLjABAAAA-ww", "", 0};

// Optional parts are left out when empty or 0, so a sender without a pay level is expected without
// a level. The sec_uid is written for all of them.
void user(Writer& w, std::uint32_t field, const Sender& s) {
  w.message_field(field, [&](Writer& u) {
    u.varint_field(1, s.id).string_field(3, s.nickname);
    if (!s.avatar.empty()) u.message_field(9, [&](Writer& i) { i.string_field(1, s.avatar); });
    if (s.pay_level != 0) u.message_field(23, [&](Writer& g) { g.varint_field(6, s.pay_level); });
    if (!s.display_id.empty()) u.string_field(38, s.display_id);
    u.string_field(46, s.sec_uid);
  });
}

// Has no type, unlike the TikTok one, because gift() writes the same combo flag for each Douyin
// gift.
struct GiftKind {
  std::uint64_t id;
  std::string name;
  std::uint64_t diamonds;
  std::string icon;
};
// Priced so that the two bookings are easy to tell apart in the score: 3 x 9 = 27 and 1 x 1200
// give 1227.
const GiftKind kLollipop{2002, "棒棒糖", 9, "https://p3.douyinpic.example/lollipop.png"};
const GiftKind kSportsCar{3001, "跑车", 1200, "https://p3.douyinpic.example/car.png"};

Bytes gift(std::uint64_t n, const GiftKind& g, std::uint64_t repeat, bool repeat_end, std::uint64_t group) {
  // The repeat count goes into fields 5, 6 and 29 alike, so the expected quantity holds whichever
  // of them is read. The end flag is written even when it is 0. No send type is written; the one
  // in the expected events is derived.
  Writer w;
  common(w, "WebcastGiftMessage", n);
  w.varint_field(2, g.id).varint_field(4, 1).varint_field(5, repeat).varint_field(6, repeat);
  user(w, 7, kZhang);
  w.varint_field(9, repeat_end ? 1 : 0);
  if (group != 0) w.varint_field(11, group);
  w.message_field(15, [&](Writer& s) {
    s.message_field(1, [&](Writer& i) { i.string_field(1, g.icon); });
    s.varint_field(5, g.id).bool_field(10, true).varint_field(12, g.diamonds).string_field(16, g.name);
  });
  w.varint_field(29, repeat);
  return w.take();
}

Bytes chat(std::uint64_t n, const Sender& s, std::string_view text) {
  Writer w;
  common(w, "WebcastChatMessage", n);
  user(w, 2, s);
  w.string_field(3, text);
  return w.take();
}

Bytes like(std::uint64_t n, const Sender& s, std::uint64_t count, std::uint64_t total) {
  Writer w;
  common(w, "WebcastLikeMessage", n);
  w.varint_field(2, count).varint_field(3, total);
  user(w, 5, s);
  return w.take();
}

Bytes member(std::uint64_t n, const Sender& s) {
  Writer w;
  common(w, "WebcastMemberMessage", n);
  user(w, 2, s);
  w.varint_field(3, 321).varint_field(10, 1);
  return w.take();
}

// Follow and share use separate fields here: action 1 with no share type is the follow, share type
// 1 with no action the share. Zeros are left out, so each message carries just one of the two.
Bytes social(std::uint64_t n, const Sender& s, std::uint64_t share_type, std::uint64_t action) {
  Writer w;
  common(w, "WebcastSocialMessage", n);
  user(w, 2, s);
  if (share_type != 0) w.varint_field(3, share_type);
  if (action != 0) w.varint_field(4, action);
  return w.take();
}

struct Entry {
  std::string method;
  Bytes body;
  std::uint64_t msg_id;
};

// Unlike the TikTok batch, the response has a text of its own per frame, "internal_ext:11" for the
// first, and can ask for an acknowledgement. In the test only the first frame does.
Bytes frame(std::uint64_t log_id, const std::vector<Entry>& entries, bool need_ack) {
  Writer response;
  for (const auto& e : entries) fixtures::add_message(response, e.method, e.body, e.msg_id);
  response.string_field(5, "internal_ext:" + std::to_string(log_id));
  if (need_ack) response.varint_field(9, 1);
  return fixtures::envelope(log_id, "", "msg", wire::gzip_compress(response.take()));
}

}  // namespace douyin

TEST(LiveRoomEndToEnd, DouyinTrafficReachesTheUserInterfaceAndScoresTheRoundOncePerCombo) {
  // The product server resolves the host's room and names the push address.
  LookupPeers vendor;
  // This answer is what makes the host count as live and supplies the room id. The push address
  // below is stored under the same id.
  vendor.user_data_answers = {
      CannedReply{200, R"({"data":{"liveOnline":true,"userStatus":"2","roomInfo":{"roomId":"7400"}}})"}};
  FakePushServer push({});
  vendor.push_urls["7400"] = push.url("/webcast/im/push/v2/?room_id=7400");
  vendor.push_cookies = "ttwid=1";
  LiveRoomRig rig("live-room-douyin", vendor.settings());
  // The connect payload has no roomTiktokId, so the host name serves as the room key and the round
  // must be configured under "zbx123". The chat "小美加油" contains the first anchor's name and earns
  // the comment vote.
  rig.start_free_round("zbx123", Json::array({{{"id", "a1"}, {"name", "小美"}}, {{"id", "a2"}, {"name", "小丽"}}}));

  const Json connect = {{"hostName", "zbx123"},
                        {"platform", "douyin"},
                        {"authorization", "tok"},
                        {"serverBaseUrl", "http://" + vendor.product.authority()}};
  ASSERT_EQ(rig.call("live_ws_connect", {{"payload", connect}}), (Json{{"roomId", "7400"}, {"success", true}}));
  ASSERT_TRUE(push.wait_connected());
  // The product server records other requests too, such as the one for the host's room, so the
  // test searches for the exact target instead of expecting it at a fixed place.
  bool asked_for_douyin = false;
  for (const auto& r : vendor.product.requests())
    asked_for_douyin = asked_for_douyin ||
                       r.target == "/api/live-client/liveConnectionData?roomId=7400&hostName=zbx123&platform=douyin";
  EXPECT_TRUE(asked_for_douyin);

  using namespace douyin;
  // Shared by the five lollipop messages; the sports car is sent with group 0.
  const std::uint64_t combo = 5501;
  // Every Douyin gift is a combo; its end is the repeat-end flag. The single
  // sports car has no group of its own and ends at once.
  const Bytes f1 = frame(11,
                         {{"WebcastGiftMessage", gift(201, kLollipop, 1, false, combo), 201},
                          {"WebcastChatMessage", chat(202, kLi, "小美加油"), 202},
                          {"WebcastLikeMessage", like(203, kWang, 60, 300), 203}},
                         true);
  // The counts run 2, 2, 3 with message 206 as the repeat under new ids. The follow and the room
  // statistics are in the batch as well but produce no shown event.
  const Bytes f2 = frame(12,
                         {{"WebcastMemberMessage", member(204, kWang), 204},
                          {"WebcastGiftMessage", gift(205, kLollipop, 2, false, combo), 205},
                          {"WebcastGiftMessage", gift(206, kLollipop, 2, false, combo), 206},
                          {"WebcastGiftMessage", gift(207, kLollipop, 3, false, combo), 207},
                          {"WebcastSocialMessage", social(208, kLi, 0, 1), 208},
                          {"WebcastRoomStatsMessage", Bytes{0x08, 0x01}, 209}},
                         false);
  // The lollipop's end repeats the count 3 of message 207 and adds only the flag, so it must not
  // add to the booking. The share closes the frame because the wait below depends on it being
  // last.
  const Bytes f3 = frame(13,
                         {{"WebcastGiftMessage", gift(210, kLollipop, 3, true, combo), 210},
                          {"WebcastGiftMessage", gift(211, kSportsCar, 1, true, 0), 211},
                          {"WebcastSocialMessage", social(212, kWang, 1, 0), 212}},
                         false);
  for (const Bytes* f : {&f1, &f2, &f3}) push.send_binary(*f);

  ASSERT_TRUE(eventually([&] { return !rig.check_in->of_kind("share").empty(); }));
  const std::vector<Json> events = rig.emitted_to_main("live-ws-message");
  // Of 12 messages sent, the follow, the statistics and the share are not shown, which leaves 9.
  // The wording differs from TikTok's: a chat preview starts with the sender's name, and a join
  // reads "joined" without "the room".
  EXPECT_EQ(
      previews(events),
      (std::vector<std::string>{"gift: 张三 sent 棒棒糖 x1", "chat: 李四: 小美加油", "like: 王五 sent 60 likes",
                                "member: 王五 joined", "gift: 张三 sent 棒棒糖 x2", "gift: 张三 sent 棒棒糖 x2",
                                "gift: 张三 sent 棒棒糖 x3", "gift: 张三 sent 棒棒糖 x3", "gift: 张三 sent 跑车 x1"}));
  ASSERT_EQ(events.size(), 9u);

  const Json zhang = {{"userId", "1001"},   {"uniqueId", "zs001"},
                      {"nickname", "张三"}, {"avatar", "https://p3.douyinpic.example/zs.jpeg"},
                      {"level", 15},        {"displayName", "张三"}};
  // Leaner than the TikTok gift: no message, room or log id and no combo count inside the gift
  // part. The times are the header's milliseconds unchanged, and the total is 3 x 9 = 27.
  const Json streak_end = {{"id", header_id(210)},
                           {"kind", "gift"},
                           {"messageType", "WebcastGiftMessage"},
                           {"preview", "张三 sent 棒棒糖 x3"},
                           {"messageAt", kCreateMs + 210},
                           {"sentAt", kCreateMs + 210},
                           {"rawSize", f3.size()},
                           {"user", zhang},
                           {"gift",
                            {{"giftName", "棒棒糖"},
                             {"giftId", "2002"},
                             {"giftIcon", "https://p3.douyinpic.example/lollipop.png"},
                             {"quantity", 3},
                             {"repeatCount", 3},
                             {"isCombo", true},
                             {"sendType", 0},
                             {"unitPrice", 9},
                             {"totalPrice", 27},
                             {"repeatEnd", true},
                             {"groupId", "5501"}}}};
  EXPECT_EQ(stable_part(events[7]), streak_end);
  // Together with the 0 expected at the end of the streak this shows the derivation: 1 while the
  // end flag is off, 0 once it is set.
  EXPECT_EQ(events[0]["gift"]["sendType"], 1) << "a running combo";
  EXPECT_EQ(events[0]["gift"]["repeatEnd"], false);
  // The fallback gives the car a group of its own, which keeps it apart from streak 5501.
  EXPECT_EQ(events[8]["gift"]["groupId"], header_id(211)) << "no group: the message id";

  // The id is the header's, not a generated one, so only the time is removed by hand below. Li's
  // empty avatar is left out of a chat's user, while the like further down shows it as an empty
  // string.
  const Json chat_event = {
      {"id", header_id(202)},
      {"kind", "chat"},
      {"messageType", "WebcastChatMessage"},
      {"preview", "李四: 小美加油"},
      {"messageAt", kCreateMs + 202},
      {"sentAt", kCreateMs + 202},
      {"rawSize", f1.size()},
      {"user", {{"userId", "1002"}, {"uniqueId", "MS4wLjABAAAA-li"}, {"nickname", "李四"}, {"displayName", "李四"}}},
      {"chat", {{"comment", "小美加油"}}}};
  Json chat_seen = events[1];
  chat_seen.erase("timestamp");
  EXPECT_EQ(chat_seen, chat_event);

  const Json like_event = {
      {"kind", "like"},
      {"messageType", "WebcastLikeMessage"},
      {"preview", "王五 sent 60 likes"},
      {"messageAt", kCreateMs + 203},
      {"sentAt", kCreateMs + 203},
      {"rawSize", f1.size()},
      {"user", {{"userId", "1003"}, {"uniqueId", "ww"}, {"nickname", "王五"}, {"displayName", "王五"}, {"avatar", ""}}},
      {"like", {{"count", 60}, {"total", 300}, {"msgId", header_id(203)}}}};
  EXPECT_EQ(stable_part(events[2]), like_event);

  // A Douyin join is timed when it is shown.
  Json member_seen = events[3];
  // The header does carry a creation time, but it is not used for joins; all three times must be
  // the same moment.
  EXPECT_EQ(member_seen["messageAt"], member_seen["timestamp"]);
  EXPECT_EQ(member_seen["sentAt"], member_seen["timestamp"]);
  for (const char* key : {"timestamp", "messageAt", "sentAt"}) member_seen.erase(key);
  // The room is expected as null although the header names 7400, and Wang's empty avatar is left
  // out as in the chat.
  EXPECT_EQ(member_seen,
            (Json{{"id", header_id(204)},
                  {"kind", "member"},
                  {"messageType", "WebcastMemberMessage"},
                  {"preview", "王五 joined"},
                  {"rawSize", f2.size()},
                  {"user", {{"userId", "1003"}, {"uniqueId", "ww"}, {"nickname", "王五"}, {"displayName", "王五"}}},
                  {"member", {{"roomId", nullptr}}}}));

  const std::vector<Json> candidates = rig.emitted_to_main("live-ws-profile-border-avatar-candidate");
  // Five lollipop messages and one car. Index 4 is again the end of the streak.
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[4]["id"], header_id(210));
  EXPECT_EQ(candidates[4]["user"], zhang);
  EXPECT_EQ(candidates[4]["gift"], (Json{{"giftName", "棒棒糖"},
                                         {"giftId", "2002"},
                                         {"giftIcon", "https://p3.douyinpic.example/lollipop.png"},
                                         {"quantity", 3},
                                         {"unitPrice", 9},
                                         {"totalPrice", 27},
                                         {"repeatCount", 3}}));

  const auto follows = rig.timed->of_kind("follow");
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_EQ(follows[0].room, "zbx123");
  // The id is the channel's 208 as a number, not the header's, and Li is identified by sec_uid
  // here as well.
  EXPECT_EQ(follows[0].payload, (Json{{"id", 208}, {"user", {{"userId", "1002"}, {"uniqueId", "MS4wLjABAAAA-li"}}}}));
  const auto shares = rig.check_in->of_kind("share");
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].second.userId, "1003");
  EXPECT_EQ(rig.timed->of_kind("gift").size(), 6u);

  // The streak books 3 x 9 once, the sports car 1200.
  const Json snap = rig.snapshot_at_score(1227);
  EXPECT_EQ(snap["free"]["currentRoundScore"], 1227);
  EXPECT_EQ(snap["totalDiamonds"], 1227);
  EXPECT_EQ(snap["anchors"][0]["roundScore"], 1227);
  const Json& details = snap["free"]["currentRoundGiftDetails"];
  ASSERT_EQ(details.size(), 2u) << details.dump();
  const auto by_gift = booked_by_gift(details);
  // Both gifts close through "send_type". The car has no streak before it, but its only message
  // already has the end flag set, so it takes the same path as the lollipops instead of the
  // "non_combo" one seen for the TikTok Perfume.
  EXPECT_EQ(by_gift.at("棒棒糖"), (Json{{"finalizationReason", "send_type"}, {"quantity", 3}, {"totalPrice", 27}}));
  EXPECT_EQ(by_gift.at("跑车"), (Json{{"finalizationReason", "send_type"}, {"quantity", 1}, {"totalPrice", 1200}}));
  const Json& top = snap["free"]["currentRoundContributions"];
  ASSERT_EQ(top.size(), 1u) << top.dump();
  EXPECT_EQ(top[0]["userId"], "1001");
  EXPECT_EQ(top[0]["score"], 1227);
  // Counted in pieces: 3 lollipops and 1 car.
  EXPECT_EQ(top[0]["giftCount"], 4);
  EXPECT_EQ(snap["free"]["interactiveVote"]["commentVotes"], 1);
  // 60 likes at 50 per vote give one vote; the remaining 10 are not enough for a second.
  EXPECT_EQ(snap["free"]["interactiveVote"]["likeVotes"], 1);

  bool connected = false;
  for (const auto& s : rig.statuses()) connected = connected || (s["status"] == "connected" && s["roomId"] == "7400");
  EXPECT_TRUE(connected);
  EXPECT_EQ(rig.call("live_ws_disconnect"), (Json{{"success", true}}));
}

}  // namespace
}  // namespace zelto::app
