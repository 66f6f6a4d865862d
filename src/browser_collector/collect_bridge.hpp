#pragma once
// The page-to-host side of the browser collector: what the injected hook
// reports, the process-wide slot through which reports reach the one active
// session, and the handler of the plugin "browser-collect".
//
// A report reaches the session only when it carries the session's token (128
// random bits, compared in constant time) and comes from the session's own
// window showing the live site. Frames are bounded in size and in number
// while they wait for the session; what does not fit is dropped and counted.

#include "core/channel.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelto::shell {
struct Invocation;
struct Plugin;
}  // namespace zelto::shell

namespace zelto::app::browser_collect {

inline constexpr std::string_view kLogTarget = "zelto_desk::browser_collect";
inline constexpr std::string_view kPluginName = "browser-collect";
inline constexpr std::string_view kWindowPrefix = "browser-collect-";

/// One binary frame the page received on socket `socket_id`.
struct Frame {
  std::string socket_id;
  std::vector<std::uint8_t> data;
};
/// The page opened a push-channel socket.
struct SocketOpened {
  std::string socket_id;
  std::string page_id;
  std::string url;
  std::string path;
};
/// Such a socket closed.
struct SocketClosed {
  std::string socket_id;
  std::optional<std::uint16_t> code;
};
/// The page probe's result.
struct PageStateChanged {
  std::optional<std::string> alert;
  bool ended = false;
};
/// The collector window lost the focus.
struct WindowBlurred {};
/// The collector window was destroyed.
struct WindowClosed {};

using BridgeMessage = std::variant<Frame, SocketOpened, SocketClosed, PageStateChanged, WindowBlurred, WindowClosed>;

/// How much the page may hand over.
struct BridgeLimits {
  /// Largest frame body accepted.
  std::size_t max_frame_bytes = std::size_t{4} << 20;
  /// Frames waiting for the session at most.
  std::size_t max_queued_frames = 4096;
};

/// A new random page token: 32 lower-case hex digits (128 bits).
std::string new_page_token();
/// Equal texts, in time that depends on the lengths only.
bool same_token(std::string_view a, std::string_view b);

/// The process-wide routing slot: at most one active session's queue,
/// session number, token and the page origin its window shows.
class ActiveCollectSlot {
 public:
  struct Entry {
    Sender<BridgeMessage> queue;
    std::uint64_t session = 0;
    std::string token;
    /// "scheme://host[:port]" of the live site.
    std::string page_origin;
    /// Frames handed to the queue and not yet taken by the session.
    std::shared_ptr<std::atomic<std::size_t>> queued_frames = std::make_shared<std::atomic<std::size_t>>(0);
  };

  /// Puts `entry` in, dropping the previous one.
  void replace(Entry entry);
  /// Empties the slot when it holds session `session`.
  void clear_if(std::uint64_t session);
  /// The active session's number.
  std::optional<std::uint64_t> session() const;

  /// Hands `item` to the active session when `token` is its token and the
  /// caller is its window at its page origin; false (dropped) otherwise. A
  /// frame over the limits is dropped and counted.
  bool forward(std::string_view token, std::string_view window_label, std::string_view origin, BridgeMessage item);

  void set_limits(BridgeLimits limits);
  BridgeLimits limits() const;
  /// Frames dropped for their size or for a full queue, since the last take
  /// (the start before the first).
  std::uint64_t dropped_frames() const { return dropped_frames_.load(); }
  /// Reports refused for a wrong token or caller, since the last take.
  std::uint64_t refused_reports() const { return refused_reports_.load(); }
  /// Each count, swapped to 0 (the minute summary's take).
  std::uint64_t take_dropped_frames() { return dropped_frames_.exchange(0); }
  std::uint64_t take_refused_reports() { return refused_reports_.exchange(0); }

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  BridgeLimits limits_;
  std::atomic<std::uint64_t> dropped_frames_{0};
  std::atomic<std::uint64_t> refused_reports_{0};
};

/// The program's slot.
ActiveCollectSlot& active_collect_slot();

/// Handles one call of the plugin ("ws_event", "page_state", "frame");
/// false for another command name. Every handled call resolves with null;
/// arguments that do not match are rejected with the argument error.
bool handle_browser_collect_invoke(ActiveCollectSlot& slot, const std::string& command, shell::Invocation& inv);

/// The plugin over `slot`: callable only from "browser-collect-*" windows.
shell::Plugin browser_collect_plugin(ActiveCollectSlot& slot);

}  // namespace zelto::app::browser_collect
