/*
 * Pins the fixed shape of the state summary: twelve values whatever the snapshot holds, with null
 * standing in where it supplies none.
 */
#include "uplink/payload.hpp"

#include <gtest/gtest.h>

namespace zelto::uplink {
namespace {

using Json = nlohmann::json;

TEST(UplinkPayload, SummaryTakesTwelveValuesOrNull) {
  const Json snapshot = {{"mode", "pk"},         {"roomId", "r"},
                         {"roundClock", nullptr}, {"free", {{"currentRoundScore", 7}}},
                         {"currentRound", 2},     {"pk", {{"x", 1}}}};
  const Json summary = shape_uplink_state_payload(snapshot);
  EXPECT_EQ(summary.size(), 12u);
  EXPECT_EQ(summary["currentRoundScore"], 7);
  EXPECT_EQ(summary["currentRound"], 2);
  EXPECT_TRUE(summary["roundClockRemainingSeconds"].is_null());
  EXPECT_TRUE(summary["sessionId"].is_null());
  // Neither a null nor an array has keys to look up; both must still give all twelve values, as
  // nulls, and come back from the stripping unchanged.
  for (const Json& odd : {Json(), Json::array({1, 2})}) {
    const Json s = shape_uplink_state_payload(odd);
    EXPECT_EQ(s.size(), 12u);
    for (const auto& [k, v] : s.items()) EXPECT_TRUE(v.is_null()) << k;
    EXPECT_EQ(strip_snapshot_detail_lists(odd), odd);
  }
}

}  // namespace
}  // namespace zelto::uplink
