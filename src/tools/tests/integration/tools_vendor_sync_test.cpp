// The tools' snapshot uploads against the loopback vendor service: the
// request's URL, method, headers and body, the server sequence flowing back,
// the back-off series, rejections and the https-only bearer token.

#include "tools/tests/tools_fixture.hpp"

#include "fake_vendor/fake_vendor_service.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using testing::ToolsFixture;
using zelto::testing::FakeVendorService;
using zelto::testing::VendorReply;
using namespace std::chrono_literals;

// The config id "a b/ü" as one path segment: the space becomes %20, the slash %2F and the two
// UTF-8 bytes of ü %C3%BC. A bare slash would split the id in two.
constexpr const char* kVotePath = "/api/additional-features/voting-tool/a%20b%2F%C3%BC/snapshot";

// Two kinds of time meet here: the tools run on the fixture's virtual clock, while the vendor
// answers on a real thread. Waiting therefore sleeps in real time and leaves the virtual clock
// where it is.
struct VendorTools {
  VendorTools() : f(http::Client::build({.extra_ca_pem = vendor.ca_pem()}).value()) {}

  /// Runs the fixture's loop (the vendor answers on its own thread) until
  /// `n` uploads reached `path`, then a little longer for their completions.
  bool wait_uploads(std::size_t n, const char* path) {
    bool reached = false;
    for (int i = 0; i < 3000 && !reached; ++i) {
      f.vt.run_ready();
      reached = vendor.calls("PUT", path).size() >= n;
      if (!reached) std::this_thread::sleep_for(1ms);
    }
    // The vendor records a call before the tools have handled its answer, so the loop needs
    // further runs for the completion to take effect.
    settle();
    return reached;
  }
  /// About 100 ms of the loop, for what is already under way.
  void settle() {
    for (int k = 0; k < 100; ++k) {
      f.vt.run_ready();
      std::this_thread::sleep_for(1ms);
    }
  }
  void configure_vote(const std::string& base) {
    f.command(ToolCommand::voting_configure, {{"configs", Json::array({{{"id", "a b/\xC3\xBC"},
                                                           {"roomTiktokId", "r"},
                                                           {"config", {{"durationSeconds", 30}}}}})},
                                 {"accessToken", " tok "},
                                 {"serverBaseUrl", base}});
  }
  // Takes the URL from the member, so a test that wants another host must change it before
  // starting the vote.
  void start_vote() { f.command(ToolCommand::voting_start, {{"configId", "a b/\xC3\xBC"}, {"accessToken", " tok "}, {"serverBaseUrl", base}}); }

  // The order of these members matters: the fixture's HTTP client is built with the vendor's CA
  // certificate, and the URL below also reads the vendor.
  FakeVendorService vendor;
  ToolsFixture f;
  // Spaces, a trailing "/api" and doubled slashes are there on purpose. The upload must still
  // arrive under a single /api, just as " tok " must arrive as "Bearer tok".
  std::string base = " " + vendor.base_url() + "/api// ";
};

TEST(ToolsVendorSync, UploadsTheVoteWithBearerAndDeviceIdAndTakesTheServerSequence) {
  VendorTools t;
  t.vendor.reply("PUT", kVotePath, VendorReply::ok(Json{{"seq", 7}}));
  t.configure_vote(t.base);
  t.start_vote();
  ASSERT_TRUE(t.wait_uploads(1, kVotePath));
  const auto call = t.vendor.calls("PUT", kVotePath).front();
  ASSERT_NE(call.header("Authorization"), nullptr);
  EXPECT_EQ(*call.header("Authorization"), "Bearer tok");
  ASSERT_NE(call.header("X-Device-Id"), nullptr);
  EXPECT_FALSE(call.header("X-Device-Id")->empty());
  EXPECT_EQ(*call.header("Content-Type"), "application/json");
  const Json body = call.json();
  EXPECT_EQ(body["status"], "running");
  // Still the full 30 seconds, because the virtual clock has not moved since the start.
  EXPECT_EQ(body["remainingSeconds"], 30);
  EXPECT_EQ(body.size(), 6u);
  const auto events = t.f.take("voting");
  ASSERT_FALSE(events.empty());
  // The sequence 7 from the vendor's answer must show up in the vote's own state event.
  EXPECT_EQ(events.back()["runtimes"]["a b/\xC3\xBC"]["seq"], 7);
}

TEST(ToolsVendorSync, FailedUploadsBackOffAndAnEnvelopeThatSaysFailureIsAFailure) {
  VendorTools t;
  t.vendor.reply_in_turn("PUT", kVotePath,
                         {VendorReply::text(500, "down"), VendorReply::fail("busy"), VendorReply::text(429, ""),
                          VendorReply::text(502, ""), VendorReply::text(503, ""), VendorReply::ok()});
  t.configure_vote(t.base);
  t.start_vote();
  ASSERT_TRUE(t.wait_uploads(1, kVotePath));
  std::size_t seen = 1;
  for (const auto delay : {5s, 10s, 20s, 40s, 60s}) {
    // Stops 1 ms short of the retry and gives an early upload real time to show itself; the last
    // millisecond then releases it. For the first wait that is 4.999 s without a second call, then
    // the call at 5 s.
    t.f.vt.advance(delay - 1ms);
    t.settle();
    EXPECT_EQ(t.vendor.calls("PUT", kVotePath).size(), seen) << "early retry before " << delay.count() << " s";
    t.f.vt.advance(1ms);
    ASSERT_TRUE(t.wait_uploads(++seen, kVotePath)) << delay.count();
  }
  EXPECT_EQ(t.f.await(t.f.service->sync_state()).pending_count(), 0u);  // the sixth went through
}

TEST(ToolsVendorSync, RejectedSnapshotIsDroppedAndTheKeyWaitsOutItsPause) {
  VendorTools t;
  t.vendor.reply("PUT", kVotePath, VendorReply::text(404, "gone"));
  t.configure_vote(t.base);
  t.start_vote();
  ASSERT_TRUE(t.wait_uploads(1, kVotePath));
  EXPECT_EQ(t.f.await(t.f.service->sync_state()).pending_count(), 0u);
  // The vendor would accept from here on, so the missing second call can only come from the pause.
  t.vendor.reply("PUT", kVotePath, VendorReply::ok());
  t.f.vt.advance(10s);  // ten countdown ticks hand over unforced snapshots
  t.settle();
  EXPECT_EQ(t.vendor.calls("PUT", kVotePath).size(), 1u);
  // Together with the 10 s above this makes 60 s, the length of the pause, and the snapshot held
  // back meanwhile goes out.
  t.f.vt.advance(50s);
  EXPECT_TRUE(t.wait_uploads(2, kVotePath));
}

TEST(ToolsVendorSync, BearerTokenNeverGoesOverPlainHttpToAnotherHost) {
  VendorTools t;
  t.base = "http://vendor.example";
  t.configure_vote(t.base);
  t.start_vote();
  t.settle();
  EXPECT_TRUE(t.vendor.calls().empty());
  const auto sync = t.f.await(t.f.service->sync_state());
  // The snapshot is kept for a retry. A rejection would have dropped it.
  const auto* pending = sync.pending(SnapshotChannel::Voting, "a b/\xC3\xBC");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->attempts, 1u);  // a failure, backing off
}

}  // namespace
}  // namespace zelto::app
