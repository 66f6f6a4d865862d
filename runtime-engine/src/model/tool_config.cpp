/*
 * Turns loosely typed tool settings into complete configurations with bounded values, and reads
 * registered configurations from JSON. The normalize functions go field by field through small
 * helpers: tool_text_form for texts, tool_flag for switches, one_of for closed choices, and
 * tool_number with a rounding step and a clamp for numbers. An unusable value is replaced by a
 * default, so normalizing has no failure result. The read functions differ in this: they hand the
 * JSON to the record tables and return a Result.
 */
#include "runtime_engine/model/tool_config.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/json/loose_numbers.hpp"

#include "tool_tables.hpp"

namespace zelto::engine {

namespace {

using Json = nlohmann::json;

std::int64_t round_half_up_saturating(double x) { return loose::saturate_i64(loose::round_half_up(x)); }
std::int64_t round_half_away_saturating(double x) { return loose::saturate_i64(loose::round_half_away(x)); }

// A setting that must be one of a few exact texts keeps that text; anything
// else (other texts, other kinds, null) gives the fallback.
std::string one_of(const Json& value, std::initializer_list<std::string_view> accepted, std::string_view fallback) {
  // get_ref throws when the value holds another kind, so the kind is tested first. The number 2 is
  // therefore not the text "2" and gives the fallback.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (auto candidate : accepted) {
      if (text == candidate) return text;
    }
  }
  return std::string(fallback);
}

// Ids are the 1-based positions as text, given after the cut at `limit`. A single option "A" comes
// back as {"1", "A"} and {"2", ""}, since at least two entries are returned even for empty input.
template <class Option>
std::vector<ToolOption> number_options(const std::vector<Option>& input, std::size_t limit) {
  std::vector<ToolOption> options;
  const auto kept = std::min(input.size(), limit);
  // Reserves room for two even when fewer are kept, because the padding loop fills up to two.
  options.reserve(std::max<std::size_t>(kept, 2));
  for (std::size_t i = 0; i < kept; ++i) {
    options.push_back({std::to_string(i + 1), tool_text_form(input[i].text)});
  }
  while (options.size() < 2) options.push_back({std::to_string(options.size() + 1), {}});
  return options;
}

// Whole seconds from a duration setting; `fallback` when there is no usable
// number. Zero is tested on the number as given, before rounding.
std::int64_t whole_seconds(const Json& value, std::int64_t fallback) {
  const auto number = tool_number(value);
  // An exact 0 gives the fallback, but 0.4 passes, is rounded to 0 and is then lifted to the
  // minimum by the caller's clamp.
  if (!number || *number == 0 || !std::isfinite(*number)) return fallback;
  return round_half_up_saturating(*number);
}

// Zero counts as a real number here, unlike in whole_seconds: an upper end of 0 is clamped to
// `from` and not replaced by 10.
std::int64_t range_end(const Json& value, std::int64_t fallback) {
  const auto number = tool_number(value);
  return number ? round_half_away_saturating(*number) : fallback;
}

}  // namespace

std::string tool_text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.dump();
    // Null, arrays and objects have no text form and become empty text.
    default:
      return {};
  }
}

// Only a literal false switches a flag off; null, 0 and the text "false" all count as on.
bool tool_flag(const Json& value) { return !(value.is_boolean() && !value.get<bool>()); }

std::optional<double> tool_number(const Json& value) { return loose::number_of(value); }

VotingToolConfig normalize_voting_tool_config(const VotingToolConfigInput& input) {
  VotingToolConfig config;
  config.title = tool_text_form(input.title);
  config.durationSeconds = std::clamp<std::int64_t>(whole_seconds(input.durationSeconds, 120), 1, 86400);
  config.resultDisplay = one_of(input.resultDisplay, {"percent", "count"}, "percent_and_count");
  config.allowMultipleVotes = tool_flag(input.allowMultipleVotes);
  config.sortByResult = tool_flag(input.sortByResult);
  config.voteMatchMode = one_of(input.voteMatchMode, {"option_id_or_text", "option_text"}, "option_id");
  config.options = number_options(input.options, 10);
  return config;
}

LuckyDrawConfig normalize_lucky_draw_config(const LuckyDrawConfigInput& input) {
  LuckyDrawConfig config;
  config.title = tool_text_form(input.title);
  config.skin = one_of(input.skin, {"2", "3", "4", "8", "9"}, "1");
  config.pointerPosition = one_of(input.pointerPosition, {"left", "right", "bottom"}, "top");
  config.durationSeconds = std::clamp<std::int64_t>(whole_seconds(input.durationSeconds, 10), 2, kMaxLuckyDrawSpinSeconds);
  config.options = number_options(input.options, 18);
  return config;
}

LikeBoardConfig normalize_like_board_config(const LikeBoardConfigInput& input) {
  LikeBoardConfig config;
  config.title = tool_text_form(input.title);
  config.showNickname = tool_flag(input.showNickname);
  config.showAvatar = tool_flag(input.showAvatar);
  config.showCount = tool_flag(input.showCount);
  // With all three parts off a liker would have nothing to show, so the count is switched back on.
  if (!config.showNickname && !config.showAvatar && !config.showCount) config.showCount = true;
  if (input.displayRange.is_array() && input.displayRange.size() >= 2) {
    const auto from = std::clamp<std::int64_t>(range_end(input.displayRange[0], 1), 1, 100);
    // The lower limit is the `from` just computed, so [20, 5] becomes 20 to 20 and the range can't
    // run backwards.
    const auto to = std::clamp<std::int64_t>(range_end(input.displayRange[1], 10), from, 100);
    config.displayRange = {from, to};
  }
  const auto skin = tool_text_form(input.skin);
  // The size test guards skin[0] against empty text. The number 3 and the text "3" both pass,
  // because tool_text_form gives them the same form.
  config.skin = skin.size() == 1 && skin[0] >= '1' && skin[0] <= '4' ? skin : "classic";
  return config;
}

Result<VotingToolRegisteredConfig> read_voting_tool_registered_config(const Json& value) {
  return zelto::json::read<VotingToolRegisteredConfig>(value);
}

Result<LuckyDrawRegisteredConfig> read_lucky_draw_registered_config(const Json& value) {
  return zelto::json::read<LuckyDrawRegisteredConfig>(value);
}

Result<LikeBoardRegisteredConfig> read_like_board_registered_config(const Json& value) {
  return zelto::json::read<LikeBoardRegisteredConfig>(value);
}

Result<std::vector<VotingToolRegisteredConfig>> read_voting_tool_registered_configs(const Json& value) {
  return zelto::json::read<std::vector<VotingToolRegisteredConfig>>(value);
}

Result<std::vector<LuckyDrawRegisteredConfig>> read_lucky_draw_registered_configs(const Json& value) {
  return zelto::json::read<std::vector<LuckyDrawRegisteredConfig>>(value);
}

}  // namespace zelto::engine
