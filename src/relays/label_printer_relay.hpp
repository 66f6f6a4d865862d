#pragma once
// The label-printer relay: merges the messages of one live gift streak into
// one label, releases it when the streak ends or goes quiet, remembers
// released streaks for 30 s so that late repeats print only what is new,
// and prints each new follower once. The book is owned by an actor on the
// kit: the live room posts to it, and its timer releases the quiet streaks
// every 500 ms in the same inbox.

#include "core/clock.hpp"
#include "core/ordered_map.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zelto::widget {
class LocalWidgetState;
}

namespace zelto::app {

class App;

/// What the relay reads of one live gift message: the live gift event's
/// fields and, from the decoded message, `repeat_end` and `send_type`
/// (null when the message has none).
struct LabelGiftInput {
  std::string msgId;
  std::string id;
  std::string userId;
  std::string uniqueId;
  std::string userName;
  std::string avatarUrl;
  std::string giftId;
  std::string giftName;
  std::string giftIcon;
  std::string groupId;
  nlohmann::json unitPrice;
  nlohmann::json repeatCount;
  nlohmann::json quantity;
  nlohmann::json isCombo;
  nlohmann::json repeatEnd;
  nlohmann::json sendType;
};

/// What the relay reads of a new follower.
struct LabelFollowInput {
  std::string userId;
  std::string uniqueId;
  std::string userName;
  std::string avatarUrl;
};

/// One label to print and the room it belongs to. A gift label is
/// {"avatarUrl","count","diamond","giftIcon","giftId","giftName","kind":"gift",
/// "userId","userName"} with count at least 1; a follow label
/// {"avatarUrl","kind":"follow","userId","userName"}.
struct LabelRecord {
  std::optional<std::string> room;
  nlohmann::json record;
};

/// A set of keys with a first-in-first-out bound.
class BoundedSeenSet {
 public:
  explicit BoundedSeenSet(std::size_t capacity) : capacity_(capacity) {}
  /// False for a key already present; a new key is kept and the oldest keys
  /// beyond the capacity are forgotten.
  bool insert(std::string key);
  std::size_t size() const { return order_.size(); }

 private:
  std::size_t capacity_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> keys_;
};

inline constexpr std::size_t kSeenGiftMessages = 2000;
inline constexpr std::size_t kSeenFollows = 20000;
inline constexpr std::size_t kPendingStreaks = 200;
inline constexpr std::int64_t kStreakQuietMs = 8000;
inline constexpr std::int64_t kSentMemoryMs = 30000;
inline constexpr std::chrono::milliseconds kLabelTickInterval{500};

/// How much the relay remembers and how long it waits.
struct LabelPrinterBounds {
  std::size_t seen_gift_messages = kSeenGiftMessages;
  std::size_t seen_follows = kSeenFollows;
  std::size_t pending_streaks = kPendingStreaks;
  std::int64_t streak_quiet_ms = kStreakQuietMs;
  std::int64_t sent_memory_ms = kSentMemoryMs;
};

/// The streak book: what the relay's actor owns. Not shared between threads:
/// the live room posts its gifts and follows to the actor, whose timer ticks
/// in the same inbox, so the book needs no lock.
class LabelPrinterBook {
 public:
  explicit LabelPrinterBook(LabelPrinterBounds bounds = {})
      : bounds_(bounds), seen_gift_messages_(bounds.seen_gift_messages), seen_follows_(bounds.seen_follows) {}

  /// The labels one gift message releases, in release order.
  std::vector<LabelRecord> intake_gift(const LabelGiftInput& gift, std::string_view room, std::int64_t now);
  /// The label of a new follower (nothing for a repeat).
  std::vector<LabelRecord> intake_follow(const LabelFollowInput& follower, std::string_view room);
  /// Forgets expired released streaks and releases the quiet ones, oldest first.
  std::vector<LabelRecord> tick(std::int64_t now);
  std::size_t pending_count() const { return pending_.size(); }

 private:
  struct Entry {
    std::string userId, userName, avatarUrl, giftId, giftName, giftIcon;
    std::int64_t diamond = 0;
    std::optional<std::string> room;
    std::uint64_t sequence = 0;
    std::int64_t count = 0;
    std::int64_t highWater = 0;
    std::int64_t dueAt = 0;
  };
  struct Sent {
    std::int64_t highWater = 0;
    std::int64_t expiresAt = 0;
  };
  std::optional<LabelRecord> release(std::string_view key, std::int64_t now);

  LabelPrinterBounds bounds_;
  BoundedSeenSet seen_gift_messages_;
  BoundedSeenSet seen_follows_;
  // New streaks are appended with a growing sequence: map order is creation order.
  InsertionOrderedMap<Entry> pending_;
  std::unordered_map<std::string, Sent> sent_;
  std::uint64_t next_sequence_ = 0;
};

/// Where the live room posts what it prints: gift messages and new followers
/// to be booked, and labels it made itself (a chat line), all in its own order.
/// Posting never waits; false when nothing takes the post any more.
class LabelPrinterPort {
 public:
  virtual ~LabelPrinterPort() = default;
  virtual bool post_gift(LabelGiftInput gift, std::string_view room, std::int64_t now) = 0;
  virtual bool post_follow(LabelFollowInput follower, std::string_view room) = 0;
  virtual bool post_label(LabelRecord label) = 0;
};

/// The managed object: the relay's actor, to which the live room posts each
/// gift, follow and chat label in its own order. The actor books them,
/// releases quiet streaks on its timer, and pushes every label to the widget
/// server (while it exists) in the order the book released them: a posted
/// message takes its place among the ticks by arrival, so the labels keep the
/// live room's order. Posting never waits. The actor runs while
/// `run_label_printer_relay` does; posts made before it starts wait for it.
class LabelPrinterRelay final : public LabelPrinterPort {
 public:
  explicit LabelPrinterRelay(std::shared_ptr<widget::LocalWidgetState> widgets, LabelPrinterBounds bounds = {});
  ~LabelPrinterRelay();
  LabelPrinterRelay(const LabelPrinterRelay&) = delete;
  LabelPrinterRelay& operator=(const LabelPrinterRelay&) = delete;

  /// One gift message (false once the actor has ended).
  bool post_gift(LabelGiftInput gift, std::string_view room, std::int64_t now) override;
  /// One new follower (false once the actor has ended).
  bool post_follow(LabelFollowInput follower, std::string_view room) override;
  /// A finished label, pushed as it is after what was posted before it.
  bool post_label(LabelRecord label) override;
  /// The streaks pending once everything posted before has been booked; null
  /// when the actor has not started or has ended.
  boost::asio::awaitable<std::optional<std::size_t>> pending_count();

  struct Inbox;

 private:
  friend boost::asio::awaitable<void> run_label_printer_relay(std::shared_ptr<LabelPrinterRelay> relay,
                                                              const Clock& clock);
  std::unique_ptr<Inbox> inbox_;
};

/// The relay's actor and its ticker (every 500 ms; a late tick is skipped,
/// never doubled), which releases quiet streaks and pushes them while the
/// widget server exists. Runs until it is aborted, and then the actor ends
/// with it (later posts are dropped); a relay runs once.
boost::asio::awaitable<void> run_label_printer_relay(std::shared_ptr<LabelPrinterRelay> relay, const Clock& clock);

/// The relay for the live frame dispatcher: present only while the widget
/// server exists, a label-printer page is connected and the relay exists
/// (`widgets` or `relay` may be absent: then nothing).
std::shared_ptr<LabelPrinterRelay> label_printer_relay_access(const widget::LocalWidgetState* widgets,
                                                              std::shared_ptr<LabelPrinterRelay> relay);

}  // namespace zelto::app
