/*
 * Looks up the named arguments of a plugin call and checks their type, so that handlers get either
 * a usable value or an error text to reject with. A body that is not JSON has no named arguments.
 */
#include "plugins/plugin_args.hpp"

#include "core/json/access.hpp"

namespace zelto::shell {

const nlohmann::json* object_arg(const Invocation& inv, const char* key) {
  const auto* body = std::get_if<nlohmann::json>(&inv.body);
  return body ? zelto::json::member(*body, key) : nullptr;
}

Result<std::string> text_arg(const Invocation& inv, const char* key) {
  const nlohmann::json* value = object_arg(inv, key);
  if (!value || !value->is_string()) return fail(std::string("missing text argument `") + key + "`");
  return value->get<std::string>();
}

Result<std::uint64_t> number_arg(const Invocation& inv, const char* key) {
  const nlohmann::json* value = object_arg(inv, key);
  // Non-negative signed integers pass too; -1, 2.0 and "2" are refused.
  if (!value || !value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0))
    return fail(std::string("missing number argument `") + key + "`");
  return value->get<std::uint64_t>();
}

void answer(const Invocation& inv, const Status& status) {
  if (status.ok())
    inv.responder.resolve(nullptr);
  else
    inv.responder.reject(status.error());
}

}  // namespace zelto::shell
