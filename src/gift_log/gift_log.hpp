#pragma once
// The collector gift log: every gift the live room converts becomes one
// JSON record, the repeated messages of a combo fold into a single record,
// and the records wait in a bounded queue until the collector log actor
// uploads them in batches of at most 50. Synchronous state owned by that
// actor; time comes in as `now` (Unix ms).

#include "live/live_records.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelto::app {

inline constexpr std::size_t kGiftQueueLimit = 2000;
inline constexpr std::size_t kGiftBatchSize = 50;
inline constexpr std::int64_t kGiftBatchDelayMs = 1000;
inline constexpr std::int64_t kGiftBatchDelayAfter401Ms = 5000;
inline constexpr std::int64_t kGiftComboIdleMs = 30000;
inline constexpr std::int64_t kGiftSuccessNoticeGapMs = 30000;

/// A JSON integer as it is; a fraction cut toward zero (saturated); a text
/// trimmed, made of an optional sign and decimal digits that fit; else nothing.
std::optional<std::int64_t> read_loose_i64(const nlohmann::json& value);
/// True for JSON true, a non-zero JSON integer and the exact texts "1" and "true".
bool read_loose_bool(const nlohmann::json& value);

/// The record of one gift message: `room_id` chosen by the caller,
/// `source_event_id` the connection's local event id, captured at `now`.
nlohmann::json build_gift_log_record(const LiveGiftRecord& gift, std::optional<std::int64_t> gift_type,
                                     const std::string& room_id, const std::string& source_event_id,
                                     std::int64_t now);

/// The combo key "room:user:gift:group" of a gift (each part's first non-empty
/// trimmed choice).
std::string gift_combo_key(const LiveGiftRecord& gift, std::string_view room_id, std::string_view source_event_id);

class GiftLog {
 public:
  /// `print` takes each standard-error line (line feed included); `lost`
  /// counts the queued records this log had to throw away.
  GiftLog(std::function<void(std::string_view)> print, std::atomic<std::uint64_t>* lost);

  /// A gift message of the current connection, its room id and local event
  /// id already settled: records it, or folds it into its open combo.
  void add(const LiveGiftRecord& gift, std::optional<std::int64_t> gift_type, const std::string& room_id,
           const std::string& source_event_id, std::int64_t now);
  /// Finishes every open combo.
  void finish_all(std::int64_t now);
  /// Finishes the combos that have seen no message for 30 s.
  void finish_idle(std::int64_t now);
  /// Whether a batch is due at `now`.
  bool due(std::int64_t now) const { return deadline_ && *deadline_ <= now; }

  /// Takes the first records (at most 50) out of the queue for one batch.
  std::vector<nlohmann::json> take_batch();
  /// A batch went up: the success notice, at most once every 30 s.
  void batch_sent(std::size_t size, std::int64_t now);
  /// A batch failed: it goes back in front, the newest records beyond 2000
  /// are lost, and the next try waits 1 s (5 s after an HTTP 401).
  void batch_failed(std::vector<nlohmann::json> batch, const std::string& error, std::int64_t now);
  /// Without a connection the deadline stays, or becomes now + 1 s when unset.
  void keep_waiting(std::int64_t now);
  /// Sets the deadline after a tick's batch: cleared when the queue is empty,
  /// now + 1 s after a success with records left, unchanged otherwise.
  void after_tick_batch(bool sent, std::int64_t now);
  /// Empties the queue, the deadline and the finished-combo keys.
  void clear();

  std::size_t queued() const { return queue_.size(); }
  std::size_t open_combos() const { return pending_.size(); }
  std::optional<std::int64_t> deadline() const { return deadline_; }
  void clear_deadline() { deadline_.reset(); }

 private:
  struct Combo {
    nlohmann::json record;
    std::int64_t highest = 0;
    std::int64_t count = 0;
    std::int64_t cost = 0;
    std::int64_t deadline = 0;
  };
  void finish(const std::string& key, std::int64_t now);
  void push(nlohmann::json record, std::int64_t now);
  void count_lost(std::uint64_t n);

  std::function<void(std::string_view)> print_;
  std::atomic<std::uint64_t>* lost_;
  std::deque<nlohmann::json> queue_;
  std::optional<std::int64_t> deadline_;
  std::unordered_map<std::string, Combo> pending_;
  std::unordered_map<std::string, std::int64_t> finished_;
  std::int64_t last_success_notice_ = 0;
};

}  // namespace zelto::app
