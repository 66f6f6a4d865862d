#pragma once
// The free mode's settings reader and its progress rule.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "runtime_engine/modes/free.hpp"

namespace zelto::engine {

/// Reads `FreeModeConfig` from a free section of a preset config.
FreeModeConfig read_free_mode_config(const nlohmann::json& section);

/// The progress shown for a round: the score with votes over the target when
/// one is enabled and above 0 (0..1), else 0.1 + 0.9 × the elapsed share.
double free_round_progress(std::int64_t scoreWithVotes, bool targetEnabled, std::int64_t target,
                           std::int64_t roundDuration, std::optional<std::int64_t> countdown);

}  // namespace zelto::engine
