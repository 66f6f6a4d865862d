#pragma once
// The check-in display configuration: whatever the host's page or the vendor
// server sends is reduced to one fully populated object of twelve keys, so
// that every reader can rely on each key being present with its type.

#include <nlohmann/json.hpp>

namespace zelto::app {

/// The twelve keys with their defaults, clamps and allowed values; keys of
/// `raw` that are not among them are dropped. A `raw` that is no object
/// gives the defaults. Normalising a normalised object gives an equal one.
nlohmann::json normalize_check_in_display_config(const nlohmann::json& raw);

}  // namespace zelto::app
