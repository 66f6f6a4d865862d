#include "core/json/payload_shape.hpp"

#include "core/json/json_record.hpp"

#include <cstdint>
#include <limits>

namespace zelto::json {

std::optional<std::string> list_payload_error(const nlohmann::json& payload, std::string_view list) {
  if (!payload.is_object()) return invalid_type(payload, "a map").message;
  auto it = payload.find(list);
  if (it != payload.end() && !it->is_array()) return invalid_type(*it, "a sequence").message;
  return std::nullopt;
}

namespace {

std::optional<std::string> integer_error(const nlohmann::json& value) {
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return invalid_value(value, "i64").message;
  if (!value.is_number_integer()) return invalid_type(value, "i64").message;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> shape_error(const nlohmann::json& value, Shape shape) {
  switch (shape) {
    case Shape::text:
      if (!value.is_string()) return invalid_type(value, "a string").message;
      break;
    case Shape::boolean:
      if (!value.is_boolean()) return invalid_type(value, "a boolean").message;
      break;
    case Shape::integer:
      return integer_error(value);
    case Shape::map:
      if (!value.is_object()) return invalid_type(value, "a map").message;
      break;
    case Shape::integer_map:
      if (!value.is_object()) return invalid_type(value, "a map").message;
      for (const auto& [key, member] : value.items())
        if (auto wrong = integer_error(member)) return "`" + key + "`: " + *wrong;
      break;
  }
  return std::nullopt;
}

std::optional<std::string> map_payload_error(const nlohmann::json& payload, std::initializer_list<MemberRule> rules) {
  if (!payload.is_object()) return invalid_type(payload, "a map").message;
  for (const MemberRule& rule : rules) {
    auto it = payload.find(rule.key);
    if (it == payload.end() || it->is_null()) {
      if (rule.required) return missing_field(rule.key).message;
      continue;
    }
    if (auto wrong = shape_error(*it, rule.shape)) return "`" + std::string(rule.key) + "`: " + *wrong;
  }
  return std::nullopt;
}

}  // namespace zelto::json
