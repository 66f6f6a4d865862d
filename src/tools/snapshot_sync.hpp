#pragma once
// The upload queue of tool snapshots: per tool configuration and channel only
// the newest snapshot waits, one upload runs at a time, failures back off
// (5, 10, 20, 40, then 60 s), a rejected key pauses for 60 s, and an epoch
// makes uploads that started before a removal or a logout complete without
// effect. The queue itself does no input or output: monotonic time is an
// argument, and the service runs the uploads it hands out.

#include "core/clock.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelto::app {

enum class SnapshotChannel : std::uint8_t { Voting = 0, LuckyDraw = 1, LikeBoard = 2, LikeBoardFull = 3 };

/// "Voting", "LuckyDraw", "LikeBoard", "LikeBoardFull".
std::string_view snapshot_channel_name(SnapshotChannel channel);
/// The route after the API base with the config id in it as one encoded
/// path segment.
std::string snapshot_route(SnapshotChannel channel, std::string_view config_id);
/// 10 s, or 30 s for the full liker ranking.
Duration snapshot_timeout(SnapshotChannel channel);

/// The API base of a vendor base URL: trimmed, trailing "/" removed, "/api"
/// appended unless it already ends so (case-sensitive).
std::string snapshot_api_base(std::string_view server_base_url);

struct SnapshotKey {
  SnapshotChannel channel = SnapshotChannel::Voting;
  std::string config_id;
  bool operator==(const SnapshotKey&) const = default;
};
struct SnapshotKeyHash {
  std::size_t operator()(const SnapshotKey& key) const noexcept;
};

struct PendingSnapshot {
  std::optional<SteadyClock::time_point> retryAt;
  nlohmann::json payload;
  std::uint64_t revision = 0;
  std::uint32_t attempts = 0;
};

/// One upload as the queue hands it out.
struct SnapshotUpload {
  SnapshotKey key;
  nlohmann::json payload;
  std::uint64_t revision = 0;
  std::uint64_t epoch = 0;
};

/// What an upload came back with.
struct UploadOutcome {
  enum class Kind { success, failure, rejected } kind = Kind::success;
  std::optional<std::int64_t> seq;  ///< success: the server's sequence
  std::string error;                ///< failure: the text logged
  unsigned status = 0;              ///< rejected: the HTTP status
};

/// The outcome of a vendor answer: 2xx success (with data.seq when it is an
/// integer that fits signed 64 bits) unless its envelope says "success":
/// false; 401, 408, 429 and statuses outside 400-499 a failure "HTTP <n>";
/// any other 4xx a rejection.
UploadOutcome classify_snapshot_answer(unsigned status, std::string_view body);

/// What a completion asks of its caller.
struct CompletionEffect {
  bool applied = false;                  ///< false: stale (epoch moved, or nothing pending)
  std::optional<Duration> retry_after;  ///< start a retry timer of this delay
  std::uint32_t failures = 0;            ///< failure: the new attempt count
};

class SnapshotSyncState {
 public:
  /// The newest payload of a key; `force` drops its back-off and cooldown.
  void store(SnapshotChannel channel, std::string_view config_id, nlohmann::json payload, bool force);
  /// Every due key without an upload in flight whose channel `ready` says has
  /// credentials; those keys are now in flight.
  template <class Ready>
  std::vector<SnapshotUpload> take_due(SteadyClock::time_point now, Ready&& ready) {
    std::vector<SnapshotUpload> out;
    for (auto& [key, entry] : pending_) {
      if (in_flight_.count(key) || (entry.retryAt && *entry.retryAt > now) || !ready(key.channel)) continue;
      out.push_back(SnapshotUpload{key, entry.payload, entry.revision, epoch_});
    }
    for (const auto& upload : out) in_flight_[upload.key] = epoch_;
    return out;
  }
  CompletionEffect complete(const SnapshotUpload& upload, const UploadOutcome& outcome, SteadyClock::time_point now);
  /// Every pending snapshot due now, its failures forgotten.
  void clean_slate();
  /// Forgets the key's cooldown and pending snapshot; removing a pending one
  /// moves the epoch.
  void unregister(SnapshotChannel channel, std::string_view config_id);
  /// Epoch up, every map emptied.
  void logout();

  const PendingSnapshot* pending(SnapshotChannel channel, std::string_view config_id) const;
  std::size_t pending_count() const { return pending_.size(); }
  std::uint64_t epoch() const { return epoch_; }

 private:
  std::unordered_map<SnapshotKey, PendingSnapshot, SnapshotKeyHash> pending_;
  std::unordered_map<SnapshotKey, std::uint64_t, SnapshotKeyHash> in_flight_;
  std::unordered_map<SnapshotKey, SteadyClock::time_point, SnapshotKeyHash> cooldowns_;
  std::uint64_t epoch_ = 0;
};

}  // namespace zelto::app
