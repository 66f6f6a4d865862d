#pragma once
// The live room's frame dispatcher: one call per message a collector task
// took from the push channel. It has the message decoded by its method name
// into our own live event (live_collector/live_message_decode.hpp), shows it
// to the user interface and hands it to the services that react to live
// traffic.

#include "live_collector/collector_events.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app {

class RuntimeService;
struct PipelineCounters;

/// What the dispatcher hands live traffic to besides the runtime (the relay
/// queues, the label-printer relay, the services fed from live traffic) and
/// the clock it reads. One per live room service; see live_fanout.hpp and
/// `make_live_dispatch_state`.
struct LiveDispatchState;

/// The context a live session passes with every message.
struct LiveDispatchContext {
  /// Emits events to the user interface; null in tests that do not look.
  shell::AppHandle* app = nullptr;
  /// The service-wide live diagnostics switch (off until the user sets it).
  const std::atomic<bool>* diagnostics_enabled = nullptr;
  /// The connection's platform as given to the connect command.
  std::string platform;
  /// The room key: the trimmed room TikTok id, else the host name.
  std::string room_key;
  std::shared_ptr<RuntimeService> runtime;
  std::shared_ptr<LiveDispatchState> state;
  PipelineCounters* counters = nullptr;
};

/// Douyin when `platform` equals "douyin" ignoring ASCII letter case.
bool is_douyin_platform(std::string_view platform);

/// Handles one message; never blocks and never fails (bad bodies are
/// counted and logged).
void handle_live_ws_frame(const LiveDispatchContext& ctx, collector::Message message);

}  // namespace zelto::app
