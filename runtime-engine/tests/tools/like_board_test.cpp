/*
 * Drives the like board through its cycle: a config is applied, the board is started, likes are
 * fed in as events, and the ranked rows, totals and sync text are read back. One state object
 * carries everything between the engine calls. Times are passed in as offsets from a fixed start,
 * so the results do not depend on the real clock. The order of calls matters: a board that was
 * configured but not started refuses likes.
 */
#include "runtime_engine/tools/like_board.hpp"
#include "test_clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

LikeBoardRegisteredConfig like_board_config(std::string id = "b", Json range = nullptr) {
  LikeBoardRegisteredConfig c;
  c.id = std::move(id);
  c.roomTiktokId = "room";
  c.config.displayRange = std::move(range);
  return c;
}

// Owns the values of one like, because the event made from it points at some of them. An optional
// without a value leaves its field unset, while an empty string counts as present.
struct Like {
  explicit Like(std::optional<std::string> user_, std::optional<std::string> msg_ = {}, Json count_ = 1,
                Json time_ = nullptr)
      : user(std::move(user_)), msg(std::move(msg_)), count(std::move(count_)), time(std::move(time_)) {}
  Like& names(std::optional<std::string> nick, std::optional<std::string> display, std::optional<std::string> unique) {
    nickname = std::move(nick);
    displayName = std::move(display);
    uniqueId = std::move(unique);
    return *this;
  }
  std::optional<std::string> user, msg, nickname, displayName, uniqueId;
  Json count;
  Json time;
  // count and times[0] receive the addresses of members, so the result must not outlive this Like.
  // Calling view on a temporary inside an argument list works because the temporary lives until
  // the whole call expression ends.
  ToolLike view() const {
    ToolLike l;
    if (user) l.userId = *user;
    if (msg) l.msgId = *msg;
    if (nickname) l.nickname = *nickname;
    if (displayName) l.displayName = *displayName;
    if (uniqueId) l.uniqueId = *uniqueId;
    l.count = &count;
    l.times[0] = &time;
    return l;
  }
};

LikeBoardState running_board(Json range = nullptr) {
  LikeBoardState s;
  apply_like_board_config(s, like_board_config("b", std::move(range)), "room", kT0);
  start_like_board(s, kT0);
  return s;
}

// Asks for positions 1 to 100, more than these tests fill, and writes each row as id:count, so one
// comparison checks order and scores together.
std::vector<std::string> ranked(LikeBoardState& s) {
  std::vector<std::string> out;
  for (const auto& l : rank_like_board_likers(s, 1, 100).likers) out.push_back(l.userId + ":" + std::to_string(l.count));
  return out;
}

TEST(LikeBoardEngine, ReadsEachLikesCountAsAtLeastOne) {
  // Zero, negative, null and non-numeric counts become 1. 2.5 is rounded to 3, number strings are
  // read with the blanks around them ignored, and 1e300 is clamped to the int64 maximum.
  struct Row {
    Json count;
    std::int64_t added;
  } rows[] = {{0, 1}, {-3, 1}, {"abc", 1}, {2.5, 3}, {"7", 7}, {" 4 ", 4}, {nullptr, 1}, {true, 1}, {1e300, std::numeric_limits<std::int64_t>::max()}};
  for (const Row& row : rows) {
    // A fresh board per row keeps the total equal to what this one like added.
    LikeBoardState s = running_board();
    ASSERT_TRUE(apply_like_board_event(s, Like("u", {}, row.count).view(), kT0));
    EXPECT_EQ(rank_like_board_likers(s, 1, 1).totalValue, row.added) << row.count.dump();
  }
}

// The second like would overflow the score of u, and the like from v the total; both must stay at
// the maximum instead of wrapping.
TEST(LikeBoardEngine, TotalsAndScoresSaturate) {
  LikeBoardState s = running_board();
  const Json huge = std::numeric_limits<std::int64_t>::max();
  apply_like_board_event(s, Like("u", {}, huge).view(), kT0);
  apply_like_board_event(s, Like("u", {}, huge).view(), kT0);
  apply_like_board_event(s, Like("v", {}, huge).view(), kT0);
  const auto snapshot = rank_like_board_likers(s, 1, 10);
  EXPECT_EQ(snapshot.totalValue, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(snapshot.likers[0].count, std::numeric_limits<std::int64_t>::max());
}

TEST(LikeBoardEngine, IgnoresLikesItMustNotCount) {
  LikeBoardState idle;
  apply_like_board_config(idle, like_board_config(), "", kT0);
  EXPECT_FALSE(apply_like_board_event(idle, Like("u", "m1").view(), kT0));
  EXPECT_EQ(idle.seenMessageIds.size(), 0u);  // not even the filter moves

  LikeBoardState s = running_board();
  EXPECT_TRUE(apply_like_board_event(s, Like("u", "m1").view(), kT0));
  EXPECT_FALSE(apply_like_board_event(s, Like("u", "m1").view(), kT0));
  EXPECT_TRUE(apply_like_board_event(s, Like("u", "  ").view(), kT0));  // blank id: never a duplicate
  EXPECT_TRUE(apply_like_board_event(s, Like("u", "  ").view(), kT0));
  EXPECT_FALSE(apply_like_board_event(s, Like("  ", "m2").view(), kT0));  // no user, id recorded
  EXPECT_FALSE(apply_like_board_event(s, Like("u", "m2").view(), kT0));
  // The filter of seen ids is bounded: 5000 newer ids are enough to push m1 out, after which the
  // same id counts once more.
  for (int i = 0; i < 5000; ++i) apply_like_board_event(s, Like("u", "x" + std::to_string(i)).view(), kT0);
  EXPECT_TRUE(apply_like_board_event(s, Like("u", "m1").view(), kT0));  // forgotten by now
}

TEST(LikeBoardEngine, RanksByScoreThenEarlierLikeThenUserId) {
  LikeBoardState s = running_board();
  apply_like_board_event(s, Like("abc", {}, 2, kT0 + 10).view(), kT0);
  apply_like_board_event(s, Like("ab", {}, 2, kT0 + 10).view(), kT0);
  apply_like_board_event(s, Like("z", {}, 2, kT0 + 5).view(), kT0);
  apply_like_board_event(s, Like("top", {}, 3, kT0 + 1).view(), kT0);
  // z ties with ab and abc on 2 but has the earlier time, 5 against 10. Those two also tie on
  // time, so the user id decides, and ab comes first although abc was sent earlier.
  EXPECT_EQ(ranked(s), (std::vector<std::string>{"top:3", "z:2", "ab:2", "abc:2"}));
  apply_like_board_event(s, Like("old", {}, 1, kT0 - 99).view(), kT0 + 50);
  EXPECT_EQ(s.updatedAt, kT0 + 10);  // an older like never moves it back

  // u1 to u5 score 9 down to 5. The range 4 to 6 reaches past the last row, so only u4 and u5 are
  // shown, and u4 keeps its rank 4 on the whole board instead of starting again at 1.
  LikeBoardState cut = running_board(Json::array({4, 6}));
  for (int i = 1; i <= 5; ++i) apply_like_board_event(cut, Like("u" + std::to_string(i), {}, 10 - i).view(), kT0);
  const auto view = build_like_board_snapshot(cut);
  ASSERT_EQ(view->snapshot->likers.size(), 2u);
  EXPECT_EQ(view->snapshot->likers[0].rank, 4u);
  EXPECT_EQ(view->snapshot->likers[1].userId, "u5");
}

TEST(LikeBoardEngine, TakesTheFirstPresentNameAndFallsBackToNowForTime) {
  LikeBoardState s = running_board();
  apply_like_board_event(s, Like("u").names("Nick", "Disp", "uid").view(), kT0 + 7);
  apply_like_board_event(s, Like("u").names("", "Other", {}).view(), kT0 + 8);  // present but empty: keeps Nick
  auto likers = rank_like_board_likers(s, 1, 1).likers;
  EXPECT_EQ(likers[0].name, "Nick");
  // The like carried a null time, so the now argument was stored.
  EXPECT_EQ(s.board.find("u")->updatedAt, kT0 + 8);
  apply_like_board_event(s, Like("v").names({}, {}, " uid ").view(), kT0 + 9);
  EXPECT_EQ(s.board.find("v")->name, "uid");
}

TEST(LikeBoardEngine, RestoresAnEmptyBoardFromItsSnapshot) {
  LikeBoardState s;
  auto c = like_board_config();
  c.snapshot.emplace();
  c.snapshot->status = "running";
  c.snapshot->startedAt = kT0;
  c.snapshot->participantCount = 30;
  c.snapshot->totalValue = 100;
  // A and B tie on 5, and the last number, 1 for B and 2 for A, puts B first. The row with the
  // empty id is dropped, although its 9 would have placed it second. The kept rows add up to 40,
  // yet the board goes on with the snapshot's own total of 100.
  c.snapshot->likers = std::vector<LikeBoardLiker>{{"A", "", "", 5, 2}, {"B", "", "", 5, 1}, {"C", "", "", 30, 3}, {"", "", "", 9, 4}};
  apply_like_board_config(s, c, "room", kT0 + 5);
  EXPECT_EQ(ranked(s), (std::vector<std::string>{"C:30", "B:5", "A:5"}));
  auto snapshot = rank_like_board_likers(s, 1, 10);
  EXPECT_EQ(snapshot.totalValue, 100);
  EXPECT_EQ(snapshot.participantCount, 30u);
  apply_like_board_event(s, Like("A", {}, 1).view(), kT0 + 9);
  apply_like_board_event(s, Like("new", {}, 4).view(), kT0 + 9);
  snapshot = rank_like_board_likers(s, 1, 10);
  EXPECT_EQ(snapshot.likers[1].userId, "A");
  // New likes are added to the restored total: 100 + 1 + 4 = 105. The participant count stays 30
  // although new is a fresh sender; the board itself now holds just four rows, below the restored
  // number.
  EXPECT_EQ(snapshot.totalValue, 105);
  EXPECT_EQ(snapshot.participantCount, 30u);

  // The same id again keeps the board and ignores the snapshot; another id starts afresh.
  apply_like_board_config(s, c, "room", kT0 + 10);
  EXPECT_EQ(rank_like_board_likers(s, 1, 10).totalValue, 105);
  apply_like_board_config(s, like_board_config("other"), "room", kT0 + 11);
  EXPECT_EQ(s.status, "idle");
  EXPECT_EQ(s.board.size(), 0u);
  EXPECT_FALSE(s.seq);
}

TEST(LikeBoardEngine, SyncTextIgnoresUpdateTimeButNotContent) {
  LikeBoardState s = running_board();
  apply_like_board_event(s, Like("u").view(), kT0 + 1);
  const std::string first = like_board_sync_text(*build_like_board_snapshot(s));
  // Only the update time moves here, so the text must not change; the next like raises u from 1 to
  // 2, and that has to show.
  s.updatedAt += 500;
  EXPECT_EQ(like_board_sync_text(*build_like_board_snapshot(s)), first);
  apply_like_board_event(s, Like("u").view(), kT0 + 2);
  EXPECT_NE(like_board_sync_text(*build_like_board_snapshot(s)), first);
}

}  // namespace
}  // namespace zelto::engine
