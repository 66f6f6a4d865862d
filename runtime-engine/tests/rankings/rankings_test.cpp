/*
 * Checks how display names are ordered and how contributors, anchors and likers are ranked. Small
 * builders make the input, the engine function is called, and the resulting ids, ranks and totals
 * are compared with literal lists. Two other forms, a name key built in advance and a ranking kept
 * up to date booking by booking, are held against the plain functions, which serve as the
 * reference. The name order matters beyond its own tests, since contributors with equal scores and
 * gifts are sorted by name.
 */
#include "runtime_engine/rankings.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_engine/rank_board.hpp"

namespace zelto::engine {
namespace {

// The expected sign holds for a against b; the test also swaps the two and expects the negated
// sign, so one row covers both directions.
struct NameRow {
  const char* a;
  const char* b;
  int expected;  // -1: a first, 0: equal, 1: b first
  const char* why;
};

// Folds the ordering to -1, 0 or 1 so it can be compared with the int column of the table and
// negated for the swapped pair.
int sign_of(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

TEST(CompareDisplayNames, OrdersByGroupReadingCaseAndCodePoint) {
  // The rows pin the rule in layers. Groups come first: other characters, digits, characters with
  // a reading, then Latin letters. Inside a group the keys are compared character by character, so
  // "10" precedes "9" because '1' is below '9'. Only when the keys tie do case and then the code
  // point decide.
  const NameRow rows[] = {
      {"abc", "Abc", -1, "lower case before upper case on equal keys"},
      {"Zed", "alpha", 1, "letters compare case-folded"},
      {"李四", "张三", -1, "li before zhang by pinyin"},
      {"张", "a", -1, "a reading before any Latin letter"},
      {"1abc", "张", -1, "digit before reading"},
      {"_a", "1a", -1, "other before digit"},
      {"😀", "0", -1, "emoji is other"},
      {"a1", "ab", -1, "digit before letter inside a name"},
      {"10", "9", -1, "digits as characters, not numbers"},
      {"妈", "马", -1, "same syllable: tone 1 before tone 3"},
      {"中", "钟", -1, "same reading and tone: code point"},
      {"的", "德", 1, "neutral tone (no digit) counts 6, after tone 2"},
      {"ab", "abc", -1, "proper prefix first"},
      {"same", "same", 0, "identical"},
      {"e", "é", -1, "accented letter keys after the plain one"},
      {"É", "é", 1, "equal keys: the upper-case one last"},
      {"ǅ", "ǆ", -1, "title case is not upper case: smaller code point first"},
      {"绿", "lü", -1, "reading group before letters even with the same spelling"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sign_of(compare_display_names(row.a, row.b)), row.expected)
        << row.a << " vs " << row.b << ": " << row.why;
    // Swapping the arguments must flip the sign. std::sort needs this; with a comparison that
    // contradicts itself its behaviour is undefined.
    EXPECT_EQ(sign_of(compare_display_names(row.b, row.a)), -row.expected) << row.b << " vs " << row.a;
  }
}

TEST(CompareDisplayNames, SortsMixedNamesIntoOneTotalOrder) {
  std::vector<std::string> names = {"bob", "Bob", "王五", "#1", "007", "阿明", "Émile", "emile"};
  // No two of the eight names compare equal, so the unstable std::sort has just one valid result.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return compare_display_names(a, b) < 0; });
  const std::vector<std::string> expected = {"#1", "007", "阿明", "王五", "bob", "Bob", "emile", "Émile"};
  EXPECT_EQ(names, expected);
}

// The readings' table is built once per process: a worker preparing it
// while jobs already order names (each test runs in a process of its own,
// so the table starts unbuilt here) changes no order, and every caller
// sees the one table.
TEST(CompareDisplayNames, PreparingOnAWorkerWhileNamesAreOrderedChangesNoOrder) {
  const std::vector<std::string> expected = {"#1", "007", "阿明", "王五", "bob", "Bob", "emile", "Émile"};
  // The threads spin on this flag so that none starts its work before all four exist, which makes
  // the preparing and the sorting overlap.
  std::atomic<bool> go{false};
  // Sized before the threads start and not resized afterwards, so the references the workers hold
  // stay valid and each sorter writes its own element. The joins come before the reads, so no lock
  // is needed.
  std::vector<std::vector<std::string>> sorted(3);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    prepare_display_name_order();
  });
  for (auto& out : sorted) {
    threads.emplace_back([&] {
      std::vector<std::string> names = {"bob", "Bob", "王五", "#1", "007", "阿明", "Émile", "emile"};
      while (!go.load()) std::this_thread::yield();
      std::sort(names.begin(), names.end(),
                [](const std::string& a, const std::string& b) { return compare_display_names(a, b) < 0; });
      out = std::move(names);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  for (const auto& out : sorted) EXPECT_EQ(out, expected);
  prepare_display_name_order();  // built already: returns at once
  EXPECT_EQ(sign_of(compare_display_names("李四", "张三")), -1);
}

TEST(CompareDisplayNames, InvalidBytesStillGiveATotalOrder) {
  // Both decode to U+FFFD; the bytes decide so that distinct names never tie.
  EXPECT_EQ(sign_of(compare_display_names("a\xff", "a\xfe")), 1);
  // Identical invalid bytes are the same name and must compare equal; the byte tie-break separates
  // only names that differ.
  EXPECT_EQ(sign_of(compare_display_names("\xff", "\xff")), 0);
}

// Fills the aggregate by position, so score and gift count must keep this order; the two optional
// fields stay empty.
UserTotal total(const char* id, const char* name, std::int64_t score, std::int64_t gifts) {
  return UserTotal{id, std::nullopt, name, std::nullopt, score, gifts};
}

// u4 leads with 90. The other four have 50: u3 goes next with 3 gifts, then the name puts both
// amys before zoe. u2 and u5 tie on all three and come out in insertion order, still with separate
// ranks 3 and 4.
TEST(RankUserContributions, SortsByScoreGiftsThenNameWithDistinctRanks) {
  InsertionOrderedMap<UserTotal> totals;
  totals.insert_or_assign("u1", total("u1", "zoe", 50, 1));
  totals.insert_or_assign("u2", total("u2", "amy", 50, 1));
  totals.insert_or_assign("u3", total("u3", "max", 50, 3));
  totals.insert_or_assign("u4", total("u4", "kim", 90, 1));
  totals.insert_or_assign("u5", total("u5", "amy", 50, 1));
  const auto ranked = rank_user_contributions(totals);
  std::vector<std::string> ids;
  std::vector<std::int64_t> ranks;
  for (const auto& entry : ranked) {
    ids.push_back(entry.userId);
    ranks.push_back(entry.rank);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"u4", "u3", "u2", "u5", "u1"}));
  EXPECT_EQ(ranks, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(totals.size(), 5u);
}

RuntimeAnchorSnapshot ranked_anchor(const char* id, std::int64_t score, std::int64_t order) {
  RuntimeAnchorSnapshot a;
  a.id = id;
  a.name = std::string("name-") + id;
  a.score = score;
  a.displayOrder = order;
  return a;
}

// b leads with 30. c and d share score 10 and display order 1 and keep their input order, while a,
// with display order 2, comes last although it was given first. The total is 30 + 10 + 10 + 10 =
// 60.
TEST(BuildLeaderboard, EqualScoresFollowDisplayOrderAndTotalSaturates) {
  const std::vector<RuntimeAnchorSnapshot> anchors = {ranked_anchor("a", 10, 2), ranked_anchor("b", 30, 5), ranked_anchor("c", 10, 1),
                                                      ranked_anchor("d", 10, 1)};
  const auto board = build_leaderboard(anchors);
  std::vector<std::string> ids;
  for (const auto& entry : board.entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "d", "a"}));
  EXPECT_EQ(board.entries[3].rank, 4);
  EXPECT_EQ(board.total, 60);

  // INT64_MAX + 5 would be signed overflow, which is undefined in C++; the total has to stop at
  // the maximum instead.
  const auto huge = build_leaderboard({ranked_anchor("x", INT64_MAX, 0), ranked_anchor("y", 5, 1)});
  EXPECT_EQ(huge.total, INT64_MAX);
}

// Display orders 2, 0 and 1 for a, b and c make the expected order b, c, a differ from the input
// order, so a roster that merely copied its input would fail.
RuntimeSnapshot roster_snapshot(GameMode mode) {
  RuntimeSnapshot snapshot;
  snapshot.mode = mode;
  snapshot.anchors = {ranked_anchor("a", 0, 2), ranked_anchor("b", 0, 0), ranked_anchor("c", 0, 1)};
  return snapshot;
}

TEST(BuildRoundRoster, GroupsParticipantsPerMode) {
  {
    auto snapshot = roster_snapshot(GameMode::free);
    const auto roster = build_round_roster(snapshot);
    EXPECT_TRUE(roster.groups.empty());
    EXPECT_EQ(roster.waitingAnchorIds, (std::vector<std::string>{"b", "c", "a"}));
    snapshot.activeAnchorId = "a";
    const auto active = build_round_roster(snapshot);
    ASSERT_EQ(active.groups.size(), 1u);
    EXPECT_EQ(active.groups[0].key, "active");
    EXPECT_EQ(active.groups[0].label, "Current Anchor");
    EXPECT_EQ(active.participatingAnchorIds, (std::vector<std::string>{"a"}));
    EXPECT_EQ(active.waitingAnchorIds, (std::vector<std::string>{"b", "c"}));
  }
  {
    auto snapshot = roster_snapshot(GameMode::pk);
    snapshot.pk = PkModeSnapshot{};
    // ghost matches no anchor, so the defender side ends up empty and gets no group. The attacker
    // ids a, c, a lose the repeat and come out in display order: c (1), then a (2).
    snapshot.pk->defenderIds = {"ghost"};
    snapshot.pk->attackerIds = {"a", "c", "a"};
    const auto roster = build_round_roster(snapshot);
    ASSERT_EQ(roster.groups.size(), 1u);
    EXPECT_EQ(roster.groups[0].key, "attacker");
    EXPECT_EQ(roster.groups[0].anchorIds, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(roster.participatingAnchorIds, (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(roster.waitingAnchorIds, (std::vector<std::string>{"b"}));
  }
  {
    auto snapshot = roster_snapshot(GameMode::sticker);
    // In this mode the isActive flags choose the participants: a and b are flagged, and display
    // order lists them as b, a.
    snapshot.anchors[0].isActive = true;
    snapshot.anchors[1].isActive = true;
    const auto roster = build_round_roster(snapshot);
    ASSERT_EQ(roster.groups.size(), 1u);
    EXPECT_EQ(roster.groups[0].key, "all");
    EXPECT_EQ(roster.participatingAnchorIds, (std::vector<std::string>{"b", "a"}));
  }
  {
    auto snapshot = roster_snapshot(GameMode::multi_pk);
    snapshot.multiPk = MultiPkModeSnapshot{};
    snapshot.multiPk->positions.resize(2);
    // The second position stays as resize made it and must add nobody to the group.
    snapshot.multiPk->positions[0].anchorId = "c";
    const auto roster = build_round_roster(snapshot);
    ASSERT_EQ(roster.groups.size(), 1u);
    EXPECT_EQ(roster.groups[0].key, "multi_pk");
    EXPECT_EQ(roster.groups[0].labelKey, "runtime.roundRoster.currentOnStage");
    EXPECT_EQ(roster.participatingAnchorIds, (std::vector<std::string>{"c"}));
  }
}

struct Liker {
  std::int64_t score = 0;
  std::int64_t updatedAt = 0;
};

// a and b tie on 30, so the earlier update, 7 against 9, puts b first. Zero and negative scores
// stay on the board: zz with 0 goes before ab with -1.
TEST(RankBoard, OrdersByScoreThenEarlierUpdateThenKeyBytes) {
  RankBoard<Liker> board;
  board.put("c", {10, 5});
  board.put("a", {30, 9});
  board.put("b", {30, 7});
  board.put("ab", {-1, 1});
  board.put("zz", {0, 1});
  EXPECT_EQ(board.ordered_keys(), (std::vector<std::string>{"b", "a", "c", "zz", "ab"}));

  // The keys were already listed once, so the board has to notice a write made through the pointer
  // from edit; c goes from 10 to 40 and overtakes b.
  board.edit("c")->score = 40;
  EXPECT_EQ(board.ordered_keys().front(), "c");

  // Score and time are equal, so the key bytes decide; a is a prefix of ab and comes first
  // although it was put second.
  RankBoard<Liker> ties;
  ties.put("ab", {5, 5});
  ties.put("a", {5, 5});
  EXPECT_EQ(ties.ordered_keys(), (std::vector<std::string>{"a", "ab"}));
}

TEST(RankBoard, SingleEntryAndEmptyBoardsListInsertionOrder) {
  RankBoard<Liker> board;
  EXPECT_TRUE(board.ordered_keys().empty());
  board.put("only", {1, 1});
  EXPECT_EQ(board.ordered_keys(), (std::vector<std::string>{"only"}));
  board.erase("only");
  EXPECT_TRUE(board.ordered_keys().empty());
}

}  // namespace
}  // namespace zelto::engine

namespace zelto::engine {
namespace {

// The direct comparison is the reference: a key built in advance must give the same sign for all
// pairs, in both directions and for a name against itself.
TEST(DisplayNameKey, OrdersEveryPairAsCompareDisplayNames) {
  using namespace std::string_literals;
  // The s suffix matters for the name with the NUL: it keeps all three characters, while a plain
  // literal would be cut there and become just "a".
  const std::vector<std::string> names = {
      "abc",   "Abc",    "Zed",   "alpha", "李四", "张三",   "张",      "a",  "1abc",  "_a",    "1a",   "😀",
      "0",     "a1",     "ab",    "10",    "9",    "妈",     "马",      "中", "钟",    "的",    "德",   "abc",
      "same",  "e",      "é",     "É",     "ǅ",    "ǆ",      "绿",      "lü", "a\xff", "a\xfe", "\xff", "",
      "a\0b"s, "a\x01"s, "a\x02", "张a",   "张A",  "Straße", "STRASSE", "ǅa", "ǆA"};
  for (const auto& a : names) {
    const DisplayNameKey ka(a);
    for (const auto& b : names) {
      EXPECT_EQ(sign_of(ka.compare(DisplayNameKey(b))), sign_of(compare_display_names(a, b)))
          << '"' << a << "\" vs \"" << b << '"';
    }
  }
}

// Many small bookings in a random order: the kept ranking must always equal
// ranking everything afresh, through new senders, ties and zero-score
// bookings (a list written elsewhere is rebuilt, not trusted).
TEST(ContributionRanking, StaysEqualToAFreshRankingThroughRandomBookings) {
  // Up to 60 senders share eight names, so the tie-breaks after score and gift count get exercised
  // too.
  const char* const names[] = {"张伟", "Anna", "anna", "王芳", "Émile", "bob", "7even", "李娜"};
  // The fixed seed gives the same sequence in each run, so a reported step can be replayed.
  // Unsigned arithmetic wraps without undefined behaviour, and the shift takes the high bits
  // because the low bits of such a generator repeat quickly.
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  InsertionOrderedMap<UserTotal> totals;
  std::vector<RuntimeUserContribution> ranked;
  ContributionRanking ranking;
  for (int step = 0; step < 3000; ++step) {
    const std::string id = "u" + std::to_string(next(60));
    auto* entry = totals.find(id);
    if (!entry) {
      totals.insert_or_assign(id, UserTotal{id, std::nullopt, names[next(8)], std::nullopt, 0, 0});
      entry = totals.find(id);
    }
    const std::uint32_t score = next(4);  // zero-score bookings are only noted
    // Some bookings change nothing (a repeated closing message), some only
    // a sender's picture.
    const std::uint32_t kind = next(8);
    // Worked out before the booking is applied. Kind 0 changes nothing by itself, but the list may
    // already be stale from an earlier note, or shorter than the map because this sender was just
    // inserted; then it cannot count as current after the note either.
    const bool changes = kind != 0 || !ranking.current(totals, ranked) || totals.size() != ranked.size();
    if (kind != 0) {
      entry->score += score;
      entry->giftCount += 1;
      if (kind == 1) entry->userAvatar = "https://p.example/" + std::to_string(step) + ".png";
    }
    if (score == 0 && next(2) == 0) {
      // A note leaves the list as it is, so current must turn false exactly when something
      // changed. A later update then has to take in everything noted since.
      ranking.note(totals, id, ranked);
      EXPECT_EQ(ranking.current(totals, ranked), !changes) << "step " << step;
      if (ranking.current(totals, ranked)) {
        ASSERT_EQ(ranked, rank_user_contributions(totals)) << "step " << step;
      }
      continue;
    }
    // The update that follows is handed an emptied list and still has to deliver the full ranking.
    if (step == 1500) ranked.clear();  // written elsewhere
    ranking.update(totals, id, ranked);
    ASSERT_EQ(ranked, rank_user_contributions(totals)) << "step " << step;
    EXPECT_TRUE(ranking.current(totals, ranked));
  }
}

}  // namespace
}  // namespace zelto::engine
