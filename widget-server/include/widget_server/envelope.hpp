#pragma once
// The sealed widget frame and a client's link. A widget that connects through
// a runtime link exchanges its frames as AES-256-GCM envelopes:
//
//   "M1" | nonce (12) | ciphertext (n) | tag (16)        n + 30 bytes
//
// with the associated data "M1S2C" from server to widget and "M1C2S" from
// widget to server, under a 32-byte key that both ends derive from the link
// code. A connection without a key exchanges plain JSON text.

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/event.hpp"
#include "core/result.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::widget {

using LinkKey = std::array<std::uint8_t, 32>;

/// The default of the 10-byte label in front of the link code in the key
/// derivation; the widget pages use the same value.
inline constexpr std::string_view kDefaultLinkKeyPrefix = "ZELTO-LINK";
/// Bytes an envelope adds to its plaintext.
inline constexpr std::size_t kEnvelopeOverhead = 30;
/// Largest plaintext of an inbound envelope (4 MiB).
inline constexpr std::size_t kMaxInboundPlaintext = 4194304;

/// SHA-256 over `prefix` followed by the code's bytes.
LinkKey derive_link_envelope_key(std::string_view prefix, std::string_view code);

enum class EnvelopeDirection { server_to_client, client_to_server };

/// Seals `text` with a fresh nonce from the OS CSPRNG. Fails only when the
/// random generator or the cipher fails (an internal fault).
Result<std::string> seal_envelope(const LinkKey& key, std::string_view text, EnvelopeDirection direction);
/// Opens one envelope sealed for `direction`: nothing when it is too short,
/// too long, has the wrong magic, fails the tag or is not UTF-8.
std::optional<std::string> open_envelope(const LinkKey& key, std::span<const std::uint8_t> frame,
                                         EnvelopeDirection direction);

/// A message's bytes as queued: immutable, so one sealed frame can sit in
/// the queues of every client of its link at once.
using SharedBytes = std::shared_ptr<const std::string>;

/// One entry of a client's outbound queue, drained by its writer task.
struct OutboundItem {
  enum class Kind : std::uint8_t { binary, text, close };
  Kind kind = Kind::text;
  /// The message bytes (binary and text items); null for a close.
  SharedBytes bytes;
  /// Bytes added to the link's queued-byte counter; the writer subtracts
  /// them once the message is written. Close items count 0.
  std::uint64_t counted = 0;
  std::uint16_t close_code = 0;
  std::string close_reason;
};

/// How a link's queue starts its writer. The writer drains the queue on its
/// connection's strand and goes idle when it is empty; the first frame
/// queued for an idle writer starts it again (the session starts the
/// writers of a publication's widgets together, so that a publication to
/// many widgets wakes no thread per widget).
class WriterWake {
 public:
  /// Runs (at most once per idle spell, on the queueing thread) to start
  /// the writer again.
  using Start = std::function<void()>;
  WriterWake() = default;
  WriterWake(const WriterWake&) = delete;
  WriterWake& operator=(const WriterWake&) = delete;
  /// When the last link goes, an idle writer is started to finish.
  ~WriterWake();
  /// Called after a frame was queued: starts the writer when it is idle.
  void queued();
  /// The writer's part: idle until the next queued(), unless `has_work`
  /// (asked under the wake's lock, so no frame is missed) says otherwise;
  /// true when it went idle.
  bool idle_unless(const std::function<bool()>& has_work, Start start);

 private:
  std::mutex mutex_;
  Start start_;
};

/// What a client's registry entry, its session and its writer share.
struct ClientLink {
  /// False once nothing more may be sent to the widget.
  std::atomic<bool> alive{true};
  /// Bytes queued for the widget whose writing has not completed.
  std::atomic<std::uint64_t> queued_bytes{0};
  /// The only way anything reaches the widget's socket.
  Sender<OutboundItem> outbound;
  /// Starts the writer for what is queued; shared with the writer, which
  /// holds it weakly: once the last link is gone it finishes.
  std::shared_ptr<WriterWake> wake = std::make_shared<WriterWake>();
  /// The link envelope key; null for a connection made without a link.
  std::shared_ptr<const LinkKey> key;
  /// Set once a close is queued: the connection's close deadline starts
  /// here, not when the writer reaches the close.
  AsyncEvent closing;
  /// When the widget last sent anything (a message or the answer to a
  /// ping), in the server clock's monotonic time; 0 until it has.
  std::atomic<std::int64_t> last_seen_ns{0};
  void seen(SteadyClock::time_point t) { last_seen_ns.store(t.time_since_epoch().count()); }
  SteadyClock::time_point last_seen() const {
    return SteadyClock::time_point(SteadyClock::duration(last_seen_ns.load()));
  }
};

/// A new link (alive, nothing queued) and the receiving end its writer drains.
std::pair<std::shared_ptr<ClientLink>, Receiver<OutboundItem>> make_client_link(std::shared_ptr<const LinkKey> key);

/// One frame's text for any number of links: sealed once for each link key
/// it is asked for (links opened with one code share their key, and so the
/// sealed bytes) and plain once for links without a key. The text must
/// outlive the object.
class SharedFrame {
 public:
  explicit SharedFrame(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }
  /// The item for `link`'s queue; nothing when sealing failed.
  std::optional<OutboundItem> item_for(const ClientLink& link);

 private:
  std::string_view text_;
  SharedBytes plain_;
  std::vector<std::pair<LinkKey, SharedBytes>> sealed_;
};

/// Queues `text` for the widget: sealed as a binary item when the link has a
/// key (counted as text + 30 bytes), as a text item otherwise. When the queue
/// no longer takes items the count is undone, the link is marked closed and
/// the result is false.
bool widget_envelope_seal(ClientLink& link, std::string_view text);
/// The same for a frame shared with other links.
bool widget_envelope_seal(ClientLink& link, SharedFrame& frame);

/// Queues a close frame (neither sealed nor counted), marks the link closed
/// and sets `closing`; a queue that is gone is ignored.
void queue_widget_close(ClientLink& link, std::uint16_t code, std::string reason);

/// The text of one binary message from the widget: opened with the link's
/// key ("M1C2S"), or taken as UTF-8 text on a link without a key. Nothing
/// for a message that does not open; it is dropped without a reply.
std::optional<std::string> open_widget_envelope(const ClientLink& link, std::span<const std::uint8_t> message);

}  // namespace zelto::widget
