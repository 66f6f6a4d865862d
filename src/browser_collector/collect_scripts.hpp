#pragma once
// The two scripts the browser collector injects into the host's live page:
// the hook (main frame: socket listener, age-gate watch, page probe) and the
// page script (every frame: foreground disguise and muting).

#include <string>
#include <string_view>

namespace zelto::app::browser_collect {

/// The hook with its two placeholders, "__ZELTO_BC_TOKEN__" and
/// "__ZELTO_BC_HOST__", each standing where a JavaScript string literal goes.
std::string_view browser_collect_hook();
/// The page script, injected unchanged.
std::string_view browser_collect_page();

/// The hook with the page token and the lower-case handle filled in, each
/// written as a JSON string literal.
std::string prepare_browser_collect_hook(std::string_view token, std::string_view host);

}  // namespace zelto::app::browser_collect
