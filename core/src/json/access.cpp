/*
 * Looks values up in parsed JSON and narrows them to a wanted type, reporting a missing key or a
 * wrong type through a null pointer, an empty optional or an empty default instead of throwing.
 * Lookups go through member, whose pointer overloads pass null along, so calls can be chained into
 * nested objects with one check at the end. Returned pointers refer into the caller's document and
 * last no longer than the element they point at, while the std::string and number results are
 * copies.
 */
#include "core/json/access.hpp"

#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace zelto::json {

// A key that holds JSON null still gives a non-null pointer, so callers can tell it from an absent
// key.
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

std::optional<std::string> string_member_copy(const nlohmann::json& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The fallback is static so that the returned reference outlives the call. Here an absent key and
// a stored null look the same.
const nlohmann::json& member_or_null(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json null_value;
  const nlohmann::json* value = member(object, key);
  return value ? *value : null_value;
}

nlohmann::json value_or_null(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json value_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::optional<std::string> trimmed_text(const nlohmann::json* value) {
  const std::string* text = text_of(value);
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

// A string of blanks trims to "" and is treated like a missing one.
std::optional<std::string> non_empty_trimmed_text(const nlohmann::json* value) {
  auto text = trimmed_text(value);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::string trimmed_string(const nlohmann::json& object, std::string_view key) {
  return trimmed_text(member(object, key)).value_or(std::string());
}

// Integers are converted as well, so magnitudes above 2^53 may be rounded.
std::optional<double> finite_json_number(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// Numeric strings count too: "2.5" gives 2.5, while "inf" and "1e999" parse to infinity and are
// dropped by the finite check.
std::optional<double> finite_loose_number(const nlohmann::json& value) {
  const auto number = loose::number_of(value);
  return number && std::isfinite(*number) ? number : std::nullopt;
}

std::optional<double> finite_loose_number(const nlohmann::json* value) {
  return value ? finite_loose_number(*value) : std::nullopt;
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
  // This test has to come first because is_number_integer is also true for unsigned values.
  // Without the range check, 9223372036854775808 would wrap to a negative number; here it gives
  // nullopt.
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
