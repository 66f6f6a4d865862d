/*
 * Feeds hand-encoded Protobuf bodies to handle_live_ws_frame and checks the results: gift
 * counters, events sent to the main window, stderr lines and the fan-out order. DispatchRig adds a
 * fake application and a diagnostics switch to the fan-out Rig, and its feed method wraps a method
 * name and a body into a collector message. The platform given at construction selects the dialect
 * that decodes the body, so several tests run the same case for both. The last test also runs the
 * queued runtime jobs against a manager with a started round, to follow gifts through to their
 * score.
 */
#include "live/live_frame_dispatch.hpp"

#include <gtest/gtest.h>

#include "pipeline_counters/pipeline_counters.hpp"
#include "core/wire/wire_encoder.hpp"
#include "live/tests/live_fakes.hpp"
#include "runtime_engine/manager.hpp"
#include "shell/app_handle.hpp"

namespace {

using namespace live_fakes;
using zelto::wire::Writer;
using Strings = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Records what the dispatcher emits; emissions to other windows fail.
class FakeApp final : public zelto::shell::AppHandle {
 public:
  std::shared_ptr<zelto::shell::Window> get_window(const std::string&) override { return nullptr; }
  std::vector<std::shared_ptr<zelto::shell::Window>> windows() override { return {}; }
  zelto::Result<std::shared_ptr<zelto::shell::Window>> create_window(const zelto::shell::WindowConfig&) override {
    return zelto::fail("no windows here");
  }
  // A broadcast fails and is not recorded, so an event sent this way instead of to the main window
  // would be missing from the expected list.
  zelto::Status emit(const std::string&, const Json&) override { return zelto::fail("emit to all is not used"); }
  zelto::Status emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    if (label != "main") return zelto::fail("wrong window");
    events.push_back(event);
    payloads.push_back(payload);
    return {};
  }
  // Runs the work at once on the caller's thread, so whatever the dispatcher posts is done when
  // feed returns and tests need no waiting.
  void post(std::function<void()> fn) override { fn(); }
  bool on_window_thread() const override { return true; }
  void request_exit(int) override {}
  zelto::Status open_url(const std::string&) override { return {}; }
  zelto::shell::MessageBoxAnswer message_box(const zelto::shell::MessageBox&) override {
    return zelto::shell::MessageBoxAnswer::ok;
  }
  Strings events;
  std::vector<Json> payloads;
};

// The context keeps the addresses of app and diagnostics, so a rig must stay where it was built;
// the atomic member already rules out copying it. Because the switch is read through a pointer, a
// test can set it after construction.
struct DispatchRig : Rig {
  FakeApp app;
  std::atomic<bool> diagnostics{false};
  DispatchRig(std::string platform = "tiktok") {
    ctx.app = &app;
    ctx.diagnostics_enabled = &diagnostics;
    ctx.platform = std::move(platform);
  }
  // The msg_id here belongs to the envelope and is separate from the id encoded in a body's common
  // field. A follow is expected to carry the envelope's id.
  void feed(std::string method, Bytes payload, std::int64_t msg_id = 500) {
    handle_live_ws_frame(ctx, zelto::collector::Message(method, payload, msg_id, 1234));
  }
};

// Builds a gift whose worth is repeat times diamonds: the repeat count is field 5 of the message,
// the diamonds field 12 of the nested gift in field 15. A repeat of 3 at 10 diamonds gives 30.
Bytes tiktok_gift(std::int64_t msg_id, std::int32_t repeat, std::int32_t diamonds) {
  Writer w;
  w.message_field(1, [&](Writer& c) { c.varint_field(2, msg_id).varint_field(4, 1700000000); });
  w.varint_field(2, 5655).varint_field(5, repeat);
  w.message_field(7, [](Writer& u) { u.varint_field(1, 42).string_field(3, "Ann"); });
  w.message_field(15, [&](Writer& g) { g.varint_field(12, diamonds).string_field(16, "Rose"); });
  return w.take();
}

// Places the repeat count, user and gift in the same fields as the TikTok builder, but adds the
// end flag in field 9, which matters for scoring.
Bytes douyin_gift(std::uint64_t msg_id, std::int64_t repeat, bool ended, std::int32_t diamonds) {
  Writer w;
  w.message_field(1, [&](Writer& c) { c.varint_field(2, msg_id).varint_field(4, 1700000000); });
  w.varint_field(2, 463).varint_field(5, repeat).varint_field(9, ended ? 1 : 0).varint_field(11, 8800);
  w.message_field(7, [](Writer& u) { u.varint_field(1, 3).string_field(3, "小明"); });
  w.message_field(15, [&](Writer& g) { g.varint_field(12, diamonds).string_field(16, "玫瑰"); });
  return w.take();
}

Bytes chat_body(std::string_view comment) {
  Writer w;
  w.message_field(1, [](Writer& c) { c.varint_field(2, 77); });
  w.message_field(2, [](Writer& u) { u.varint_field(1, 42).string_field(3, "Ann"); });
  w.string_field(3, comment);
  return w.take();
}

// Field 3 gives the bytes 1A 02 C3 28. The length 2 is right, so the framing is valid, but C3
// opens a two-byte UTF-8 sequence that 28 cannot continue. For a field that is not
// length-delimited, the wire type is what fails instead.
Bytes bad_utf8_field(std::uint32_t number) {
  Writer w;
  w.key(number, zelto::wire::WireType::LengthDelimited).varint(2);
  Bytes out = w.take();
  out.push_back(0xC3);
  out.push_back(0x28);
  return out;
}

TEST(LiveFrameDispatch, OnlyTheFiveExactMethodNamesAreHandled) {
  DispatchRig rig;
  rig.diagnostics = true;
  // The body is a valid gift, so only the letter case of the name can cause it to be ignored.
  rig.feed("webcastgiftmessage", tiktok_gift(1, 1, 1));
  rig.feed("WebcastRoomUserSeqMessage", {});
  rig.feed("WebcastGiftMessage ", {});
  EXPECT_TRUE(rig.app.events.empty());
  EXPECT_TRUE(rig.order().empty());
  // The method name must be matched before the gift counter is touched.
  EXPECT_EQ(rig.counters.gift_messages_seen.load(), 0u);
}

TEST(LiveFrameDispatch, AnEmptyGiftBodyStillConvertsAndFansOut) {
  DispatchRig rig;
  // An empty body is a valid Protobuf message with all fields at their defaults, so it must pass
  // through the whole gift path and not count as broken.
  rig.feed("WebcastGiftMessage", {});
  EXPECT_EQ(rig.counters.gift_messages_seen.load(), 1u);
  EXPECT_EQ(rig.app.events, (Strings{"live-ws-profile-border-avatar-candidate"}));
  EXPECT_EQ(rig.order().back(), "runtime");
  EXPECT_EQ(rig.counters.gift_pipeline_reached.load(), 1u);
}

TEST(LiveFrameDispatch, DiagnosticsSwitchGatesLiveWsMessageOnly) {
  struct Row {
    const char* method;
    Bytes body;
    Strings off, on;
  };
  Writer like;
  like.varint_field(2, 3);
  Writer member;
  member.message_field(2, [](Writer& u) { u.string_field(3, "Cy"); });
  // The gift is the one row that emits with the switch off, and with it on "live-ws-message" must
  // come first. The empty social message emits nothing either way.
  const Row rows[] = {
      {"WebcastGiftMessage", tiktok_gift(1, 1, 1), {"live-ws-profile-border-avatar-candidate"},
       {"live-ws-message", "live-ws-profile-border-avatar-candidate"}},
      {"WebcastChatMessage", chat_body("hi"), {}, {"live-ws-message"}},
      {"WebcastLikeMessage", like.bytes(), {}, {"live-ws-message"}},
      {"WebcastMemberMessage", member.bytes(), {}, {"live-ws-message"}},
      {"WebcastSocialMessage", {}, {}, {}},
  };
  for (const Row& row : rows) {
    for (bool on : {false, true}) {
      for (const char* platform : {"tiktok", "douyin"}) {
        DispatchRig rig(platform);
        rig.diagnostics = on;
        rig.feed(row.method, row.body);
        EXPECT_EQ(rig.app.events, on ? row.on : row.off) << row.method << " " << platform << " " << on;
      }
    }
  }
}

TEST(LiveFrameDispatch, PlatformSelectsTheDialectIgnoringLetterCaseOnly) {
  const std::pair<const char*, bool> rows[] = {
      {"douyin", true}, {"DOUYIN", true}, {"DouYin", true}, {"douyin ", false}, {"", false}, {"tiktok", false}};
  for (const auto& [platform, douyin] : rows) {
    EXPECT_EQ(zelto::app::is_douyin_platform(platform), douyin) << platform;
    DispatchRig rig(platform);
    // With the switch on, the first payload is the "live-ws-message" with the converted gift;
    // otherwise it would be the avatar candidate.
    rig.diagnostics = true;
    rig.feed("WebcastGiftMessage", {});
    ASSERT_FALSE(rig.app.payloads.empty());
    // Only the TikTok gift object carries a gift type.
    EXPECT_EQ(rig.app.payloads[0]["gift"].contains("giftType"), !douyin) << platform;
  }
}

TEST(LiveFrameDispatch, ABrokenGiftIsCountedAndLostWithoutAStderrLine) {
  for (const char* platform : {"tiktok", "douyin"}) {
    DispatchRig rig(platform);
    rig.diagnostics = true;
    Writer w;  // the gift's image holds a length running past the end
    // The nested field announces 90 bytes and none follow, while message_field writes a correct
    // length around the gift itself. The damage therefore lies inside the gift, not in the outer
    // framing.
    w.message_field(15, [](Writer& g) { g.key(21, zelto::wire::WireType::LengthDelimited).varint(90); });
    ::testing::internal::CaptureStderr();
    rig.feed("WebcastGiftMessage", w.take());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << platform;
    EXPECT_EQ(rig.counters.gift_messages_seen.load(), 1u);
    // A broken gift still counts as seen, but it stops before the pipeline counter, the events and
    // the fan-out.
    EXPECT_EQ(rig.counters.gift_inner_decode_errors.load(), 1u);
    EXPECT_EQ(rig.counters.gift_pipeline_reached.load(), 0u);
    EXPECT_TRUE(rig.app.events.empty());
    EXPECT_TRUE(rig.order().empty());
  }
}

TEST(LiveFrameDispatch, BrokenChatLikeAndMemberBodiesPrintOneLineAndStop) {
  struct Row {
    const char* method;
    const char* platform;
    Bytes body;
    std::string line;
  };
  const std::string p = "failed to decode Protobuf message: ";
  // The lone byte 0x50 is the key of varint field 10 with no value after it (80 = 10 * 8 + 0),
  // hence "invalid varint". In the same way 0x20 opens field 4 of the social message, whose
  // failure is expected to print nothing.
  const Row rows[] = {
      {"WebcastChatMessage", "tiktok", bad_utf8_field(3),
       "解码 WebcastChatMessage 失败: " + p +
           "WebcastChatMessage.comment: invalid string value: data is not UTF-8 encoded\n"},
      {"WebcastChatMessage", "douyin", bad_utf8_field(3),
       "解码抖音 ChatMessage 失败: " + p + "ChatMessage.content: invalid string value: data is not UTF-8 encoded\n"},
      {"WebcastLikeMessage", "tiktok", bad_utf8_field(2),
       "解码 WebcastLikeMessage 失败: " + p +
           "WebcastLikeMessage.like_count: invalid wire type: LengthDelimited (expected Varint)\n"},
      {"WebcastLikeMessage", "douyin", bad_utf8_field(6),
       "解码抖音 LikeMessage 失败: " + p + "LikeMessage.icon: invalid string value: data is not UTF-8 encoded\n"},
      {"WebcastMemberMessage", "tiktok", Bytes{0x50},
       "解码 WebcastMemberMessage 失败: " + p + "WebcastMemberMessage.action: invalid varint\n"},
      {"WebcastMemberMessage", "douyin", bad_utf8_field(14),
       "解码抖音 MemberMessage 失败: " + p + "MemberMessage.pop_str: invalid string value: data is not UTF-8 encoded\n"},
      {"WebcastSocialMessage", "tiktok", Bytes{0x20}, ""},
      {"WebcastSocialMessage", "douyin", Bytes{0x20}, ""},
  };
  for (const Row& row : rows) {
    DispatchRig rig(row.platform);
    // Diagnostics are on, so the empty event list shows that a body must decode before
    // "live-ws-message" goes out.
    rig.diagnostics = true;
    ::testing::internal::CaptureStderr();
    rig.feed(row.method, row.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line) << row.method << " " << row.platform;
    EXPECT_TRUE(rig.app.events.empty());
    EXPECT_TRUE(rig.order().empty());
  }
}

TEST(LiveFrameDispatch, ChatsFeedTheFanOutWithTheNormalisedRecord) {
  DispatchRig rig;
  rig.feed("WebcastChatMessage", chat_body("a1"), 900);
  EXPECT_EQ(rig.order(), (Strings{"vote:a1", "vote-emit", "vote-throttle", "runtime", "check-in:comment", "label:1"}));
  Writer follow;
  // The value 1 in field 4 makes this social message a follow, with user 8 in field 2.
  follow.message_field(2, [](Writer& u) { u.varint_field(1, 8); }).varint_field(4, 1);
  rig.feed("WebcastSocialMessage", follow.take(), 901);
  EXPECT_EQ(rig.timed->posted.back().payload["id"], 901);
  EXPECT_EQ(rig.timed->posted.back().payload["user"]["userId"], "8");
}

// From encoded push messages to scored gifts of a running free round.
TEST(LiveFrameDispatch, GiftsOfBothDialectsAreScoredByAFreeRound) {
  using namespace zelto::engine;
  // One manager serves both rigs, so its diamond total carries over from the TikTok gift to the
  // Douyin ones.
  RuntimeManager manager;
  const Json payload = {
      {"roomTiktokId", "room-1"}, {"sessionId", "s1"}, {"sessionStatus", "running"}, {"currentRound", 1},
      {"preset",
       {{"id", "p1"}, {"name", "Friday"}, {"mode", "free"},
        {"anchors", {{{"id", "a1"}, {"name", "Anna"}}, {{"id", "a2"}, {"name", "Bea"}}}},
        {"config", {{"free", {{"roundDuration", 180}}}}}}}};
  // The round must be configured and then started before any gift job runs. The times passed to
  // the manager only grow, from 1000 here to 4000 for the last jobs.
  ASSERT_TRUE(run_runtime_configure_job(manager, 1000, payload).success());
  ASSERT_TRUE(run_runtime_start_job(manager, 2000).success());

  DispatchRig tiktok("tiktok");
  tiktok.feed("WebcastGiftMessage", tiktok_gift(7001, 3, 10));
  auto outputs = tiktok.run_jobs(manager, 3000);
  ASSERT_EQ(outputs.size(), 1u);
  // Adds up the deltas of all score events, so the check does not depend on how many events carry
  // the 3 * 10 = 30.
  std::int64_t delta = 0;
  for (const auto& e : outputs[0].events)
    if (e.value("eventType", "") == "GIFT_SCORE_DELTA") delta += e.value("scoreDelta", 0);
  EXPECT_EQ(delta, 30);

  DispatchRig douyin("douyin");
  douyin.feed("WebcastGiftMessage", douyin_gift(5001, 2, false, 5));
  douyin.feed("WebcastGiftMessage", douyin_gift(5002, 4, true, 5));
  outputs = douyin.run_jobs(manager, 4000);
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_TRUE(manager.last_snapshot);
  // The 20 is the ended gift's 4 * 5. The gift not yet ended, worth 2 * 5 = 10, adds nothing on
  // top, or the total would be 60, though its job runs and it counts as having reached the
  // pipeline.
  EXPECT_EQ(manager.last_snapshot->totalDiamonds, 30 + 20);
  EXPECT_EQ(douyin.counters.gift_pipeline_reached.load(), 2u);
}

}  // namespace
