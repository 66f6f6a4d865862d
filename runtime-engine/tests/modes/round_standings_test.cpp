#include "runtime_engine/round_gift_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "modes/mode_fixtures.hpp"
#include "runtime_engine/modes/free.hpp"
#include "runtime_engine/modes/solo.hpp"
#include "modes/mode_support.hpp"

// The gift list and the sender ranking of a running round are edited per gift
// instead of rebuilt; whatever the traffic (combos that repeat, end, time out,
// single gifts, gifts of the same millisecond or out of time order, gifts
// worth nothing), they must always equal what a full rebuild gives.

namespace zelto::engine {
namespace {

using Json = nlohmann::json;
using namespace mode_testing;

struct Traffic {
  std::uint32_t seed = 7;
  std::uint32_t next(std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  }
};

std::optional<std::vector<RuntimeUserContribution>> top_ranking(const InsertionOrderedMap<UserTotal>& totals) {
  auto ranked = rank_user_contributions(totals);
  if (ranked.size() > mode_support::kUserRankingLimit) ranked.resize(mode_support::kUserRankingLimit);
  return ranked;
}

template <class State>
void expect_rebuilt_equal(const State& state, const RuntimeJobOutput& out, int step) {
  const auto& snap = state.mode_snapshot;
  ASSERT_TRUE(snap.free);
  const auto& listed = [&]() -> const GiftDetailList& {
    if constexpr (std::is_same_v<State, SoloModeState>) return snap.solo->currentRoundGiftDetails;
    return snap.free->currentRoundGiftDetails;
  }();
  const auto rebuilt = mode_support::list_round_gifts(state.pending_gift_details, state.finished_gift_details);
  // Compared in place: copying both lists at each of the 3,000 steps was most
  // of the test's time.
  ASSERT_TRUE(std::equal(listed.begin(), listed.end(), rebuilt.begin(), rebuilt.end()))
      << "step " << step << ": the listed gifts differ from a rebuild (" << listed.size() << " listed, "
      << rebuilt.size() << " rebuilt)";
  // Each final gift is held once: the list shows the final table's own node.
  std::set<const RuntimeGiftDetail*> finals;
  for (const auto& detail : state.finished_gift_details) finals.insert(&detail);
  std::size_t shared = 0;
  for (const auto& detail : listed) shared += finals.count(&detail);
  ASSERT_EQ(shared, state.finished_gift_details.size()) << "step " << step;
  ASSERT_EQ(snap.userRanking, top_ranking(state.round_gifts.userTotals)) << "step " << step;
  bool scored = false;
  for (const auto& event : out.events) scored = scored || event.value("eventType", "") == "GIFT_SCORE_DELTA";
  if (scored) {
    ASSERT_EQ(snap.free->currentRoundContributions, rank_user_contributions(state.round_gifts.userTotals))
        << "step " << step;
  }
}

// `max_gap`: gifts come 0 to `max_gap` - 1 ms apart (1: a burst in which
// every gift between two quiet spells shares one millisecond).
template <class State>
void play_random_round(const char* mode, const Json& config, std::uint32_t max_gap) {
  RuntimeManager manager;
  configure(manager, preset_payload(mode, config));
  ASSERT_TRUE(run_runtime_start_job(manager, kT0).success());
  auto* state = dynamic_cast<const State*>(std::as_const(manager.mode).state());
  ASSERT_NE(state, nullptr);

  Traffic traffic;
  const char* const names[] = {"张伟", "Anna", "anna", "王芳", "Émile", "bob"};
  std::vector<int> repeats(24, 0);
  std::vector<int> groups(24, 0);
  std::int64_t now = kT0;
  for (int step = 0; step < 1500; ++step) {
    const auto roll = traffic.next(100);
    if (roll < 4) {
      // Quiet time: open combos go stale and are closed by the tick.
      now += 20'000;
      auto out = run_runtime_tick_job(manager, now);
      expect_rebuilt_equal(*state, out, step);
      continue;
    }
    now += traffic.next(max_gap);  // 0 ms apart now and then: same-millisecond gifts
    const auto sender = traffic.next(24);
    Json fields = {{"userId", "u" + std::to_string(sender)},
                   {"nickname", names[sender % 6]},
                   {"msgId", "m" + std::to_string(step)},
                   {"unitPrice", traffic.next(8) == 0 ? 0 : 1 + traffic.next(5)},
                   // Now and then a gift stamped earlier than the last ones.
                   {"timestamp", now - (traffic.next(10) == 0 ? 500 : 0)}};
    if (roll < 60) {
      fields["isCombo"] = true;
      fields["groupId"] = "g" + std::to_string(sender) + "-" + std::to_string(groups[sender]);
      fields["repeatCount"] = ++repeats[sender];
      if (traffic.next(5) == 0) {
        fields["repeatEnd"] = true;  // the streak ends: the next one is a new combo
        repeats[sender] = 0;
        ++groups[sender];
      }
    }
    auto out = run_gift_event_job(manager, now, gift(fields));
    expect_rebuilt_equal(*state, out, step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Only the round's start rebuilds the list: every later gift, even in a
  // same-millisecond burst of open combos, is replayed at its place.
  EXPECT_LE(state->gift_list.rebuilds(), 2u);
}

TEST(RoundStandings, FreeRoundListsAndRanksAsAFullRebuild) {
  for (std::uint32_t gap : {3u, 1u}) {
    SCOPED_TRACE(gap);
    play_random_round<FreeModeState>("free", Json{{"free", {{"roundDuration", 36000}}}}, gap);
  }
}

TEST(RoundStandings, SoloRoundListsAndRanksAsAFullRebuild) {
  for (std::uint32_t gap : {3u, 1u}) {
    SCOPED_TRACE(gap);
    play_random_round<SoloModeState>("solo", Json{{"solo", {{"roundDuration", 36000}}}}, gap);
  }
}

}  // namespace
}  // namespace zelto::engine
