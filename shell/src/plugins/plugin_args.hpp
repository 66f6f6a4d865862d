#pragma once
// Reading the arguments of a plugin call and answering it.

#include "core/result.hpp"
#include "shell/invoke.hpp"

#include <cstdint>
#include <string>

namespace zelto::shell {

/// The member `key` of an object body, or null.
const nlohmann::json* object_arg(const Invocation& inv, const char* key);
/// A text member: "missing text argument `key`" when absent or not a text.
Result<std::string> text_arg(const Invocation& inv, const char* key);
/// An unsigned member: "missing number argument `key`" when absent or not one.
Result<std::uint64_t> number_arg(const Invocation& inv, const char* key);
/// Resolves with null, or rejects with the status's error.
void answer(const Invocation& inv, const Status& status);

}  // namespace zelto::shell
