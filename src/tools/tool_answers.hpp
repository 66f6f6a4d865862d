#pragma once
// What the tools' commands read from their payloads and how they answer.

#include "core/json/access.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app::tool_answers {

/// A text member of the payload; anything else reads as the empty text.
inline std::string text_member(const nlohmann::json& payload, std::string_view key) {
  return json::string_member_copy(payload, key).value_or(std::string());
}

/// The payload's "configs" list; a missing one is empty.
inline nlohmann::json configs_member(const nlohmann::json& payload) {
  const nlohmann::json* configs = json::member(payload, "configs");
  return configs ? *configs : nlohmann::json::array();
}

inline nlohmann::json failure(std::string error) {
  return nlohmann::json{{"error", std::move(error)}, {"success", false}};
}

/// A start's answer: the state, and the refusal when there is one.
inline nlohmann::json start_answer(const std::optional<std::string_view>& refused, nlohmann::json state) {
  nlohmann::json answer{{"state", std::move(state)}, {"success", !refused}};
  if (refused) answer["error"] = std::string(*refused);
  return answer;
}

template <class Entries>
std::vector<std::string> entry_ids(const Entries& configs) {
  std::vector<std::string> ids;
  ids.reserve(configs.size());
  for (const auto& c : configs) ids.push_back(c.id);
  return ids;
}

}  // namespace zelto::app::tool_answers
