/*
 * Converts game modes and session statuses between JSON and their C++ types by handing the work to
 * the json kit, which uses the spellings in record_tables.hpp.
 */
#include "runtime_engine/model/game_mode.hpp"
#include "record_tables.hpp"

namespace zelto::engine {

Result<GameMode> read_game_mode(const nlohmann::json& value) { return json::read<GameMode>(value); }

nlohmann::json write_game_mode_value(GameMode mode) { return json::write(mode); }

Result<std::optional<RuntimeSessionStatus>> read_session_status(const nlohmann::json& value) {
  return json::read<std::optional<RuntimeSessionStatus>>(value);
}

}  // namespace zelto::engine
