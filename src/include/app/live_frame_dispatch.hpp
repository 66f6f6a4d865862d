#pragma once
// The live room's frame dispatcher: one call per message a collector task
// took from the push channel. It decodes the message by its method name,
// turns it into our own live event, shows it to the user interface and hands
// it to the services that react to live traffic.

#include "live_collector/collector_events.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace zelto::app {

class AppHandle;
class RuntimeService;
struct PipelineCounters;

/// What the dispatcher keeps between calls (the gift intake's tables, the
/// relay queues, the handles of the services fed from live traffic). One per
/// live room service; created by `make_live_dispatch_state`.
class LiveDispatchState;

/// The context a live session passes with every message.
struct LiveDispatchContext {
  /// Emits events to the user interface; null in tests that do not look.
  AppHandle* app = nullptr;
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

/// Handles one message; never blocks and never fails (bad bodies are
/// counted and logged).
void handle_live_ws_frame(const LiveDispatchContext& ctx, collector::Message message);

}  // namespace zelto::app
