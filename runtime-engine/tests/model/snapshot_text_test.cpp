#include "runtime_engine/model/snapshot_text.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/snapshot_writing.hpp"
#include "snapshot_fixtures.hpp"

namespace zelto::engine {
namespace {

using nlohmann::json;
using testing::base_snapshot;
using testing::snapshot_contribution;
using testing::snapshot_gift;
using Rng = std::mt19937;

// The text the shell would send for a whole write of the snapshot.
std::string whole_text(const RuntimeSnapshot& snapshot) {
  auto written = write_runtime_snapshot(snapshot);
  EXPECT_TRUE(written.ok());
  return written->dump(-1, ' ', false, json::error_handler_t::replace);
}

// Names that exercise the serialiser's escaping: plain, non-ASCII, quotes
// and control characters, and bytes that are not UTF-8.
std::string viewer_name(std::uint32_t n) {
  static const char* names[] = {"Ann", "观众", "say \"hi\"\\", "tab\there", "bad \xff\xfe bytes"};
  return names[n % 5] + std::to_string(n % 7);
}

RuntimeGiftDetail gift(std::uint32_t n) {
  RuntimeGiftDetail g = snapshot_gift("m" + std::to_string(n), n % 97, n % 2 == 0);
  g.userName = viewer_name(n);
  return g;
}

RuntimeUserContribution contribution(std::uint32_t n) {
  auto c = snapshot_contribution(n % 50, "u" + std::to_string(n), n % 1000);
  c.userName = viewer_name(n);
  return c;
}

template <class T>
std::vector<T> several(std::uint32_t n, T (*make)(std::uint32_t)) {
  std::vector<T> items;
  for (std::uint32_t i = 0; i < n % 4; ++i) items.push_back(make(n + i));
  return items;
}

FreeRoundRecord free_record(std::uint32_t n) {
  FreeRoundRecord r;
  r.id = "r" + std::to_string(n);
  r.roundNumber = n % 9;
  r.anchorName = viewer_name(n);
  if (n % 3 == 0) r.progressAtEnd = n % 2 ? 0.25 : std::numeric_limits<double>::quiet_NaN();
  r.contributions = several(n, contribution);
  const auto gifts = several(n, gift);
  r.giftDetails.assign(gifts.begin(), gifts.end());
  return r;
}

RuntimePkRoundRecord pk_record(std::uint32_t n) {
  RuntimePkRoundRecord r;
  r.id = "pk" + std::to_string(n);
  r.winner = n % 2 ? "defender" : "attacker";
  r.defenderGiftDetails = several(n, gift);
  r.contributions = several(n + 1, contribution);
  return r;
}

RuntimeMultiPkGiftDetail multi_pk_gift(std::uint32_t n) {
  RuntimeMultiPkGiftDetail g;
  g.detail = gift(n);
  g.bindType = "position";
  if (n % 2) g.position = n % 4;
  return g;
}

RuntimeMultiPkRoundRecord multi_pk_record(std::uint32_t n) {
  RuntimeMultiPkRoundRecord r;
  r.id = "mpk" + std::to_string(n);
  r.unassignedGiftDetails = several(n, multi_pk_gift);
  r.contributions = several(n, contribution);
  return r;
}

StickerGiftDetail sticker_gift(std::uint32_t n) {
  StickerGiftDetail g;
  g.detail = gift(n);
  g.bindType = "auto";
  g.sourceType = "anchor_exclusive";
  if (n % 2) g.anchorName = viewer_name(n);
  return g;
}

StickerAnchorRank sticker_rank(std::uint32_t n) {
  StickerAnchorRank r;
  r.id = "a" + std::to_string(n);
  r.name = viewer_name(n);
  r.score = n % 300;
  return r;
}

StickerUserContribution sticker_contribution(std::uint32_t n) {
  StickerUserContribution c;
  c.userId = "u" + std::to_string(n);
  c.userName = viewer_name(n);
  c.score = n % 500;
  c.anchors = {{"a1", "One", std::nullopt, static_cast<std::int64_t>(n % 11)}};
  return c;
}

StickerRoundRecord sticker_record(std::uint32_t n) {
  StickerRoundRecord r;
  r.id = "s" + std::to_string(n);
  r.giftDetails = several(n, sticker_gift);
  r.userContributions = several(n, sticker_contribution);
  return r;
}

// One field of an entry changed where it stands (a combo that grows).
void grow(RuntimeGiftDetail& gift) { ++gift.quantity; }
void grow(RuntimeUserContribution& contribution) { ++contribution.score; }
template <class T>
void grow(T& item) {
  item = T{};
}

// An entry changed where it stands through each way a list hands out a
// writable element. A node list shares its elements with the cache, so an
// access that wrote a shared element instead of a copy of its own would go
// unnoticed by the cache and show here as stale bytes.
template <class List>
void edit_in_place(List& list, Rng& rng) {
  if (list.empty()) return;
  const auto at = static_cast<std::ptrdiff_t>(rng() % list.size());
  switch (rng() % 6) {
    case 0:
      grow(list[static_cast<std::size_t>(at)]);
      break;
    case 1:
      grow(list.front());
      break;
    case 2:
      grow(list.back());
      break;
    case 3:
      grow(*(list.begin() + at));
      break;
    case 4:
      grow(list.begin()[at]);
      break;
    default:
      // Reordered through the iterators, as a sort does.
      std::reverse(list.begin() + at, list.end());
      break;
  }
}

// One random edit of the kinds a job makes: a new entry in front (newest
// first) or at the back, one entry edited (a growing combo), one removed or
// moved (a finished combo, a re-ranked user), one taken to the front as it
// was or grown (a combo's repeat), a burst, one changed where it stands, or
// the list emptied.
template <class List, class T>
void edit_list(List& list, Rng& rng, T (*make)(std::uint32_t)) {
  const auto pick = [&] { return static_cast<std::ptrdiff_t>(rng() % list.size()); };
  switch (rng() % 9) {
    case 0:
      list.insert(list.begin(), make(rng()));
      break;
    case 1:
      list.push_back(make(rng()));
      break;
    case 2:
      if (!list.empty()) list[static_cast<std::size_t>(pick())] = make(rng());
      break;
    case 3:
      if (!list.empty()) list.erase(list.begin() + pick());
      break;
    case 4:
      if (list.size() > 1) std::swap(list[static_cast<std::size_t>(pick())], list[static_cast<std::size_t>(pick())]);
      break;
    case 5:
      for (int i = 0; i < 25; ++i) list.insert(list.begin() + (list.empty() ? 0 : pick()), make(rng()));
      break;
    case 6:
      if (!list.empty()) {
        const auto at = pick();
        auto moved = list[static_cast<std::size_t>(at)];
        list.erase(list.begin() + at);
        list.insert(list.begin(), rng() % 2 ? std::move(moved) : make(rng()));
      }
      break;
    case 7:
      edit_in_place(list, rng);
      break;
    default:
      if (rng() % 4 == 0) list.clear();
      break;
  }
}

template <class List, class T>
std::function<void(RuntimeSnapshot&, Rng&)> editing(List& (*select)(RuntimeSnapshot&), T (*make)(std::uint32_t)) {
  return [select, make](RuntimeSnapshot& snapshot, Rng& rng) { edit_list(select(snapshot), rng, make); };
}

template <class List, class T>
void fill(List& list, T (*make)(std::uint32_t), std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) list.push_back(make(i * 7919));
}

struct ModeCase {
  const char* name;
  RuntimeSnapshot start;
  std::vector<std::function<void(RuntimeSnapshot&, Rng&)>> edits;
};

std::vector<ModeCase> mode_cases() {
  std::vector<ModeCase> cases;
  {
    auto s = base_snapshot(GameMode::free);
    s.free.emplace();
    fill(s.free->currentRoundGiftDetails, gift, 40);
    fill(s.free->currentRoundContributions, contribution, 30);
    fill(s.free->roundRecords, free_record, 20);
    s.userRanking.emplace();
    fill(*s.userRanking, contribution, 20);
    cases.push_back(
        {"free",
         s,
         {editing(+[](RuntimeSnapshot& s) -> GiftDetailList& { return s.free->currentRoundGiftDetails; }, gift),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.free->currentRoundContributions; }, contribution),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.free->roundRecords; }, free_record),
          editing(+[](RuntimeSnapshot& s) -> auto& { return *s.userRanking; }, contribution)}});
  }
  {
    // A long round: the gift list spans several chunks of its node list, so
    // the ends that did not change are known again by their chunks.
    auto s = base_snapshot(GameMode::free);
    s.free.emplace();
    fill(s.free->currentRoundGiftDetails, gift, 1500);
    const auto gifts = +[](RuntimeSnapshot& s) -> GiftDetailList& { return s.free->currentRoundGiftDetails; };
    cases.push_back({"free, long",
                     s,
                     {editing(gifts, gift), editing(gifts, gift), [gifts](RuntimeSnapshot& s, Rng&) {
                        if (gifts(s).size() < 600) fill(gifts(s), gift, 1000);
                      }}});
  }
  {
    auto s = base_snapshot(GameMode::solo);
    s.solo.emplace();
    fill(s.solo->currentRoundGiftDetails, gift, 40);
    cases.push_back(
        {"solo", s, {editing(+[](RuntimeSnapshot& s) -> auto& { return s.solo->currentRoundGiftDetails; }, gift)}});
  }
  {
    auto s = base_snapshot(GameMode::pk);
    s.pk.emplace();
    fill(s.pk->defenderGiftDetails, gift, 30);
    fill(s.pk->attackerGiftDetails, gift, 30);
    fill(s.pk->currentUnassignedGiftDetails, gift, 20);
    fill(s.pk->defenderTopSupporters, contribution, 20);
    fill(s.pk->roundRecords, pk_record, 20);
    s.pk->revive.emplace();
    s.pk->revive->giftDetails.emplace();
    fill(*s.pk->revive->giftDetails, gift, 20);
    s.pk->revive->userContributions.emplace();
    fill(*s.pk->revive->userContributions, contribution, 20);
    cases.push_back({"pk",
                     s,
                     {editing(+[](RuntimeSnapshot& s) -> auto& { return s.pk->defenderGiftDetails; }, gift),
                      editing(+[](RuntimeSnapshot& s) -> auto& { return s.pk->attackerGiftDetails; }, gift),
                      editing(+[](RuntimeSnapshot& s) -> auto& { return s.pk->currentUnassignedGiftDetails; }, gift),
                      editing(+[](RuntimeSnapshot& s) -> auto& { return s.pk->defenderTopSupporters; }, contribution),
                      editing(+[](RuntimeSnapshot& s) -> auto& { return s.pk->roundRecords; }, pk_record),
                      editing(+[](RuntimeSnapshot& s) -> auto& { return *s.pk->revive->giftDetails; }, gift),
                      editing(+[](RuntimeSnapshot& s) -> auto& { return *s.pk->revive->userContributions; },
                              contribution)}});
  }
  {
    auto s = base_snapshot(GameMode::multi_pk);
    s.multiPk.emplace();
    s.multiPk->positions.resize(3);
    for (auto& position : s.multiPk->positions) fill(position.giftDetails, multi_pk_gift, 20);
    fill(s.multiPk->currentUserContributions, contribution, 30);
    fill(s.multiPk->currentUnassignedGiftDetails, multi_pk_gift, 20);
    fill(s.multiPk->roundRecords, multi_pk_record, 20);
    cases.push_back(
        {"multiPk",
         s,
         {editing(+[](RuntimeSnapshot& s) -> auto& { return s.multiPk->positions[0].giftDetails; }, multi_pk_gift),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.multiPk->positions[2].giftDetails; }, multi_pk_gift),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.multiPk->currentUserContributions; }, contribution),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.multiPk->currentUnassignedGiftDetails; },
                  multi_pk_gift),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.multiPk->roundRecords; }, multi_pk_record)}});
  }
  {
    auto s = base_snapshot(GameMode::sticker);
    s.sticker.emplace();
    fill(s.sticker->currentGiftDetails, sticker_gift, 30);
    fill(s.sticker->currentRoundGiftDetails, sticker_gift, 30);
    fill(s.sticker->currentAnchorLeaderboard, sticker_rank, 20);
    fill(s.sticker->currentUserContributions, sticker_contribution, 20);
    fill(s.sticker->currentRoundUserContributions, sticker_contribution, 20);
    fill(s.sticker->roundRecords, sticker_record, 20);
    cases.push_back(
        {"sticker",
         s,
         {editing(+[](RuntimeSnapshot& s) -> auto& { return s.sticker->currentGiftDetails; }, sticker_gift),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.sticker->currentRoundGiftDetails; }, sticker_gift),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.sticker->currentAnchorLeaderboard; }, sticker_rank),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.sticker->currentUserContributions; },
                  sticker_contribution),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.sticker->currentRoundUserContributions; },
                  sticker_contribution),
          editing(+[](RuntimeSnapshot& s) -> auto& { return s.sticker->roundRecords; }, sticker_record)}});
  }
  return cases;
}

TEST(SnapshotTextCacheTest, WritesTheBytesOfAWholeWriteAfterRandomEditsOfEveryModePart) {
  for (auto& mode : mode_cases()) {
    SCOPED_TRACE(mode.name);
    Rng rng(20260101);
    SnapshotTextCache cache;
    RuntimeSnapshot& snapshot = mode.start;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      // Several edits between two writes, as a burst of jobs between states.
      for (std::uint32_t n = rng() % 3; n > 0; --n) mode.edits[rng() % mode.edits.size()](snapshot, rng);
      if (rng() % 10 == 0) snapshot.totalDiamonds += 1;
      auto text = cache.write(snapshot);
      ASSERT_TRUE(text.ok());
      const std::string whole = whole_text(snapshot);
      if (*text != whole) {
        std::size_t at = 0;
        while (at < text->size() && at < whole.size() && (*text)[at] == whole[at]) ++at;
        FAIL() << "first difference at byte " << at << ": cached \"" << text->substr(at > 200 ? at - 200 : 0, 400)
               << "\" whole \"" << whole.substr(at > 200 ? at - 200 : 0, 400) << "\"";
      }
    }
  }
}

// The row of a write, finished.
JsonPieces row_of(SnapshotTextCache& cache, const RuntimeSnapshot& snapshot) {
  JsonPieces row;
  EXPECT_TRUE(cache.append(row, snapshot).ok());
  row.finish();
  return row;
}

// Entry blocks of `after` that `before` does not hold.
std::size_t new_entry_blocks(const JsonPieces& before, const JsonPieces& after) {
  std::size_t count = 0;
  for (const auto& block : after.blocks()) {
    if (!block->entry_block()) continue;
    count += std::find(before.blocks().begin(), before.blocks().end(), block) == before.blocks().end();
  }
  return count;
}

// Every piece of an entry block is one entry of its list, parsed on its own.
void expect_entries(const JsonPieces& row) {
  for (const auto& block : row.blocks()) {
    if (!block->entry_block()) continue;
    for (std::size_t i = 0; i < block->piece_count(); ++i) {
      std::string_view text = block->piece(i).text;
      if (!text.empty() && text.back() == ',') text.remove_suffix(1);
      ASSERT_TRUE(json::accept(text) && text.front() == '{') << text;
    }
  }
}

TEST(SnapshotTextCacheTest, ALongListKeepsTheBlocksOfTheEntriesThatStay) {
  auto s = base_snapshot(GameMode::free);
  s.free.emplace();
  fill(s.free->currentRoundGiftDetails, gift, 1500);
  fill(s.free->currentRoundContributions, contribution, 700);
  SnapshotTextCache cache;
  JsonPieces before = row_of(cache, s);
  ASSERT_EQ(before.joined(), whole_text(s));
  const struct {
    const char* name;
    std::function<void(RuntimeSnapshot&)> edit;
    std::size_t new_blocks;  // at most
  } edits[] = {
      {"unchanged", [](RuntimeSnapshot&) {}, 0},
      {"a gift at the back", [](RuntimeSnapshot& s) { s.free->currentRoundGiftDetails.push_back(gift(9001)); }, 2},
      {"a gift in front", [](RuntimeSnapshot& s) {
         auto& list = s.free->currentRoundGiftDetails;
         list.insert(list.begin(), gift(9002));
       }, 1},
      {"a combo grows in the middle", [](RuntimeSnapshot& s) { ++s.free->currentRoundGiftDetails[700].quantity; }, 1},
      {"a viewer moves to the front", [](RuntimeSnapshot& s) {
         auto& list = s.free->currentRoundContributions;
         auto moved = list[500];
         ++moved.score;
         list.erase(list.begin() + 500);
         list.insert(list.begin(), moved);
       }, 2},
      {"the last gift goes", [](RuntimeSnapshot& s) { s.free->currentRoundGiftDetails.pop_back(); }, 2},
      {"neighbouring combos and one far back move to the front", [](RuntimeSnapshot& s) {
         auto& list = s.free->currentRoundGiftDetails;
         for (const std::size_t at : {1200, 701, 700}) {
           RuntimeGiftDetail moved = list[at];
           ++moved.quantity;
           list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
           list.insert(list.begin(), std::move(moved));
         }
       }, 5},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    edit.edit(s);
    JsonPieces after = row_of(cache, s);
    ASSERT_EQ(after.joined(), whole_text(s));
    expect_entries(after);
    EXPECT_LE(new_entry_blocks(before, after), edit.new_blocks);
    before = std::move(after);
  }

  // Random edits of both lists keep the bytes, and the lists in blocks of
  // a fair size.
  Rng rng(20260102);
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE(step);
    for (std::uint32_t n = rng() % 3 + 1; n > 0; --n) {
      if (rng() % 2) edit_list(s.free->currentRoundGiftDetails, rng, gift);
      else edit_list(s.free->currentRoundContributions, rng, contribution);
    }
    if (s.free->currentRoundGiftDetails.size() < 500) fill(s.free->currentRoundGiftDetails, gift, 1000);
    JsonPieces after = row_of(cache, s);
    ASSERT_EQ(after.joined(), whole_text(s));
    expect_entries(after);
    std::size_t blocks = 0;
    for (const auto& block : after.blocks()) blocks += block->entry_block();
    const std::size_t entries = s.free->currentRoundGiftDetails.size() + s.free->currentRoundContributions.size();
    EXPECT_LE(blocks, entries / 32 + 8) << entries << " entries";
  }
}

// A sender who passes others moves every one of them down a rank: their
// kept texts with the new rank in place read exactly as written anew,
// whatever the names hold (one that reads like a rank among them), and in
// blocks held packed too.
TEST(SnapshotTextCacheTest, RanksShiftedByASenderPassingOthersKeepTheBytesOfAWholeWrite) {
  auto s = base_snapshot(GameMode::free);
  s.free.emplace();
  auto& list = s.free->currentRoundContributions;
  for (std::uint32_t n = 0; n < 700; ++n) {
    RuntimeUserContribution c = contribution(n);
    if (n % 9 == 0) c.userName = "x\",\"rank\":9,\"" + std::to_string(n);
    c.score = 100000 - n;
    list.push_back(std::move(c));
  }
  const auto rerank = [](std::vector<RuntimeUserContribution>& ranked) {
    for (std::size_t i = 0; i < ranked.size(); ++i) ranked[i].rank = static_cast<std::int64_t>(i) + 1;
  };
  rerank(list);
  SnapshotTextCache cache;
  const struct {
    const char* name;
    std::function<void(std::vector<RuntimeUserContribution>&)> edit;
  } edits[] = {
      {"a sender far back moves to the front",
       [](auto& l) {
         auto moved = l[500];
         moved.score = 200000;
         l.erase(l.begin() + 500);
         l.insert(l.begin(), moved);
       }},
      {"a new sender in the middle", [](auto& l) { l.insert(l.begin() + 300, contribution(5000)); }},
      {"two senders pass each other", [](auto& l) { std::swap(l[10], l[11]); }},
      {"a rank of many digits", [](auto& l) { l[0].rank = 0; }},
      {"the last sender leaves", [](auto& l) { l.pop_back(); }},
  };
  // Written often enough first that the list's blocks are held packed.
  for (int k = 0; k < 20; ++k) ASSERT_EQ(cache.write(s).value(), whole_text(s));
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.name);
    edit.edit(list);
    rerank(list);
    if (std::string(edit.name) == "a rank of many digits") list[0].rank = 12345678901234;
    JsonPieces row = row_of(cache, s);
    ASSERT_EQ(row.joined(), whole_text(s));
    expect_entries(row);
  }
  // Random moves to the front, ranks written again each time.
  Rng rng(20261217);
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE(step);
    const std::size_t from = rng() % list.size();
    auto moved = list[from];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(rng() % (from + 1)), moved);
    rerank(list);
    ASSERT_EQ(row_of(cache, s).joined(), whole_text(s));
  }
}

// Elements known by address keep the longest run still in order, whatever
// left between them: a burst of neighbours leaving must not cost the text of
// every element after them.
TEST(SnapshotTextCacheTest, MatchesTheLongestRunOfElementsStillInOrder) {
  constexpr std::size_t no = detail::kNotKept;
  const struct {
    const char* name;
    std::vector<int> before, after;  // element names; a new one is not among `before`
    std::vector<std::size_t> kept;   // of each element after, its index before
  } cases[] = {
      {"unchanged", {1, 2, 3}, {1, 2, 3}, {0, 1, 2}},
      {"new ones in front", {1, 2, 3}, {8, 9, 1, 2, 3}, {no, no, 0, 1, 2}},
      {"neighbours left", {1, 2, 3, 4, 5, 6}, {1, 5, 6}, {0, 4, 5}},
      {"neighbours moved to the front", {1, 2, 3, 4, 5, 6}, {2, 3, 1, 4, 5, 6}, {1, 2, no, 3, 4, 5}},
      {"one moved back", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 1}, {1, 2, 3, 4, no}},
      {"the last moved to the front", {1, 2, 3, 4}, {4, 1, 2, 3}, {no, 0, 1, 2}},
      {"all new", {1, 2}, {7, 8}, {no, no}},
      {"from nothing", {}, {7}, {no}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> names(16);  // the elements' addresses
    const auto at = [&](int n) -> const void* { return &names[static_cast<std::size_t>(n)]; };
    const auto kept = detail::kept_in_order(
        0, c.before.size(), [&](std::size_t i) { return at(c.before[i]); }, 0, c.after.size(),
        [&](std::size_t j) { return at(c.after[j]); });
    EXPECT_EQ(kept, c.kept);
  }
}

// A node list's chunks that are still held keep all of their elements
// without being matched entry by entry: what that keeps is what matching
// every entry keeps, for edits in front, far back, in several places.
TEST(SnapshotTextCacheTest, MatchesAChunkedListChunkByChunkBetweenItsEdits) {
  using List = IndirectDeque<int, 4>;  // many small chunks
  const struct {
    const char* name;
    std::function<void(List&)> edit;
  } cases[] = {
      {"unchanged", [](List&) {}},
      {"new ones in front", [](List& l) { for (int n = 0; n < 3; ++n) l.push_front(100 + n); }},
      {"one far back goes", [](List& l) { l.erase(l.begin() + 30); }},
      {"one far back moves to the front", [](List& l) {
         const int moved = l[31];
         l.erase(l.begin() + 31);
         l.push_front(moved);
       }},
      {"in front, in the middle and far back", [](List& l) {
         l.push_front(200);
         l.insert(l.begin() + 17, 201);
         l.erase(l.begin() + 33, l.begin() + 35);
       }},
      {"the last goes", [](List& l) { l.pop_back(); }},
      {"all new", [](List& l) {
         l.clear();
         for (int n = 0; n < 6; ++n) l.push_back(300 + n);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    List list;
    for (int n = 0; n < 40; ++n) list.push_back(n);
    // What a slot keeps of the list: its chunks and nodes, held.
    const auto chunks = detail::chunk_shares(list);
    const auto sizes = detail::chunk_sizes_of(list);
    std::vector<std::shared_ptr<const int>> nodes;
    for (std::size_t i = 0; i < list.size(); ++i) nodes.push_back(list.node(i));
    c.edit(list);
    const auto old_id = [&](std::size_t i) -> const void* { return nodes[i].get(); };
    const auto new_id = [&](std::size_t j) -> const void* { return &std::as_const(list)[j]; };
    const auto by_entry = detail::kept_in_order(0, nodes.size(), old_id, 0, list.size(), new_id);
    const auto by_chunk =
        detail::kept_in_order_by_chunks(chunks, sizes, 0, nodes.size(), old_id, list, 0, list.size(), new_id);
    EXPECT_EQ(by_chunk, by_entry);
  }
}

TEST(SnapshotTextCacheTest, BlocksKeptThroughManyWritesAreHeldPackedWithTheSameText) {
  auto s = base_snapshot(GameMode::free);
  s.free.emplace();
  fill(s.free->currentRoundGiftDetails, gift, 1500);
  SnapshotTextCache cache;
  const JsonPieces first = row_of(cache, s);
  const auto entry_blocks = [](const JsonPieces& row) {
    std::vector<JsonBlockPtr> blocks;
    for (const auto& block : row.blocks())
      if (block->entry_block()) blocks.push_back(block);
    return blocks;
  };
  const auto first_blocks = entry_blocks(first);
  for (const auto& block : first_blocks) EXPECT_FALSE(block->is_packed());
  JsonPieces row;
  for (std::uint32_t write = 1; write < detail::kPackBlockAfterWrites; ++write) row = row_of(cache, s);
  const auto packed = entry_blocks(row);
  ASSERT_EQ(packed.size(), first_blocks.size());
  std::size_t packed_count = 0;
  for (std::size_t b = 0; b < packed.size(); ++b) {
    EXPECT_EQ(packed[b]->id(), first_blocks[b]->id());
    if (!packed[b]->is_packed()) {
      EXPECT_LT(packed[b]->size(), detail::kPackBlockFromBytes);
      continue;
    }
    ++packed_count;
    EXPECT_FALSE(packed[b]->text_held());
  }
  EXPECT_GE(packed_count, 4u);
  EXPECT_EQ(row.joined(), whole_text(s));

  // A gift in front: the packed blocks behind it stay as they are, unread.
  auto& list = s.free->currentRoundGiftDetails;
  list.insert(list.begin(), gift(9002));
  JsonPieces after = row_of(cache, s);
  ASSERT_EQ(after.joined(), whole_text(s));
  std::size_t kept = 0;
  for (const auto& block : entry_blocks(after)) {
    if (std::find(packed.begin(), packed.end(), block) == packed.end()) continue;
    ++kept;
    if (block->is_packed()) {
      EXPECT_FALSE(block->text_held());
    }
  }
  EXPECT_GE(kept, packed.size() - 1);

  // Blocks a reader unpacked are packed again at the next write.
  expect_entries(after);
  const JsonPieces next = row_of(cache, s);
  ASSERT_EQ(next.joined(), whole_text(s));
  for (const auto& block : entry_blocks(next))
    if (block->is_packed()) {
      EXPECT_FALSE(block->text_held());
    }
}

TEST(SnapshotTextCacheTest, WritesACopyOfTheSnapshotAndKeepsNoListTheSnapshotDropped) {
  auto s = base_snapshot(GameMode::free);
  s.free.emplace();
  fill(s.free->currentRoundGiftDetails, gift, 100);
  fill(s.free->roundRecords, free_record, 20);
  SnapshotTextCache cache;
  ASSERT_EQ(*cache.write(s), whole_text(s));
  EXPECT_GT(cache.kept_text_bytes(), 0u);

  // Another snapshot object with other lists: nothing kept is taken for it.
  RuntimeSnapshot copy = s;
  copy.free->currentRoundGiftDetails[50].quantity = 12345;
  copy.free->roundRecords.front().score = 77;
  EXPECT_EQ(*cache.write(copy), whole_text(copy));
  EXPECT_EQ(*cache.write(s), whole_text(s));

  // A new round empties the lists: their kept text goes with them.
  s.free->currentRoundGiftDetails.clear();
  s.free->roundRecords.clear();
  EXPECT_EQ(*cache.write(s), whole_text(s));
  EXPECT_EQ(cache.kept_text_bytes(), 0u);
}

}  // namespace
}  // namespace zelto::engine
