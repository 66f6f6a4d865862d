#pragma once
// The TikTok push-channel collector: one task per connection attempt.

#include "core/result.hpp"
#include "live_collector/collector_events.hpp"

#include <boost/asio/awaitable.hpp>

namespace zelto::collector {

/// Follows one TikTok live room: connects (through `wsProxyUrl` when set,
/// else directly with one retry through the system proxy, each attempt within
/// 8 s), reports `Connected`, sends the enter-room frame, heartbeats every
/// 10 s, acknowledges the frames that ask for it, forwards every message and
/// reports its end with `Closed`. Success once it reported its end or found
/// the session gone; an error (with its chain of causes) when the
/// connection never worked. Never reconnects.
boost::asio::awaitable<Status> run_tiktok_ws_collector(CollectorConnectArgs args, CollectorContext ctx = {});

}  // namespace zelto::collector
