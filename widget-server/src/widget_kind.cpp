/*
 * Translates widget kinds to and from text and sorts them into runtime, relay and tool kinds. The
 * three name tables are indexed by the numeric value of the kind, so a change in the order of the
 * enum has to be made in each table too. Frames and links spell some kinds differently:
 * "voting_tool" in a frame is "voting-tool" in a link.
 */
#include "widget_server/widget_kind.hpp"

#include <iterator>

namespace zelto::widget {

std::string_view widget_wire_name(WidgetKind kind) {
  static constexpr std::string_view names[] = {"main",       "leaderboard",    "effect",     "user_rank",
                                               "voting_tool", "lucky_draw",    "profile_border", "like_board",
                                               "fountain",   "label_printer"};
  return names[static_cast<std::size_t>(kind)];
}

std::string_view widget_kind_variant_name(WidgetKind kind) {
  static constexpr std::string_view names[] = {"Main",       "Leaderboard", "Effect",        "UserRank",
                                               "VotingTool", "LuckyDraw",   "ProfileBorder", "LikeBoard",
                                               "Fountain",   "LabelPrinter"};
  return names[static_cast<std::size_t>(kind)];
}

// The position of the match becomes the kind, and the match is exact. "lucky-draw" is found at
// index 5, "lucky_draw" is not found, and "user_rank" keeps its underscore here.
std::optional<WidgetKind> widget_kind_from_link_text(std::string_view text) {
  static constexpr std::string_view texts[] = {"main",       "leaderboard",   "effect",         "user_rank",
                                               "voting-tool", "lucky-draw",   "profile-border", "like-board",
                                               "fountain",   "label-printer"};
  for (std::size_t i = 0; i < std::size(texts); ++i)
    if (texts[i] == text) return static_cast<WidgetKind>(i);
  return std::nullopt;
}

// Relies on the first four kinds, 0 to 3, being main, leaderboard, effect and user_rank; a kind
// inserted among them would shift this limit.
bool is_runtime_kind(WidgetKind kind) { return static_cast<std::uint8_t>(kind) <= 3; }

WidgetKind relay_client_kind(RelayKind kind) {
  return kind == RelayKind::fountain ? WidgetKind::fountain : WidgetKind::label_printer;
}

std::optional<RelayKind> relay_of(WidgetKind kind) {
  if (kind == WidgetKind::fountain) return RelayKind::fountain;
  if (kind == WidgetKind::label_printer) return RelayKind::label_printer;
  return std::nullopt;
}

WidgetKind tool_kind(ToolFeature feature) {
  switch (feature) {
    case ToolFeature::voting:
      return WidgetKind::voting_tool;
    case ToolFeature::lucky_draw:
      return WidgetKind::lucky_draw;
    case ToolFeature::like_board:
      return WidgetKind::like_board;
  }
  // Reached only by a value outside the three features; it gives the function a result on every
  // path.
  return WidgetKind::voting_tool;
}

// The inverse of tool_kind; a kind that is not a tool gives none.
std::optional<ToolFeature> feature_of(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::voting_tool:
      return ToolFeature::voting;
    case WidgetKind::lucky_draw:
      return ToolFeature::lucky_draw;
    case WidgetKind::like_board:
      return ToolFeature::like_board;
    default:
      return std::nullopt;
  }
}

}  // namespace zelto::widget
