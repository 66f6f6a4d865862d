#pragma once
// Opening links with the desktop's default handler.

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace zelto::shell {

/// True for the link kinds handed to the desktop: http, https, mailto, tel.
bool is_link_url(std::string_view url);

/// Starts `program` (default "xdg-open", found on PATH) with the URL as its
/// only argument, never through a shell. Refuses anything but a link URL.
/// Does not wait for the program; its exit is collected in the background.
Status launch_url(const std::string& url, const std::string& program = "xdg-open");

}  // namespace zelto::shell
