#pragma once
// Lookups into JSON values that may have any shape: each gives the value
// asked for, or nothing when a member is missing or has another kind. None
// of them throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelto::json {

/// The member `key` of `object`, or null when `object` is null, is no
/// object or lacks the key.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
const nlohmann::json* member(const nlohmann::json* object, std::string_view key);
/// The same, for writing into the member.
nlohmann::json* member(nlohmann::json& object, std::string_view key);
nlohmann::json* member(nlohmann::json* object, std::string_view key);

/// The text of `value` when it is a JSON string, else null (a null `value` included).
const std::string* text_of(const nlohmann::json* value);

/// The member `key` when it is a string, else null.
const std::string* string_member(const nlohmann::json& object, std::string_view key);
/// A copy of the member `key` when it is a string, else nothing.
std::optional<std::string> string_member_copy(const nlohmann::json& object, std::string_view key);
/// The member `key` when it is a boolean, else nothing.
std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key);
/// The member `key` when it is an object, else null.
const nlohmann::json* object_member(const nlohmann::json& object, std::string_view key);
nlohmann::json* object_member(nlohmann::json& object, std::string_view key);

/// The member `key`, or a null value when `object` is no object or lacks
/// the key (a reference that outlives every call).
const nlohmann::json& member_or_null(const nlohmann::json& object, std::string_view key);

/// The value as JSON, or null when there is none.
nlohmann::json value_or_null(const std::optional<std::int64_t>& value);
nlohmann::json value_or_null(const std::optional<std::string>& value);

/// The text of `value` without surrounding white space (as `text::trim`);
/// nothing when `value` is null or no string.
std::optional<std::string> trimmed_text(const nlohmann::json* value);
/// The same, and nothing for a text that is empty once trimmed.
std::optional<std::string> non_empty_trimmed_text(const nlohmann::json* value);
/// The member `key` trimmed; the empty text when it is missing or no string.
std::string trimmed_string(const nlohmann::json& object, std::string_view key);

/// A JSON number (integer or float) when it is finite; nothing for texts,
/// even numeric ones, and every other kind.
std::optional<double> finite_json_number(const nlohmann::json& value);
/// A finite number from a JSON number or from a text that reads as one once
/// trimmed (`loose::parse_decimal`); nothing otherwise, a null `value` included.
std::optional<double> finite_loose_number(const nlohmann::json& value);
std::optional<double> finite_loose_number(const nlohmann::json* value);

/// An integer that fits signed 64-bit, whether the value holds it signed or
/// unsigned; nothing for an unsigned value above the signed range, for
/// floating-point numbers (whole ones included) and for every other kind.
std::optional<std::int64_t> i64_of(const nlohmann::json& value);
/// The same; nothing for a null `value`.
std::optional<std::int64_t> i64_of(const nlohmann::json* value);

}  // namespace zelto::json
