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
/// The member `key` when it is a boolean, else nothing.
std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key);
/// The member `key` when it is an object, else null.
const nlohmann::json* object_member(const nlohmann::json& object, std::string_view key);
nlohmann::json* object_member(nlohmann::json& object, std::string_view key);

/// An integer that fits signed 64-bit, whether the value holds it signed or
/// unsigned; nothing for an unsigned value above the signed range, for
/// floating-point numbers (whole ones included) and for every other kind.
std::optional<std::int64_t> i64_of(const nlohmann::json& value);
/// The same; nothing for a null `value`.
std::optional<std::int64_t> i64_of(const nlohmann::json* value);

}  // namespace zelto::json
