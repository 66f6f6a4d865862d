#pragma once
// The configured game mode and the session status the user interface reports.

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace zelto::engine {

/// The configured game mode; texts "free", "pk", "sticker", "solo", "multi_pk".
enum class GameMode { free, pk, sticker, solo, multi_pk };

/// The live session's state as the user interface reports it; only read.
enum class RuntimeSessionStatus { idle, running, ended };

/// Reads a game mode from its text or a single-key object {"pk": null}; null
/// fails ("invalid type: null, expected string or map").
Result<GameMode> read_game_mode(const nlohmann::json& value);
/// The JSON string of the mode's text.
nlohmann::json write_game_mode_value(GameMode mode);
/// Reads an optional session status: null gives absent.
Result<std::optional<RuntimeSessionStatus>> read_session_status(const nlohmann::json& value);

}  // namespace zelto::engine
