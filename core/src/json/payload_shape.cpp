#include "core/json/payload_shape.hpp"

#include "core/json/json_record.hpp"

namespace zelto::json {

std::optional<std::string> list_payload_error(const nlohmann::json& payload, std::string_view list) {
  if (!payload.is_object()) return invalid_type(payload, "a map").message;
  auto it = payload.find(list);
  if (it != payload.end() && !it->is_array()) return invalid_type(*it, "a sequence").message;
  return std::nullopt;
}

}  // namespace zelto::json
