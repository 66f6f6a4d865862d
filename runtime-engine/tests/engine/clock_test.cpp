/*
 * Checks the arithmetic that moves a round clock between a countdown in whole seconds and a
 * deadline in milliseconds. Arming turns a countdown into a deadline, projection derives what is
 * left and when it ends, freezing turns a deadline back into a countdown, and rebasing fits both
 * to a given duration. The current time is an argument, kT0 or an offset from it, so no test waits
 * on a real clock.
 */
#include "runtime_engine/clock.hpp"
#include "test_clock.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace zelto::engine {
namespace {

// Ends in 807, so dividing by 1000 leaves a remainder and rounding up gives kMax / 1000 + 1.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
using S = RuntimeRoundStatus;

TEST(RoundClock, RemainingSecondsRoundUpAndNeverGoNegative) {
  // A started second counts as a whole one: 1001 ms ahead reads as 2, and 37200 ms as 38. A
  // deadline that is due or past reads as 0.
  const struct {
    std::int64_t ahead;
    std::int64_t seconds;
  } rows[] = {{1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {37200, 38}, {0, 0}, {-1, 0}, {-50000, 0}};
  for (const auto& row : rows) {
    EXPECT_EQ(remaining_seconds(kT0 + row.ahead, kT0), row.seconds) << row.ahead << " ms ahead";
  }
  // Extreme stored deadlines saturate instead of overflowing.
  EXPECT_EQ(remaining_seconds(kMax, -kT0), kMax / 1000 + 1);
  // Subtracting kT0 from the lowest value would overflow, yet the deadline must still read as long
  // past.
  EXPECT_EQ(remaining_seconds(std::numeric_limits<std::int64_t>::min(), kT0), 0);
}

TEST(RoundClock, ArmingSaturatesHugeCountdownsAndTreatsNegativeAsZero) {
  EXPECT_EQ(arm_deadline(30, kT0), kT0 + 30000);
  EXPECT_EQ(arm_deadline(-5, kT0), kT0);
  // No countdown gives no deadline, unlike a countdown of zero, which gives a deadline of now.
  EXPECT_EQ(arm_deadline(std::nullopt, kT0), std::nullopt);
  // Converting kMax seconds to milliseconds would overflow, so the deadline is pinned to kMax.
  EXPECT_EQ(arm_deadline(kMax, kT0), kMax);
}

TEST(RoundClock, ProjectionFollowsStatusDeadlineAndCountdown) {
  const struct {
    std::optional<S> status;
    std::optional<std::int64_t> countdown;
    std::optional<std::int64_t> deadline;
    // With a deadline, this comes from the time left, rounded up: 41500 ms gives 42 although 60 is
    // stored. Otherwise it is the stored countdown, with negatives raised to 0.
    std::optional<std::int64_t> remaining;
    std::optional<std::int64_t> endsAt;
  } rows[] = {
      {S::running, 60, kT0 + 41500, 42, kT0 + 41500},  // the deadline wins over the stored countdown
      {S::running, 60, std::nullopt, 60, kT0 + 60000},  // held clock: ends a countdown from now
      {S::running, -3, std::nullopt, 0, kT0},
      {S::running, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {S::paused, 38, std::nullopt, 38, std::nullopt},
      {S::paused, 38, kT0 + 5000, 38, std::nullopt},  // only a running round shows a deadline
      {S::ended, 0, std::nullopt, 0, std::nullopt},
      {S::idle, -4, std::nullopt, 0, std::nullopt},
      {std::nullopt, 180, std::nullopt, 180, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto clock = project_round_clock(row.status, row.countdown, row.deadline, kT0);
    EXPECT_EQ(clock.remainingSeconds, row.remaining);
    EXPECT_EQ(clock.endsAt, row.endsAt);
    EXPECT_EQ(clock.syncedAt, kT0);
  }
}

TEST(RoundClock, FreezeStoresTheRemainingSecondsOfARunningDeadline) {
  std::optional<std::int64_t> countdown = 60;
  std::optional<std::int64_t> deadline = kT0 + 37200;
  freeze_round_clock(countdown, deadline, kT0);
  // 37200 ms left is stored as 38 s, rounded up, so a freeze can add part of a second but takes
  // none away.
  EXPECT_EQ(countdown, 38);
  EXPECT_EQ(deadline, std::nullopt);
  freeze_round_clock(countdown, deadline, kT0 + 99999);  // no deadline: nothing moves
  EXPECT_EQ(countdown, 38);
}

TEST(RoundClock, RebaseTable) {
  const struct {
    const char* name;
    // Members in order: stored countdown, deadline, new duration, enabled, whether progress is
    // kept, status. Kept progress is held between 0 and the duration: 40 s left under a duration
    // of 30 becomes 30, and -7 becomes 0.
    RoundClockState state;
    RebasedRoundClock expected;
  } rows[] = {
      {"running, 40 s left, shorter duration", {std::nullopt, kT0 + 40000, 30, true, true, S::running},
       {30, kT0 + 30000}},
      {"running, 40 s left, longer duration keeps the deadline", {std::nullopt, kT0 + 40000, 60, true, true, S::running},
       {40, kT0 + 40000}},
      {"running without a deadline keeps none", {25, std::nullopt, 60, true, true, S::running}, {25, std::nullopt}},
      {"running, nothing stored", {std::nullopt, std::nullopt, 60, true, true, S::running}, {60, std::nullopt}},
      {"running, negative stored", {-7, std::nullopt, 60, true, true, S::running}, {0, std::nullopt}},
      {"running without progress restarts", {10, kT0 + 10000, 90, true, false, S::running}, {90, kT0 + 90000}},
      {"paused keeps progress clamped", {75, std::nullopt, 60, true, true, S::paused}, {60, std::nullopt}},
      {"paused with nothing stored", {std::nullopt, std::nullopt, 60, true, true, S::paused}, {60, std::nullopt}},
      {"paused with a negative stored value", {-3, std::nullopt, 60, true, true, S::paused}, {0, std::nullopt}},
      {"paused without progress", {12, std::nullopt, 60, true, false, S::paused}, {60, std::nullopt}},
      {"ended", {12, kT0 + 5000, 60, true, true, S::ended}, {0, std::nullopt}},
      {"idle", {12, std::nullopt, 60, true, true, S::idle}, {60, std::nullopt}},
      {"no status", {12, std::nullopt, 60, true, true, std::nullopt}, {60, std::nullopt}},
      {"disabled", {12, kT0 + 5000, 60, false, true, S::running}, {std::nullopt, std::nullopt}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rebase_round_clock(row.state, kT0), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace zelto::engine
