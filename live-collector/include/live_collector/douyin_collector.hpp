#pragma once
// The Douyin push-channel collector: one task per connection attempt.

#include "core/result.hpp"
#include "live_collector/collector_events.hpp"

#include <boost/asio/awaitable.hpp>

namespace zelto::collector {

/// Follows one Douyin live room: connects (through `wsProxyUrl` when set,
/// else directly, within 8 s), reports `Connected`, sends a first heartbeat,
/// heartbeats every 10 s, acknowledges the frames that ask for it, passes
/// every message on, ends on the live-end control message and reports its
/// end with `Closed`. Results as for the TikTok collector.
boost::asio::awaitable<Status> run_douyin_ws_collector(CollectorConnectArgs args, CollectorContext ctx = {});

}  // namespace zelto::collector
