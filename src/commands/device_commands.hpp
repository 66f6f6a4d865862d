#pragma once
// `get_device_info`, `set_device_name` and `get_app_version`.

#include "app_context/command_dispatch.hpp"

namespace zelto::app {

void add_device_commands(CommandTable& table);

}  // namespace zelto::app
