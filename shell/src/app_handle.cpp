/*
 * Fallback delivery for events held as JSON text: pieces are joined, the text is parsed without
 * throwing, and the value goes to emit; malformed text sends nothing.
 */
#include "shell/app_handle.hpp"

#include "core/json_pieces.hpp"

#include <nlohmann/json.hpp>

namespace zelto::shell {

Status AppHandle::emit_json_text(const std::string& event, const std::string& payload_json) {
  auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return fail("event payload is not JSON");
  return emit(event, payload);
}

Status AppHandle::emit_json_pieces(const std::string& event, const JsonPieces& payload) {
  return emit_json_text(event, payload.joined());
}

}  // namespace zelto::shell
