#pragma once
// Shape checks of page payloads that replace a whole stored list.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zelto::json {

/// Why `payload` cannot stand for a whole list of records under `list`: it
/// is no map ("invalid type: integer `5`, expected a map"), or its `list`
/// member is there and no sequence ("… expected a sequence"). Nothing when
/// it can (a missing member is an empty list). The configure commands that
/// replace what they hold check it first, so that a payload of the wrong
/// shape is refused instead of emptying the list.
std::optional<std::string> list_payload_error(const nlohmann::json& payload, std::string_view list);

}  // namespace zelto::json
