#pragma once
// Shared fixtures of the engine tests: configure payloads and gifts.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/scenario_harness.hpp"
#include "engine/test_mode.hpp"
#include "runtime_engine/manager.hpp"
#include "test_clock.hpp"

namespace zelto::engine::testing {

using engine::kT0;

/// A configure payload of a free preset with two anchors and a 60 s round,
/// session "s1" in room "room-1"; `overrides` replaces top-level members.
inline nlohmann::json configure_payload(nlohmann::json overrides = nlohmann::json::object()) {
  nlohmann::json payload = nlohmann::json::parse(R"({
    "roomId": "7000", "roomTiktokId": "room-1", "sessionId": "s1", "sessionStatus": "running",
    "currentRound": 1,
    "preset": {"id": "p1", "name": "Friday", "mode": "free", "widgetToken": "wt",
               "anchors": [{"id": "a1", "name": "Anna", "avatar": "anna.png"}, {"id": "a2", "name": "Bea"}],
               "config": {"roundDuration": 60}}})");
  for (auto& [key, value] : overrides.items()) payload[key] = value;
  return payload;
}

/// A live gift from JSON fields over a sender u1 giving gift 5655 worth 10.
inline LiveGiftEvent live_gift(const nlohmann::json& fields) {
  nlohmann::json base = {{"userId", "u1"}, {"nickname", "Uma"}, {"giftId", "5655"}, {"giftName", "Rose"},
                         {"unitPrice", 10}, {"quantity", 1}};
  for (auto& [key, value] : fields.items()) base[key] = value;
  auto gift = read_live_gift_event(base);
  EXPECT_TRUE(gift.ok());
  return gift.ok() ? *gift : LiveGiftEvent{};
}

/// A combo message of u1's group g1.
inline LiveGiftEvent combo_gift(const char* msgId, int repeatCount, int sendType) {
  return live_gift({{"msgId", msgId}, {"isCombo", true}, {"groupId", "g1"}, {"repeatCount", repeatCount},
                    {"sendType", sendType}});
}

/// A manager with the test mode standing in for free, configured at kT0.
inline void configure(RuntimeManager& manager, nlohmann::json payload = configure_payload()) {
  auto out = run_runtime_configure_job(manager, kT0, payload);
  ASSERT_TRUE(out.success()) << out.error.value_or("");
}

inline std::vector<std::string> event_types(const RuntimeJobOutput& output) {
  std::vector<std::string> types;
  for (const auto& event : output.events) types.push_back(event.value("eventType", ""));
  return types;
}

}  // namespace zelto::engine::testing
