#pragma once
// The lucky-draw engine: every registered wheel with its run state, the draw
// (winner and the rotation that brings the pointer to the middle of the
// winner's segment), the end of a spin, the reset and the published state
// object. Plain data and functions; times are Unix milliseconds passed in and
// the draw's randomness is an argument.

#include "core/ordered_map.hpp"
#include "runtime_engine/model/tool_config.hpp"
#include "runtime_engine/model/tool_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::engine {

inline constexpr std::string_view kLuckyDrawNotRegistered = "Lucky draw config is not registered in runtime";
inline constexpr std::string_view kLuckyDrawAlreadyDrawing = "Lucky draw is already drawing";
inline constexpr std::string_view kLuckyDrawOptionsUnfilled = "Lucky draw options must all be filled before drawing";

struct LuckyDrawTool {
  std::string configId;
  std::string roomTiktokId;
  LuckyDrawConfig config;
  std::optional<std::string> widgetToken;
  std::string status = "idle";  ///< "idle", "drawing" or "ended"
  std::optional<std::int64_t> winnerIndex;
  std::optional<std::string> winnerOptionId;
  double rotationDeg = 0.0;
  std::int64_t durationSeconds = 0;
  std::optional<std::int64_t> startedAt;
  std::optional<std::int64_t> endedAt;
  std::int64_t updatedAt = 0;
  std::optional<std::int64_t> seq;
  std::optional<std::string> activeConfigId;
};

struct LuckyDrawRegistry {
  std::string roomTiktokId;
  InsertionOrderedMap<LuckyDrawTool> tools;
};

/// The draw fraction in [0, 1) from a 64-bit input `n`: a Weyl step, the
/// SplitMix64 finaliser, then the top 53 bits.
double lucky_draw_fraction(std::uint64_t n);

/// Registers a new wheel or updates the one with the same id.
void parse_lucky_draw_tool_config(LuckyDrawRegistry& registry, const LuckyDrawRegisteredConfig& input,
                                  std::int64_t now);
/// The checks of a start, in order; the first failing one's text, else none.
std::optional<std::string_view> check_lucky_draw_spin(const LuckyDrawRegistry& registry, std::string_view id);
/// Draws with fraction `r`: the wheel is drawing on success; the check's text
/// (and nothing changed) otherwise.
std::optional<std::string_view> start_lucky_draw_spin(LuckyDrawRegistry& registry, std::string_view id,
                                                      std::int64_t now, double r);
/// Ends a drawing wheel; false (nothing changed) for any other.
bool end_lucky_draw_spin(LuckyDrawRegistry& registry, std::string_view id, std::int64_t now);
/// Back to idle: no winner, rotation 0, no times; false for an unknown id.
bool reset_lucky_draw_tool(LuckyDrawRegistry& registry, std::string_view id, std::int64_t now);
/// The whole published state, built fresh.
LuckyDrawRuntimeState build_lucky_draw_snapshot(const LuckyDrawRegistry& registry);
/// Stores the server's sequence when the wheel has none or a lower one; the
/// new state then, else nothing.
std::optional<LuckyDrawRuntimeState> apply_lucky_draw_server_seq(LuckyDrawRegistry& registry, std::string_view id,
                                                                 std::int64_t seq);

/// The body uploaded for one wheel: activeConfigId, durationSeconds, endedAt,
/// rotationDeg, startedAt, status, updatedAt, winnerIndex, winnerOptionId.
nlohmann::json lucky_draw_sync_snapshot(const LuckyDrawSnapshot& snapshot);

}  // namespace zelto::engine
