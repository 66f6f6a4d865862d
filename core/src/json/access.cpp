#include "core/json/access.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace zelto::json {

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const nlohmann::json* member(const nlohmann::json* object, std::string_view key) {
  return object ? member(*object, key) : nullptr;
}

nlohmann::json* member(nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

nlohmann::json* member(nlohmann::json* object, std::string_view key) { return object ? member(*object, key) : nullptr; }

const std::string* text_of(const nlohmann::json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

const std::string* string_member(const nlohmann::json& object, std::string_view key) {
  return text_of(member(object, key));
}

std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

const nlohmann::json* object_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

nlohmann::json* object_member(nlohmann::json& object, std::string_view key) {
  nlohmann::json* value = member(object, key);
  return value && value->is_object() ? value : nullptr;
}

std::optional<std::int64_t> i64_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> i64_of(const nlohmann::json* value) {
  return value ? i64_of(*value) : std::nullopt;
}

}  // namespace zelto::json
