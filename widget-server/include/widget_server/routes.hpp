#pragma once
// The router of the local widget server: "/realtime/*rest" opens a widget
// WebSocket for a registered runtime link, every other path goes to the
// remote page proxy. Each request must name this server in its Host header
// (127.0.0.1:PORT or localhost:PORT), which keeps pages of other sites that
// resolve their own name to 127.0.0.1 away from it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zelto::widget {

class WidgetServer;
class WidgetProxy;
struct WidgetRouter;

/// Largest request head (request line and headers) read.
inline constexpr std::size_t kMaxRequestHeaderBytes = 65536;

/// The answer to a request whose Host header names another server.
inline constexpr unsigned kBadHostStatus = 403;
inline constexpr const char* kBadHostBody = "invalid Host header";

/// The router of one serve task over the shared state, the page proxy and
/// the port being served.
std::shared_ptr<const WidgetRouter> widget_router(std::shared_ptr<WidgetServer> server,
                                                  std::shared_ptr<const WidgetProxy> proxy, std::uint16_t port);

}  // namespace zelto::widget
