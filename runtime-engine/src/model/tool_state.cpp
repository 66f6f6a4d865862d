#include "runtime_engine/model/tool_state.hpp"

#include <cmath>

#include "tool_tables.hpp"

namespace zelto::engine {

namespace {

// Every writer is a template over the JSON type: nlohmann::json sorts keys by
// bytes (the value form), nlohmann::ordered_json keeps insertion order (the
// event text). One body keeps the two forms from drifting apart.

template <class J, class T>
void put_optional(J& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

template <class J, class T>
void put_or_null(J& object, const char* key, const std::optional<T>& value) {
  if (value) {
    object[key] = *value;
  } else {
    object[key] = nullptr;
  }
}

template <class J>
J options_list(const std::vector<ToolOption>& options) {
  J list = J::array();
  for (const auto& option : options) {
    J item = J::object();
    item["id"] = option.id;
    item["text"] = option.text;
    list.push_back(std::move(item));
  }
  return list;
}

// The result and liker records are read and written through one table.
template <class J, class T>
J record_list(const std::vector<T>& items) {
  return zelto::json::codec<std::vector<T>>::template write<J>(items);
}

template <class J>
J config_object(const VotingToolConfig& config) {
  J object = J::object();
  object["title"] = config.title;
  object["durationSeconds"] = config.durationSeconds;
  object["resultDisplay"] = config.resultDisplay;
  object["allowMultipleVotes"] = config.allowMultipleVotes;
  object["sortByResult"] = config.sortByResult;
  object["voteMatchMode"] = config.voteMatchMode;
  object["options"] = options_list<J>(config.options);
  return object;
}

template <class J>
J config_object(const LuckyDrawConfig& config) {
  J object = J::object();
  object["title"] = config.title;
  object["skin"] = config.skin;
  object["pointerPosition"] = config.pointerPosition;
  object["durationSeconds"] = config.durationSeconds;
  object["options"] = options_list<J>(config.options);
  return object;
}

template <class J>
J config_object(const LikeBoardConfig& config) {
  J object = J::object();
  object["title"] = config.title;
  object["showNickname"] = config.showNickname;
  object["showAvatar"] = config.showAvatar;
  object["showCount"] = config.showCount;
  object["displayRange"] = J::array({config.displayRange.from, config.displayRange.to});
  object["skin"] = config.skin;
  return object;
}

template <class J>
J entry_object(const VotingToolSnapshot& entry) {
  J object = J::object();
  put_optional(object, "configId", entry.configId);
  put_optional(object, "roomTiktokId", entry.roomTiktokId);
  object["status"] = entry.status;
  object["remainingSeconds"] = entry.remainingSeconds;
  put_or_null(object, "startedAt", entry.startedAt);
  put_or_null(object, "endedAt", entry.endedAt);
  object["updatedAt"] = entry.updatedAt;
  object["results"] = record_list<J>(entry.results);
  put_optional(object, "seq", entry.seq);
  return object;
}

template <class J>
J entry_object(const LuckyDrawSnapshot& entry) {
  J object = J::object();
  put_optional(object, "configId", entry.configId);
  put_optional(object, "roomTiktokId", entry.roomTiktokId);
  object["status"] = entry.status;
  put_or_null(object, "winnerIndex", entry.winnerIndex);
  put_or_null(object, "winnerOptionId", entry.winnerOptionId);
  if (std::isfinite(entry.rotationDeg)) {
    object["rotationDeg"] = entry.rotationDeg;
  } else {
    object["rotationDeg"] = nullptr;
  }
  object["durationSeconds"] = entry.durationSeconds;
  put_or_null(object, "startedAt", entry.startedAt);
  put_or_null(object, "endedAt", entry.endedAt);
  object["updatedAt"] = entry.updatedAt;
  put_optional(object, "seq", entry.seq);
  put_optional(object, "activeConfigId", entry.activeConfigId);
  return object;
}

template <class J>
J entry_object(const LikeBoardSnapshot& entry) {
  J object = J::object();
  put_optional(object, "configId", entry.configId);
  put_optional(object, "roomTiktokId", entry.roomTiktokId);
  object["status"] = entry.status;
  put_or_null(object, "startedAt", entry.startedAt);
  put_or_null(object, "endedAt", entry.endedAt);
  object["updatedAt"] = entry.updatedAt;
  object["participantCount"] = entry.participantCount;
  object["totalValue"] = entry.totalValue;
  object["likers"] = record_list<J>(entry.likers);
  put_optional(object, "seq", entry.seq);
  return object;
}

template <class J, class Config>
J entry_object(const AdditionalToolConfigEntry<Config>& entry) {
  J object = J::object();
  put_optional(object, "widgetToken", entry.widgetToken);
  object["roomTiktokId"] = entry.roomTiktokId;
  object["config"] = config_object<J>(entry.config);
  return object;
}

template <class J, class T>
J entries_map(const ToolEntries<T>& entries) {
  J map = J::object();
  for (const auto& [id, entry] : entries) map[id] = entry_object<J>(entry);
  return map;
}

template <class J>
J state_object(const VotingToolRuntimeState& state) {
  J object = J::object();
  put_optional(object, "roomTiktokId", state.roomTiktokId);
  object["runtimes"] = entries_map<J>(state.runtimes);
  if (state.configs) object["configs"] = entries_map<J>(*state.configs);
  put_optional(object, "runningConfigId", state.runningConfigId);
  return object;
}

template <class J>
J state_object(const LuckyDrawRuntimeState& state) {
  J object = J::object();
  put_optional(object, "roomTiktokId", state.roomTiktokId);
  object["runtimes"] = entries_map<J>(state.runtimes);
  if (state.configs) object["configs"] = entries_map<J>(*state.configs);
  return object;
}

template <class J>
J state_object(const LikeBoardRuntimeState& state) {
  J object = J::object();
  put_optional(object, "roomTiktokId", state.roomTiktokId);
  put_optional(object, "configId", state.configId);
  put_optional(object, "widgetToken", state.widgetToken);
  if (state.config) object["config"] = config_object<J>(*state.config);
  if (state.snapshot) object["snapshot"] = entry_object<J>(*state.snapshot);
  return object;
}

template <class State>
std::string state_text(const State& state) {
  return state_object<nlohmann::ordered_json>(state).dump(-1, ' ', false,
                                                          nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

nlohmann::json write_voting_tool_state_value(const VotingToolRuntimeState& state) {
  return state_object<nlohmann::json>(state);
}
nlohmann::json write_lucky_draw_state_value(const LuckyDrawRuntimeState& state) {
  return state_object<nlohmann::json>(state);
}
nlohmann::json write_like_board_state_value(const LikeBoardRuntimeState& state) {
  return state_object<nlohmann::json>(state);
}

std::string write_voting_tool_state_text(const VotingToolRuntimeState& state) { return state_text(state); }
std::string write_lucky_draw_state_text(const LuckyDrawRuntimeState& state) { return state_text(state); }
std::string write_like_board_state_text(const LikeBoardRuntimeState& state) { return state_text(state); }

nlohmann::json write_like_board_likers_value(const std::vector<LikeBoardLiker>& likers) {
  return record_list<nlohmann::json>(likers);
}

nlohmann::json write_voting_results_value(const std::vector<VotingToolSnapshotResult>& results) {
  return record_list<nlohmann::json>(results);
}

nlohmann::json write_like_board_config_value(const std::optional<LikeBoardConfig>& config) {
  return config ? config_object<nlohmann::json>(*config) : nlohmann::json(nullptr);
}

}  // namespace zelto::engine
