/*
 * Checks the upload queue without any network or clock: a test stores payloads per channel and
 * config id, takes what is due at a given time, and reports each upload's outcome back. That round
 * decides whether a payload is cleared, retried after a back-off, paused or ignored as outdated.
 * The pure helpers that form the URL and classify an HTTP answer are checked first.
 */
#include "tools/snapshot_sync.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Kind = UploadOutcome::Kind;

constexpr auto V = SnapshotChannel::Voting;
constexpr auto Full = SnapshotChannel::LikeBoardFull;
// Time is passed in by the caller, so any fixed start will do and no test has to sleep.
const SteadyClock::time_point t0{};

// Stands for credentials being present on every channel.
auto all_ready = [](SnapshotChannel) { return true; };

UploadOutcome outcome(Kind kind) {
  UploadOutcome o;
  o.kind = kind;
  o.status = kind == Kind::rejected ? 404 : 0;
  return o;
}

TEST(SnapshotSync, FormsTheUrlPartsAndTheAnswerOutcome) {
  // Spaces and trailing slashes go first, then "/api" is added unless the URL already ends in it.
  // The comparison is case-sensitive, so "/API" still gets its "/api".
  EXPECT_EQ(snapshot_api_base(" https://v.example/api// "), "https://v.example/api");
  EXPECT_EQ(snapshot_api_base("https://v.example/API"), "https://v.example/API/api");
  EXPECT_EQ(snapshot_api_base("https://v.example/"), "https://v.example/api");
  EXPECT_EQ(snapshot_route(SnapshotChannel::LikeBoardFull, "a b/\xC3\xBC"),
            "/additional-features/like-board/a%20b%2F%C3%BC/full-snapshot");
  // The dots are encoded because a plain ".." would count as a step up the path and change the
  // route.
  EXPECT_EQ(snapshot_route(SnapshotChannel::Voting, ".."), "/additional-features/voting-tool/%2E%2E/snapshot");

  // A 2xx answer succeeds unless its body says success is false, even when the body is empty or
  // not JSON. The sequence is taken only as an integer that fits 64 signed bits: 7.5 is ignored,
  // and so is 9223372036854775808, one above the maximum. Of the other statuses, 404 and 422
  // reject the snapshot, while the rest listed here are failures to retry.
  struct Row {
    unsigned status;
    const char* body;
    Kind kind;
    std::optional<std::int64_t> seq;
    const char* error;
  } rows[] = {
      {200, R"({"success":true,"data":{"seq":7}})", Kind::success, 7, ""},
      {204, "", Kind::success, std::nullopt, ""},
      {200, "not json", Kind::success, std::nullopt, ""},
      {200, R"({"data":{"seq":7.5}})", Kind::success, std::nullopt, ""},
      {200, R"({"data":{"seq":9223372036854775808}})", Kind::success, std::nullopt, ""},
      {200, R"({"data":{"seq":-1}})", Kind::success, -1, ""},
      {200, R"({"success":false,"error":"配置不存在"})", Kind::failure, std::nullopt, "配置不存在"},
      {201, R"({"success":false})", Kind::failure, std::nullopt, "HTTP 201 with success false"},
      {500, "", Kind::failure, std::nullopt, "HTTP 500"},
      {302, "", Kind::failure, std::nullopt, "HTTP 302"},
      {401, "", Kind::failure, std::nullopt, "HTTP 401"},
      {408, "", Kind::failure, std::nullopt, "HTTP 408"},
      {429, "", Kind::failure, std::nullopt, "HTTP 429"},
      {404, "", Kind::rejected, std::nullopt, ""},
      {422, "", Kind::rejected, std::nullopt, ""},
  };
  for (const Row& r : rows) {
    const UploadOutcome o = classify_snapshot_answer(r.status, r.body);
    EXPECT_EQ(o.kind, r.kind) << r.status << " " << r.body;
    EXPECT_EQ(o.seq, r.seq) << r.body;
    EXPECT_EQ(o.error, r.error) << r.body;
  }
}

TEST(SnapshotSync, FailuresBackOffFiveTenTwentyFortyThenSixtySeconds) {
  SnapshotSyncState q;
  q.store(V, "v", Json{{"n", 1}}, false);
  std::vector<Duration> delays;
  auto now = t0;
  for (int i = 0; i < 6; ++i) {
    auto due = q.take_due(now, all_ready);
    ASSERT_EQ(due.size(), 1u) << i;
    EXPECT_TRUE(q.take_due(now, all_ready).empty());  // one upload per key at a time
    const auto effect = q.complete(due[0], outcome(Kind::failure), now);
    delays.push_back(*effect.retry_after);
    // Nothing is due 1 ms before the wait is over. The wait doubles from 5 s, and the fifth would
    // be 80 s but is held at 60 s.
    EXPECT_TRUE(q.take_due(now + *effect.retry_after - 1ms, all_ready).empty());
    now += *effect.retry_after;
  }
  EXPECT_EQ(delays, (std::vector<Duration>{5s, 10s, 20s, 40s, 60s, 60s}));
}

TEST(SnapshotSync, SuccessSendsOnlyTheNewestPayloadAndWakesOthersButNotFullRankings) {
  SnapshotSyncState q;
  q.store(V, "v", Json{{"n", 1}}, false);
  auto first = q.take_due(t0, all_ready);
  // Stored while revision 1 is in flight, so these replace the waiting payload without starting a
  // second upload. The newest becomes revision 3.
  q.store(V, "v", Json{{"n", 2}}, false);
  q.store(V, "v", Json{{"n", 3}}, false);
  q.store(V, "w", Json{{"n", 1}}, false);
  q.store(Full, "b", Json{{"n", 1}}, false);
  for (auto& u : q.take_due(t0, all_ready)) q.complete(u, outcome(Kind::failure), t0);  // w and b back off
  // Revision 1 went through, but revision 3 is newer and stays pending. The success also releases
  // w at 1 s, though its back-off ran to 5 s.
  const auto effect = q.complete(first[0], outcome(Kind::success), t0 + 1s);
  EXPECT_TRUE(effect.applied);
  EXPECT_EQ(q.pending(V, "v")->revision, 3u);
  const auto next = q.take_due(t0 + 1s, all_ready);
  ASSERT_EQ(next.size(), 2u);  // v's newest and w; b keeps its back-off
  for (const auto& u : next) {
    EXPECT_EQ(u.key.channel, V);
    if (u.key.config_id == "v") {
      EXPECT_EQ(u.payload, (Json{{"n", 3}}));
    }
  }
}

TEST(SnapshotSync, RejectionPausesTheKeyUnlessAStoreForcesIt) {
  SnapshotSyncState q;
  q.store(V, "v", Json{{"n", 1}}, false);
  auto up = q.take_due(t0, all_ready);
  EXPECT_EQ(q.complete(up[0], outcome(Kind::rejected), t0).retry_after, Duration(60s));
  EXPECT_EQ(q.pending(V, "v"), nullptr);
  // A store during the pause is kept but does not shorten it: still held at 59 s, due at 60 s.
  q.store(V, "v", Json{{"n", 2}}, false);
  EXPECT_TRUE(q.take_due(t0 + 59s, all_ready).empty());
  EXPECT_EQ(q.take_due(t0 + 60s, all_ready).size(), 1u);

  SnapshotSyncState forced;
  forced.store(V, "v", Json{{"n", 1}}, false);
  forced.complete(forced.take_due(t0, all_ready)[0], outcome(Kind::rejected), t0);
  // The last argument forces the store, which lifts the pause, so the payload is due after 1 s.
  forced.store(V, "v", Json{{"n", 2}}, true);
  EXPECT_EQ(forced.take_due(t0 + 1s, all_ready).size(), 1u);
}

TEST(SnapshotSync, UploadsStartedBeforeARemovalOrLogoutCompleteWithoutEffect) {
  SnapshotSyncState q;
  q.store(V, "a", Json{{"n", 1}}, false);
  q.store(V, "b", Json{{"n", 1}}, false);
  auto ups = q.take_due(t0, all_ready);
  ASSERT_EQ(ups.size(), 2u);
  // Removing one key raises the epoch for the whole queue, so the upload of "a" is outdated as
  // well, although "a" itself stays registered and pending.
  q.unregister(V, "b");
  EXPECT_EQ(q.epoch(), 1u);
  for (const auto& u : ups) EXPECT_FALSE(q.complete(u, outcome(Kind::success), t0).applied);
  EXPECT_NE(q.pending(V, "a"), nullptr);  // sent again by the next run
  EXPECT_EQ(q.take_due(t0, all_ready).size(), 1u);

  q.logout();
  // Logging out raises the epoch again and also drops every pending snapshot.
  EXPECT_EQ(q.pending_count(), 0u);
  EXPECT_EQ(q.epoch(), 2u);
}

TEST(SnapshotSync, WaitsForCredentialsWithoutLosingTheSnapshot) {
  SnapshotSyncState q;
  q.store(V, "v", Json{{"n", 1}}, false);
  // Being held back for credentials is not a failed attempt: the same snapshot is due at the same
  // instant once they are there.
  EXPECT_TRUE(q.take_due(t0, [](SnapshotChannel) { return false; }).empty());
  EXPECT_EQ(q.take_due(t0, all_ready).size(), 1u);
}

}  // namespace
}  // namespace zelto::app
