#pragma once
// What the page and the vendor snapshots see of a timed feature: the view of
// one runtime brought to the current time, the state payload of a feature
// ({"roomTiktokId", "runtimes", "configs"}) and the load of a registration
// record with its stored snapshot.

#include "timed_features/timed_feature_state.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

/// Refreshes the runtime to now and answers its view: the state with
/// "anchorAt" and the clock brought to now, plus the event log (timer) or
/// the configuration's display, completion action, time and items and the
/// ranking's sums (gift-rank).
nlohmann::json build_timed_feature_view(TimedFeatureRuntime& rt, std::int64_t now);

/// {"widgetToken", "roomTiktokId", "config"} of one runtime.
nlohmann::json timed_feature_config_entry(const TimedFeatureRuntime& rt);

/// "additional-runtime-timer-state" or "additional-runtime-gift-rank-state".
std::string timed_feature_state_event(std::string_view feature);

/// A runtime built from a registration record {"id", "roomTiktokId",
/// "widgetToken", "config", "snapshot"}, its snapshot restored; not dirty.
TimedFeatureRuntime load_timed_feature_registration(std::string_view feature, const nlohmann::json& registration,
                                                    std::int64_t now);

}  // namespace zelto::app
