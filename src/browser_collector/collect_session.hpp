#pragma once
// One browser collection session: it opens the host's live page in a
// collector window, follows ("locks") the page's push-channel socket of the
// live room, decodes that socket's frames and posts their messages into the
// live session's channel as the direct collector does, and watches the page
// with a one-second ticker (first frame, silence, the live-ended page, the
// captcha and age gates). While the host is not live yet it waits on the
// page, probing the room status, and reloads the page when the host goes live.

#include "browser_collector/collect_bridge.hpp"
#include "browser_collector/collect_windows.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "live_collector/collector_events.hpp"
#include "live_collector/tiktok_room.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::shell {
class AppHandle;
}

namespace zelto::app::browser_collect {

/// The room's live status for a handle; none when the lookup failed.
using RoomStatusLookup =
    std::function<boost::asio::awaitable<std::optional<collector::RoomLiveStatus>>(std::string handle)>;

/// What a session works with. The defaults are the program's process-wide
/// parts; tests hand in their own.
struct BrowserCollectEnv {
  shell::AppHandle* app = nullptr;
  const Clock* clock = &SystemClock::instance();
  ActiveCollectSlot* slot = &active_collect_slot();
  CollectWindowMemory* memory = &collect_window_memory();
  CollectWindowEvents* window_events = &collect_window_events();
  /// Session numbers, starting at 1.
  std::atomic<std::uint64_t>* session_counter = nullptr;
  /// "scheme://host[:port]" of the live site.
  std::string page_origin = "https://www.tiktok.com";
  RoomStatusLookup room_status;
  collector::PushFrameLimits frame_limits;
  collector::CollectorCounters counters = collector::default_collector_counters();
};

/// The program's session counter.
std::atomic<std::uint64_t>& collect_session_counter();

/// The handle without blanks and leading "@" when it is a TikTok unique id
/// (1 to 64 of A-Z, a-z, 0-9, "." and "_"); the error otherwise.
Result<std::string> collect_page_handle(std::string_view host);

/// Runs one session until it ends. Fails, before any window opens, when the
/// handle is not a TikTok unique id, and when the window cannot be created.
boost::asio::awaitable<Status> run_browser_collect_session(BrowserCollectEnv env, std::string host,
                                                           collector::CollectorEventSender events, bool reconnect);

}  // namespace zelto::app::browser_collect
