/*
 * Carries live events to the main window and gives the relays shared helpers for loose numbers,
 * recent keys and label names. The functions keep no state between calls; a key set belongs to its
 * caller, which must do any locking it needs.
 */
#include "live/live_relay_support.hpp"

#include "core/json/loose_numbers.hpp"
#include "shell/app_handle.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace zelto::app {

using Json = nlohmann::json;

std::int64_t read_value_as_i64(const Json& value, std::int64_t fallback) {
  // Unsigned values are tested first because nlohmann counts them as integers too, and a plain
  // conversion would wrap: 2^63 becomes 9223372036854775807 here, not a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number() && !value.is_string()) return fallback;
  auto n = loose::number_of(value);
  if (!n || !std::isfinite(*n)) return fallback;
  return loose::floor_i64(*n);
}

void emit_live_ws_event_to_main(shell::AppHandle* app, std::string_view event, const Json& payload) {
  if (!app) return;
  const std::string name(event);
  Status status = app->emit_to("main", name, payload);
  if (!status.ok()) {
    const std::string line = fmt::format("[LiveWs] emit {} 失败: {}\n", name, status.error());
    std::fputs(line.c_str(), stderr);
  }
}

// A repeated key keeps its old place, so age runs from the first insertion: with limit 2, the keys
// a, b, a, c push out a. `order` and `keys` must hold the same entries.
bool insert_recent_key(RecentKeySet& set, std::string key) {
  if (set.keys.count(key)) return false;
  set.keys.insert(key);
  set.order.push_back(std::move(key));
  while (set.order.size() > set.limit) {
    set.keys.erase(set.order.front());
    set.order.pop_front();
  }
  return true;
}

std::optional<std::string> label_printer_user_key(const LiveUserRecord& user) {
  for (const auto* text : {&user.userId, &user.uniqueId}) {
    if (!*text) continue;
    if (auto t = loose::trim(**text); !t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::string label_printer_user_name(const LiveUserRecord& user) {
  for (const auto* text : {&user.nickname, &user.displayName, &user.uniqueId}) {
    if (!*text) continue;
    if (auto t = loose::trim(**text); !t.empty()) return std::string(t);
  }
  return {};
}

}  // namespace zelto::app
