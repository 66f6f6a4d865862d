#pragma once
// Small text rules shared by the store's areas.

#include "log_target.hpp"

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelto::widget {

using Json = nlohmann::json;

/// Compact JSON; text that is not UTF-8 is replaced, never thrown on.
inline std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

inline std::string quoted(std::string_view text) { return dump(Json(std::string(text))); }

using json::non_empty_trimmed_text;
using json::trimmed_text;

inline std::string_view trimmed_view(const std::optional<std::string>& text) {
  return text ? loose::trim(*text) : std::string_view();
}

}  // namespace zelto::widget
