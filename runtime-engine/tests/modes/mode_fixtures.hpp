#pragma once
// Shared fixtures of the free and solo mode tests: presets, gifts, likes,
// comments and the written form of outputs.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/scenario_harness.hpp"
#include "runtime_engine/manager.hpp"
#include "runtime_engine/mode_commands.hpp"
#include "test_clock.hpp"

namespace zelto::engine::mode_testing {

using engine::kT0;

/// A configure payload for `mode` with anchors a1 (Anna), a2 (Bea), a3 (Cleo)
/// and the preset `config`; session "s1" in room "room-1".
inline nlohmann::json preset_payload(const char* mode, nlohmann::json config,
                                     nlohmann::json overrides = nlohmann::json::object()) {
  nlohmann::json payload = {
      {"roomId", "7000"},
      {"roomTiktokId", "room-1"},
      {"sessionId", "s1"},
      {"sessionStatus", "running"},
      {"currentRound", 1},
      {"preset",
       {{"id", "p1"},
        {"name", "Friday"},
        {"mode", mode},
        {"anchors",
         {{{"id", "a1"}, {"name", "Anna"}, {"avatar", "anna.png"}},
          {{"id", "a2"}, {"name", "Bea"}},
          {{"id", "a3"}, {"name", "Cleo"}}}},
        {"config", std::move(config)}}}};
  for (auto& [key, value] : overrides.items()) payload[key] = value;
  return payload;
}

inline void configure(RuntimeManager& manager, const nlohmann::json& payload, std::int64_t now = kT0) {
  auto out = run_runtime_configure_job(manager, now, payload);
  ASSERT_TRUE(out.success()) << out.error.value_or("");
  ASSERT_TRUE(out.snapshot);
}

/// A live gift from JSON fields over a sender u1 giving gift 5655 worth 10.
inline LiveGiftEvent gift(const nlohmann::json& fields = nlohmann::json::object()) {
  nlohmann::json base = {{"userId", "u1"}, {"nickname", "Uma"}, {"giftId", "5655"}, {"giftName", "Rose"},
                         {"unitPrice", 10}, {"quantity", 1}};
  for (auto& [key, value] : fields.items()) base[key] = value;
  auto read = testing::read_live_gift_event(base);
  EXPECT_TRUE(read.ok());
  return read.ok() ? *read : LiveGiftEvent{};
}

inline LiveLikeEvent like(const char* viewer, const char* msgId, nlohmann::json count) {
  LiveLikeEvent event;
  event.userId = viewer;
  event.nickname = std::string("n-") + viewer;
  event.msgId = msgId;
  event.count = std::move(count);
  return event;
}

inline LiveCommentEvent comment(const char* viewer, const char* msgId, const char* text) {
  LiveCommentEvent event;
  event.userId = viewer;
  event.nickname = std::string("n-") + viewer;
  event.msgId = msgId;
  event.comment = text;
  return event;
}

inline std::vector<std::string> event_types(const RuntimeJobOutput& output) {
  std::vector<std::string> types;
  for (const auto& event : output.events) types.push_back(event.value("eventType", ""));
  return types;
}

/// The written snapshot of an output (null when it has none).
inline nlohmann::json written(const RuntimeJobOutput& output) {
  return testing::write_job_output(output)["snapshot"];
}

/// The written form of the manager's last snapshot.
inline nlohmann::json last_written(const RuntimeManager& manager) {
  if (!manager.last_snapshot) return nullptr;
  auto written = write_runtime_snapshot(*manager.last_snapshot);
  EXPECT_TRUE(written.ok());
  return written.ok() ? *written : nlohmann::json();
}

/// Empty when `actual` holds the fragment `expected`; else where it differs.
inline std::string mismatch(const nlohmann::json& expected, const nlohmann::json& actual) {
  return testing::fragment_mismatch(expected, actual);
}

/// A case of resuming the vendor's running round after a restart: the round
/// started `startedAgoMs` before the resume, with or without auto-pause at
/// zero, and the events and written snapshot fragment the resume answers.
struct ResumedRoundCase {
  const char* name;
  std::int64_t startedAgoMs;
  bool autoPause;
  std::vector<std::string> events;
  nlohmann::json expected;
};

}  // namespace zelto::engine::mode_testing
