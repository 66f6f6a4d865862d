/*
 * Turns a raw display config into one with a fixed set of fields, replacing missing or unsupported
 * values with defaults. Later code can then read each field without checking for its presence. The
 * input is not changed.
 */
#include "check_in/check_in_config.hpp"

#include "core/json/access.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace zelto::app {

namespace {

using Json = nlohmann::json;

// Matching is exact and case-sensitive; a skin missing from this list is turned into "green".
constexpr std::array<std::string_view, 18> kSkins{"sky",    "pop",    "aqua",    "cool",     "dark",      "rose",
                                                  "mint",   "green",  "lemon",   "peach",    "white",     "lilac",
                                                  "purple", "sakura", "rainbow", "lavender", "dark-gold", "strawberry"};

bool flag(const Json& raw, std::string_view key, bool fallback) {
  return json::bool_member(raw, key).value_or(fallback);
}

// Yields 3 to 6 seconds: a missing value or 2 gives 3, 5 stays 5, and 9 becomes 6.
std::int64_t display_duration(const Json& raw) {
  const auto seconds = json::i64_of(json::member(raw, "displayDuration"));
  if (!seconds || *seconds < 4) return 3;
  return std::min<std::int64_t>(*seconds, 6);
}

}  // namespace

Json normalize_check_in_display_config(const Json& raw) {
  const bool enabled = flag(raw, "enabled", false);
  // Comments count as enabled when the key is missing, while gifts and shares have to be switched
  // on explicitly.
  bool comment = flag(raw, "commentEnabled", true);
  const bool gift = flag(raw, "giftEnabled", false);
  const bool share = flag(raw, "shareEnabled", false);
  // Stamping switched on with no trigger would never stamp: comments stand in.
  if (enabled && !comment && !gift && !share) comment = true;

  const std::string* mode = json::string_member(raw, "giftMode");
  const std::string* display_mode = json::string_member(raw, "displayMode");
  std::string skin = json::trimmed_string(raw, "skin");
  if (std::find(kSkins.begin(), kSkins.end(), skin) == kSkins.end()) skin = "green";

  Json out = Json::object();
  out["enabled"] = enabled;
  out["commentEnabled"] = comment;
  out["giftEnabled"] = gift;
  out["shareEnabled"] = share;
  // Only the exact text "selected" picks that mode; a missing or different value means "all".
  // displayMode below falls back to "day" in the same way.
  out["giftMode"] = mode && *mode == "selected" ? "selected" : "all";
  out["selectedGiftId"] = json::trimmed_string(raw, "selectedGiftId");
  out["selectedGiftName"] = json::trimmed_string(raw, "selectedGiftName");
  out["selectedGiftIcon"] = json::trimmed_string(raw, "selectedGiftIcon");
  out["displayDuration"] = static_cast<std::uint64_t>(display_duration(raw));
  out["soundEnabled"] = flag(raw, "soundEnabled", true);
  out["skin"] = skin;
  out["displayMode"] = display_mode && *display_mode == "week" ? "week" : "day";
  return out;
}

}  // namespace zelto::app
