#pragma once
// Registered configurations of the interactive tools (voting tool, lucky-draw
// wheel, like board) as the user interface sends them, and the rules by which
// the tools turn the loosely typed settings into the values they work with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "runtime_engine/model/tool_inputs.hpp"

namespace zelto::engine {

// ---- records as read -------------------------------------------------------
// Scalar settings stay raw JSON values (null when missing); only the option
// lists and the records themselves can fail to read.

/// One voting option as sent; any "id" is ignored (options are numbered).
struct VotingOptionInput {
  nlohmann::json text;

  bool operator==(const VotingOptionInput&) const = default;
};

/// One lucky-draw option as sent.
struct LuckyOptionInput {
  nlohmann::json text;

  bool operator==(const LuckyOptionInput&) const = default;
};

/// Voting settings as the host edited them.
struct VotingToolConfigInput {
  nlohmann::json title;
  nlohmann::json durationSeconds;
  nlohmann::json resultDisplay;
  nlohmann::json allowMultipleVotes;
  nlohmann::json sortByResult;
  nlohmann::json voteMatchMode;
  std::vector<VotingOptionInput> options;

  bool operator==(const VotingToolConfigInput&) const = default;
};

/// Lucky-draw settings as the host edited them.
struct LuckyDrawConfigInput {
  nlohmann::json title;
  nlohmann::json skin;
  nlohmann::json pointerPosition;
  nlohmann::json durationSeconds;
  std::vector<LuckyOptionInput> options;

  bool operator==(const LuckyDrawConfigInput&) const = default;
};

/// Like-board settings as the host edited them.
struct LikeBoardConfigInput {
  nlohmann::json title;
  nlohmann::json showNickname;
  nlohmann::json showAvatar;
  nlohmann::json showCount;
  nlohmann::json displayRange;
  nlohmann::json skin;

  bool operator==(const LikeBoardConfigInput&) const = default;
};

/// A voting configuration registered by the user interface.
struct VotingToolRegisteredConfig {
  std::string id;
  std::string roomTiktokId;
  std::optional<std::string> widgetToken;
  VotingToolConfigInput config;
  std::optional<VotingToolSnapshotInput> snapshot;

  bool operator==(const VotingToolRegisteredConfig&) const = default;
};

/// A lucky-draw configuration registered by the user interface.
struct LuckyDrawRegisteredConfig {
  std::string id;
  std::string roomTiktokId;
  std::optional<std::string> widgetToken;
  LuckyDrawConfigInput config;
  std::optional<LuckyDrawSnapshotInput> snapshot;

  bool operator==(const LuckyDrawRegisteredConfig&) const = default;
};

/// The like-board configuration registered by the user interface.
struct LikeBoardRegisteredConfig {
  std::string id;
  std::string roomTiktokId;
  std::optional<std::string> widgetToken;
  LikeBoardConfigInput config;
  std::optional<LikeBoardSnapshotInput> snapshot;

  bool operator==(const LikeBoardRegisteredConfig&) const = default;
};

/// Reads one registered voting configuration (object or 5-element array form);
/// gives the record or the reader's message.
Result<VotingToolRegisteredConfig> read_voting_tool_registered_config(const nlohmann::json& value);
/// Reads one registered lucky-draw configuration.
Result<LuckyDrawRegisteredConfig> read_lucky_draw_registered_config(const nlohmann::json& value);
/// Reads the registered like-board configuration.
Result<LikeBoardRegisteredConfig> read_like_board_registered_config(const nlohmann::json& value);

/// Reads a list of registered voting configurations: the value must be an
/// array; the first failing element fails the list.
Result<std::vector<VotingToolRegisteredConfig>> read_voting_tool_registered_configs(const nlohmann::json& value);
/// Reads a list of registered lucky-draw configurations.
Result<std::vector<LuckyDrawRegisteredConfig>> read_lucky_draw_registered_configs(const nlohmann::json& value);

// ---- normalised settings ---------------------------------------------------

/// One option as a tool keeps it: `id` is its position from 1, in decimal.
struct ToolOption {
  std::string id;
  std::string text;

  bool operator==(const ToolOption&) const = default;
};

/// Voting settings after normalisation.
struct VotingToolConfig {
  std::string title;
  std::int64_t durationSeconds = 120;
  std::string resultDisplay = "percent_and_count";
  bool allowMultipleVotes = true;
  bool sortByResult = true;
  std::string voteMatchMode = "option_id";
  std::vector<ToolOption> options;

  bool operator==(const VotingToolConfig&) const = default;
};

/// Longest lucky-draw spin in seconds, seven days: far beyond any wheel a
/// stream shows, while the spin's turns, its rotation and its end-of-spin
/// sleep stay exact and in range. Longer spins (and saturated ones) are cut
/// to it, so the state never announces a spin the program will not wait for.
inline constexpr std::int64_t kMaxLuckyDrawSpinSeconds = 7 * 86400;

/// Lucky-draw settings after normalisation.
struct LuckyDrawConfig {
  std::string title;
  std::string skin = "1";
  std::string pointerPosition = "top";
  std::int64_t durationSeconds = 10;
  std::vector<ToolOption> options;

  bool operator==(const LuckyDrawConfig&) const = default;
};

/// First and last place of the liker ranking that the like board shows.
struct LikeBoardDisplayRange {
  std::int64_t from = 1;
  std::int64_t to = 10;

  bool operator==(const LikeBoardDisplayRange&) const = default;
};

/// Like-board settings after normalisation.
struct LikeBoardConfig {
  std::string title;
  bool showNickname = true;
  bool showAvatar = true;
  bool showCount = true;
  LikeBoardDisplayRange displayRange;
  std::string skin = "classic";

  bool operator==(const LikeBoardConfig&) const = default;
};

/// Text form of a setting: a string unchanged, a number as its JSON text, a
/// boolean as "true"/"false", anything else the empty text.
std::string tool_text_form(const nlohmann::json& value);
/// Flag: true unless the value is exactly JSON false.
bool tool_flag(const nlohmann::json& value);
/// Number: a JSON number, or a string that, trimmed, parses as a decimal
/// floating-point number (which may be infinite or NaN); else none.
std::optional<double> tool_number(const nlohmann::json& value);

/// Voting normalisation: duration rounded half up and clamped to 1..86400
/// (120 when missing, 0 or not finite); the first 10 options, padded to 2.
VotingToolConfig normalize_voting_tool_config(const VotingToolConfigInput& input);
/// Lucky-draw normalisation: duration rounded half up, at least 2 (10 when
/// missing, 0 or not finite); the first 18 options, padded to 2.
LuckyDrawConfig normalize_lucky_draw_config(const LuckyDrawConfigInput& input);
/// Like-board normalisation: show flags (count forced on when all are off),
/// display range within 1..100, skin "1".."4" or "classic".
LikeBoardConfig normalize_like_board_config(const LikeBoardConfigInput& input);

}  // namespace zelto::engine
