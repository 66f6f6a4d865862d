#pragma once
// The user interface compiled into the program (generated at build time
// from its built folder).

#include "shell/embedded_assets.hpp"

namespace zelto::app {

/// The static asset table of the embedded user interface.
shell::EmbeddedAssetTable ui_asset_table();

/// The placeholder page that checks the bridge (the test origin serves it on
/// request; the program never embeds it beside the interface).
shell::EmbeddedAssetTable placeholder_asset_table();

}  // namespace zelto::app
