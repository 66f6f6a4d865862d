#pragma once
// The overlay widget kinds, the two relays and the three tools, with the
// names each goes by on the wire, in the log and in runtime links.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelto::widget {

/// The overlay widget kinds, numbered as on the wire.
enum class WidgetKind : std::uint8_t {
  main = 0,
  leaderboard = 1,
  effect = 2,
  user_rank = 3,
  voting_tool = 4,
  lucky_draw = 5,
  profile_border = 6,
  like_board = 7,
  fountain = 8,
  label_printer = 9,
};

/// "main", "leaderboard", …, "label_printer": the "widget" of every frame.
std::string_view widget_wire_name(WidgetKind kind);
/// "Main", "UserRank", …: the kind as the log names it.
std::string_view widget_kind_variant_name(WidgetKind kind);
/// The kind of a runtime link's "kind" text ("user_rank", "voting-tool",
/// "lucky-draw", "profile-border", "like-board", "label-printer", …), matched
/// exactly; nothing for any other text.
std::optional<WidgetKind> widget_kind_from_link_text(std::string_view text);
/// main, leaderboard, effect and user_rank.
bool is_runtime_kind(WidgetKind kind);

/// The two relays and the client kind each serves.
enum class RelayKind : std::uint8_t { fountain = 0, label_printer = 1 };
WidgetKind relay_client_kind(RelayKind kind);
/// The relay a fountain or label_printer client is served by.
std::optional<RelayKind> relay_of(WidgetKind kind);

/// The tools addressed by feature number.
enum class ToolFeature : std::uint8_t { voting = 0, lucky_draw = 1, like_board = 2 };
inline constexpr std::size_t kToolCount = 3;
/// voting_tool, lucky_draw or like_board.
WidgetKind tool_kind(ToolFeature feature);
/// The tool a voting_tool, lucky_draw or like_board client shows.
std::optional<ToolFeature> feature_of(WidgetKind kind);

}  // namespace zelto::widget
