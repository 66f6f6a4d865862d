#pragma once
// The store's tool states: the newest state of the voting tool, the lucky
// draw and the like board, the order of their pushes, and the payload a
// tool widget of one token is shown.

#include "widget_server/widget_kind.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelto::widget {

/// The seq of a tool snapshot: null 0, true 1, false 0, a finite number
/// itself, a trimmed decimal text its value (empty 0); nothing otherwise.
std::optional<double> snapshot_seq_value(const nlohmann::json& value);

/// The seq of a tool payload: from payload.snapshot.seq when that key exists.
std::optional<double> tool_payload_seq(const nlohmann::json& payload);

/// The payload a widget of `token` is shown for `state`, the tool's state
/// object ({"configId","roomTiktokId"?,"config","snapshot"}, with an idle
/// snapshot made at `now_ms` while the tool has no running one); nothing
/// when no configuration of the state is the token's.
std::optional<nlohmann::json> build_tool_payload(ToolFeature feature, const nlohmann::json& state,
                                                 std::string_view token, std::int64_t now_ms);

class ToolStates {
 public:
  const std::optional<nlohmann::json>& state(ToolFeature feature) const { return states_[index(feature)]; }
  /// The number of the next push of `feature`, in the order of this call;
  /// callable without the store lock.
  std::uint64_t issue_push(ToolFeature feature) { return ++issued_[index(feature)]; }
  /// Stores `state` as push `push`: false (and nothing stored) when a push
  /// issued later was stored already, so a push that lost the race for the
  /// lock cannot put an older state back.
  bool store(ToolFeature feature, nlohmann::json state, std::uint64_t push);
  /// What an account change forgets: the voting and lucky-draw states.
  void forget_account();

 private:
  static std::size_t index(ToolFeature feature) { return static_cast<std::size_t>(feature); }
  std::optional<nlohmann::json> states_[kToolCount];
  std::array<std::uint64_t, kToolCount> stored_{};
  std::array<std::atomic<std::uint64_t>, kToolCount> issued_{};
};

}  // namespace zelto::widget
