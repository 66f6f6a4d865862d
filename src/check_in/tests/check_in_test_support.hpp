#pragma once
// Small builders shared by the check-in tests: a fixed time zone, viewer
// actions and configured runtimes.

#include "check_in/check_in_runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zelto::app::testing {

/// Sets TZ for the test's lifetime (POSIX rules, so no zone files are read).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

inline LocalDate date(std::int32_t y, std::uint32_t m, std::uint32_t d) { return LocalDate{y, m, d}; }

inline PendingCheckInAction action(std::string user_id, std::string kind, LocalDate on, std::string room = "room-1",
                                   std::string gift_id = {}) {
  PendingCheckInAction a;
  a.room_tiktok_id = std::move(room);
  a.gift_id = std::move(gift_id);
  a.user = {{"userId", std::move(user_id)}, {"uniqueId", nullptr}, {"name", nullptr}, {"avatar", nullptr}};
  a.kind = std::move(kind);
  a.local_date = on;
  return a;
}

/// A runtime of id "cfg-1" in "room-1" whose snapshot was restored, with
/// `config` (normalised).
inline CheckInRuntime ready_runtime(nlohmann::json config = {{"enabled", true}}) {
  CheckInRuntime runtime = build_check_in_runtime(
      {{"id", "cfg-1"}, {"config", std::move(config)}, {"snapshot", nlohmann::json::object()}}, "room-1", 1000);
  return runtime;
}

}  // namespace zelto::app::testing
