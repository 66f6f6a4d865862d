/*
 * Writes the runtime states of the interactive tools as JSON, as a value or as text, from one body
 * of code. For each state type a state_object template builds the outer object by hand and passes
 * the nested records to `written`, which goes through their json_record tables. The value
 * functions instantiate it with nlohmann::json; the text functions go through state_text, which
 * uses ordered_json and dumps the result. The states are only read, so the calls need no
 * particular order.
 */
#include "runtime_engine/model/tool_state.hpp"

#include <cmath>

#include "tool_tables.hpp"

namespace zelto::engine {

// The plain records are written through their field tables: a key that is
// absent when the value is (optional) or null (write_null). The tables keep
// the fields in the order of the event text, which ordered_json writes.

constexpr auto json_record(zelto::json::tag<ToolOption>) {
  using namespace zelto::json;
  return record<ToolOption>("ToolOption", field<&ToolOption::id>("id"), field<&ToolOption::text>("text"));
}

constexpr auto json_record(zelto::json::tag<VotingToolConfig>) {
  using namespace zelto::json;
  using R = VotingToolConfig;
  // Moving a field here changes the event text but not the value form, whose keys are sorted.
  return record<R>("VotingToolConfig", field<&R::title>("title"), field<&R::durationSeconds>("durationSeconds"),
                   field<&R::resultDisplay>("resultDisplay"), field<&R::allowMultipleVotes>("allowMultipleVotes"),
                   field<&R::sortByResult>("sortByResult"), field<&R::voteMatchMode>("voteMatchMode"),
                   field<&R::options>("options"));
}

constexpr auto json_record(zelto::json::tag<LuckyDrawConfig>) {
  using namespace zelto::json;
  using R = LuckyDrawConfig;
  return record<R>("LuckyDrawConfig", field<&R::title>("title"), field<&R::skin>("skin"),
                   field<&R::pointerPosition>("pointerPosition"), field<&R::durationSeconds>("durationSeconds"),
                   field<&R::options>("options"));
}

constexpr auto json_record(zelto::json::tag<LikeBoardConfig>) {
  using namespace zelto::json;
  using R = LikeBoardConfig;
  return record<R>("LikeBoardConfig", field<&R::title>("title"), field<&R::showNickname>("showNickname"),
                   field<&R::showAvatar>("showAvatar"), field<&R::showCount>("showCount"),
                   field<&R::displayRange>("displayRange").write_with([](const LikeBoardDisplayRange& range) {
                     // Written as a two-element array such as [1, 10], the same shape that
                     // normalize_like_board_config reads.
                     return nlohmann::json::array({range.from, range.to});
                   }),
                   field<&R::skin>("skin"));
}

constexpr auto json_record(zelto::json::tag<VotingToolSnapshot>) {
  using namespace zelto::json;
  using R = VotingToolSnapshot;
  // startedAt and endedAt keep their keys with null when there is no time, so a reader can rely on
  // finding both.
  return record<R>("VotingToolSnapshot", field<&R::configId>("configId"), field<&R::roomTiktokId>("roomTiktokId"),
                   field<&R::status>("status"), field<&R::remainingSeconds>("remainingSeconds"),
                   field<&R::startedAt>("startedAt", write_null), field<&R::endedAt>("endedAt", write_null),
                   field<&R::updatedAt>("updatedAt"), field<&R::results>("results"), field<&R::seq>("seq"));
}

constexpr auto json_record(zelto::json::tag<LuckyDrawSnapshot>) {
  using namespace zelto::json;
  using R = LuckyDrawSnapshot;
  // The two winner fields and the two times are marked write_null: without a winner their keys are
  // still there, holding null.
  return record<R>(
      "LuckyDrawSnapshot", field<&R::configId>("configId"), field<&R::roomTiktokId>("roomTiktokId"),
      field<&R::status>("status"), field<&R::winnerIndex>("winnerIndex", write_null),
      field<&R::winnerOptionId>("winnerOptionId", write_null),
      field<&R::rotationDeg>("rotationDeg").write_with([](double deg) {
        // JSON has no spelling for NaN or infinity. Without this test the value form would carry a
        // non-finite number that turns into null only when it is dumped.
        return std::isfinite(deg) ? nlohmann::json(deg) : nlohmann::json(nullptr);
      }),
      field<&R::durationSeconds>("durationSeconds"), field<&R::startedAt>("startedAt", write_null),
      field<&R::endedAt>("endedAt", write_null), field<&R::updatedAt>("updatedAt"), field<&R::seq>("seq"),
      field<&R::activeConfigId>("activeConfigId"));
}

constexpr auto json_record(zelto::json::tag<LikeBoardSnapshot>) {
  using namespace zelto::json;
  using R = LikeBoardSnapshot;
  return record<R>("LikeBoardSnapshot", field<&R::configId>("configId"), field<&R::roomTiktokId>("roomTiktokId"),
                   field<&R::status>("status"), field<&R::startedAt>("startedAt", write_null),
                   field<&R::endedAt>("endedAt", write_null), field<&R::updatedAt>("updatedAt"),
                   field<&R::participantCount>("participantCount"), field<&R::totalValue>("totalValue"),
                   field<&R::likers>("likers"), field<&R::seq>("seq"));
}

// One table serves any configuration type used as Config. The record name is the same for all of
// them, and the `config` field is written by the table of Config itself.
template <class Config>
constexpr auto json_record(zelto::json::tag<AdditionalToolConfigEntry<Config>>) {
  using namespace zelto::json;
  using R = AdditionalToolConfigEntry<Config>;
  return record<R>("AdditionalToolConfigEntry", field<&R::widgetToken>("widgetToken"),
                   field<&R::roomTiktokId>("roomTiktokId"), field<&R::config>("config"));
}

namespace {

// Every writer is a template over the JSON type: nlohmann::json sorts keys by
// bytes (the value form), nlohmann::ordered_json keeps insertion order (the
// event text). One body keeps the two forms from drifting apart.

template <class J, class T>
void put_optional(J& object, const char* key, const std::optional<T>& value) {
  // An empty optional adds no key at all, in contrast to the write_null fields of the tables.
  if (value) object[key] = *value;
}

// A record or a list of them, through its table.
template <class J, class T>
J written(const T& value) {
  // The `template` keyword is required because codec<T> depends on T; without it the compiler
  // would take the following `<` as a comparison.
  return zelto::json::codec<T>::template write<J>(value);
}

template <class J, class T>
J entries_map(const ToolEntries<T>& entries) {
  // Starting from an explicit object makes an empty map come out as {}; a default-constructed JSON
  // value would be null.
  J map = J::object();
  for (const auto& [id, entry] : entries) map[id] = written<J>(entry);
  return map;
}

template <class J>
J state_object(const VotingToolRuntimeState& state) {
  J object = J::object();
  put_optional(object, "roomTiktokId", state.roomTiktokId);
  // `runtimes` is written even when it is empty, `configs` only when the optional holds a map. An
  // empty `configs` object and a missing key therefore mean different things.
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

// This state has one configuration and one snapshot in place of maps by id, so each is written
// directly and left out when absent. A state with nothing set gives {}.
template <class J>
J state_object(const LikeBoardRuntimeState& state) {
  J object = J::object();
  put_optional(object, "roomTiktokId", state.roomTiktokId);
  put_optional(object, "configId", state.configId);
  put_optional(object, "widgetToken", state.widgetToken);
  if (state.config) object["config"] = written<J>(*state.config);
  if (state.snapshot) object["snapshot"] = written<J>(*state.snapshot);
  return object;
}

template <class State>
std::string state_text(const State& state) {
  // Indent -1 puts everything on one line, false leaves non-ASCII characters unescaped, and
  // `replace` writes U+FFFD for invalid UTF-8. The default handler would throw on such bytes, so
  // one broken name could stop the whole text.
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

// Each liker goes through the table that read_like_board_likers uses too, so the keys written here
// are the keys accepted there.
nlohmann::json write_like_board_likers_value(const std::vector<LikeBoardLiker>& likers) {
  return written<nlohmann::json>(likers);
}

nlohmann::json write_voting_results_value(const std::vector<VotingToolSnapshotResult>& results) {
  return written<nlohmann::json>(results);
}

nlohmann::json write_like_board_config_value(const std::optional<LikeBoardConfig>& config) {
  // A value returned on its own has no key to leave out, so a missing configuration is written as
  // null here, whereas the state object omits it.
  return config ? written<nlohmann::json>(*config) : nlohmann::json(nullptr);
}

}  // namespace zelto::engine
