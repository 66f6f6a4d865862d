#pragma once
// Shape checks of page payloads: a command that cannot use what it was
// sent refuses it with the reader's reason instead of storing nothing and
// answering as if it had worked.

#include <nlohmann/json.hpp>

#include <initializer_list>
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

/// What one member of a payload map must hold.
enum class Shape {
  text,         ///< a JSON string
  boolean,      ///< true or false
  integer,      ///< an integer in the signed 64-bit range
  map,          ///< an object
  integer_map,  ///< an object whose every value is an integer in the signed 64-bit range
};

struct MemberRule {
  std::string_view key;
  Shape shape;
  /// Absent or null is "missing field `key`"; otherwise both mean not given.
  bool required = false;
};

/// Why `value` is not of `shape`: the reader's "invalid type: …, expected
/// …" (or "invalid value" for an integer out of range); nothing when it is.
std::optional<std::string> shape_error(const nlohmann::json& value, Shape shape);

/// Why `payload` is no map that keeps the rules, in their order: "invalid
/// type: …, expected a map", "missing field `key`", or "`key`: " and the
/// member's shape error. Members no rule names are not looked at.
std::optional<std::string> map_payload_error(const nlohmann::json& payload, std::initializer_list<MemberRule> rules);

}  // namespace zelto::json
