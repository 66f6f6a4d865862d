#pragma once
// The self-update commands: `app_update_check`, `app_update_download`,
// `app_update_install` and `app_update_dismiss`, each reported with
// "app-update-status" and answered with the same status object.

#include "app_context/command_dispatch.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace zelto::app {

struct GeneratedContext;

void add_update_commands(CommandTable& table);

/// Registers what the update and version commands read of the build: the
/// package identity and the updater settings (with `restart`, which ends the
/// program and starts the installed one).
void register_package_services(App& app, const GeneratedContext& context, std::function<void()> restart);

}  // namespace zelto::app
