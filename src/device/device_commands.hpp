#pragma once
// `get_device_info`, `set_device_name` and `get_app_version`.

#include "handle/command_dispatch.hpp"

namespace zelto::app {

void add_device_commands(CommandTable& table);

}  // namespace zelto::app
