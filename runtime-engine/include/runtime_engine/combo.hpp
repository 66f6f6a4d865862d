#pragma once
// Combo aggregation: a burst of messages of one gift combo becomes one score
// increment per newly reached repeat and one finished gift per combo. The
// round's gift bookkeeping (`RoundGiftTracking`), the shared high-water table
// that survives round resets (`ComboHighWater`), and the flushes that close
// combos left open.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime_engine/gift_intake.hpp"
#include "core/ordered_map.hpp"

namespace zelto::engine {

/// Idle time after which an open combo closes with reason timeout, a closed
/// marker is dropped, and a high-water entry is forgotten ("longer" means
/// now − updatedAt > this).
inline constexpr std::int64_t kComboIdleTimeoutMs = 30000;
/// Smallest interval between two time-based prunings of the seen message ids.
inline constexpr std::int64_t kSeenPruneIntervalMs = 10000;
/// How long a message id is remembered.
inline constexpr std::int64_t kSeenMessageLifetimeMs = 300000;
/// The size that size pruning brings the seen message ids back to.
inline constexpr std::size_t kSeenMessagesLimit = 20000;
/// The most seen ids one intake removes.
inline constexpr std::size_t kSeenPruneBatch = 1000;

/// Why a gift was finalised.
enum class FinalizationReason { send_type = 0, timeout = 1, non_combo = 2, manual = 3 };

/// "send_type", "timeout", "non_combo" or "manual".
std::string_view finalization_reason_text(FinalizationReason reason);

/// The normalised copy of a live gift that the aggregation stores.
struct TrackedGift {
  std::string messageId;
  std::string userId;  ///< the user key; empty without user id and unique id
  std::string userName;
  std::optional<std::string> senderTiktokId;
  std::optional<std::string> userAvatar;
  std::optional<std::int64_t> level;
  std::string giftId;
  std::string giftName;
  std::optional<std::string> giftIcon;
  std::int64_t messageTimestamp = 0;
  std::optional<std::string> logId;
  std::optional<std::string> msgId;
  std::optional<std::string> toMemberId;
  std::optional<std::string> toMemberNickname;
  bool isCombo = false;
  std::optional<std::int64_t> sendType;
  std::string roomId;   ///< trimmed, empty when missing
  std::string groupId;  ///< trimmed, empty when missing
  std::int64_t repeatCount = 0;
  std::int64_t quantity = 0;
  std::int64_t unitPrice = 0;
  bool repeatEnd = false;
};

/// Reads a live gift into its tracked form (`now` is the fallback time).
TrackedGift make_tracked_gift(const LiveGiftEvent& gift, std::int64_t now);

/// One combo being aggregated, or a closed combo kept as a marker.
struct PendingGift {
  TrackedGift gift;  ///< the combo's latest message
  std::int64_t highWater = 0;
  std::int64_t count = 0;
  std::int64_t score = 0;
  std::int64_t updatedAt = 0;
  bool finalized = false;
};

/// A finalised gift, handed out for booking and for GIFT_RECEIVED.
struct FinishedGift {
  TrackedGift gift;
  std::optional<std::string> key;  ///< the tracking key of a combo; absent for a single gift
  std::int64_t count = 0;
  std::int64_t score = 0;
  FinalizationReason reason = FinalizationReason::non_combo;
};

/// The pending combos of one tracking record, keyed by tracking key in
/// arrival order. Open entries and closed markers are also indexed by their
/// last update, so closing idle combos and dropping old markers cost only
/// the entries concerned, whatever the table holds.
class PendingGiftTable {
 public:
  using Map = InsertionOrderedMap<PendingGift>;

  PendingGiftTable() = default;
  PendingGiftTable(const PendingGiftTable& other);
  PendingGiftTable& operator=(const PendingGiftTable& other);
  PendingGiftTable(PendingGiftTable&&) noexcept = default;
  PendingGiftTable& operator=(PendingGiftTable&&) noexcept = default;

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  /// Entries in map order.
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

  const PendingGift* find(std::string_view key) const { return map_.find(key); }
  /// True when an entry is still open (not finalised).
  bool has_open() const { return !open_.empty(); }

  /// Sets the entry of `key`; an existing key keeps its place.
  void put(std::string_view key, PendingGift entry);
  /// Removes `key`; false when it was not there.
  bool erase(std::string_view key);
  /// Removes every closed marker idle for longer than the combo timeout.
  void drop_idle_markers(std::int64_t now);
  /// Closes the open entries idle for longer than the combo timeout (all open
  /// entries when `all`), in map order, giving their finished gifts.
  std::vector<FinishedGift> close_open(bool all, FinalizationReason reason, std::int64_t now);
  void clear();

 private:
  using TimeKey = std::pair<std::int64_t, std::uint64_t>;  // (updatedAt, seq)
  using TimeIndex = std::map<TimeKey, Map::iterator>;
  void unindex(const Map::iterator& it);
  void index(const Map::iterator& it);
  void rebuild_indexes();

  Map map_;
  TimeIndex open_;
  TimeIndex closed_;
};

/// One sender's totals within a round.
struct UserTotal {
  std::string userId;
  std::optional<std::string> senderTiktokId;
  std::string userName;
  std::optional<std::string> userAvatar;
  std::int64_t score = 0;
  std::int64_t giftCount = 0;
};

/// The gift bookkeeping of one round: user totals, pending combos, seen
/// message ids (with their first-seen time, oldest first), the booked total
/// and the time of the last time-based pruning.
struct RoundGiftTracking {
  InsertionOrderedMap<UserTotal> userTotals;
  PendingGiftTable pendingGifts;
  InsertionOrderedMap<std::int64_t> seenMessages;
  std::int64_t totalScore = 0;
  std::int64_t lastPruneAt = 0;
};

/// Empties a tracking record: both counters 0, every table empty.
void reset_round_gift_tracking(RoundGiftTracking& tracking);

/// How far each combo has been booked, by tracking key, in arrival order.
struct ComboHighWaterEntry {
  std::int64_t highWater = 0;
  std::int64_t updatedAt = 0;
};
using ComboHighWaterTable = InsertionOrderedMap<ComboHighWaterEntry>;

/// The combo high-water table of one manager. The manager owns it and lends
/// it to the mode state it configured; the engine runs one job at a time, so
/// nothing locks it. An update that fails half-way leaves `failed` set: the
/// marks can no longer be trusted (booking on would double-count or lose
/// gifts), nothing is booked against them any more, and the manager stops the
/// engine with "combo high-water poisoned".
struct ComboHighWater {
  ComboHighWaterTable table;
  bool failed = false;
};
/// A mode state's access to its manager's table; the manager outlives the
/// mode states it builds.
using ComboHighWaterHandle = ComboHighWater*;

/// "combo high-water poisoned".
inline constexpr std::string_view kComboHighWaterPoisoned = "combo high-water poisoned";

/// Removes the high-water entries idle for longer than the combo timeout,
/// keeping the order of the others.
void prune_combo_high_water(ComboHighWaterTable& table, std::int64_t now);

/// What one intake booked: this message's tracked gift, the finished gift when
/// a combo closed (or a single gift was taken), the combo's tracking key, and
/// the increments it added (never negative).
struct GiftIntakeResult {
  TrackedGift gift;
  std::optional<FinishedGift> finished;
  std::optional<std::string> key;
  std::int64_t scoreDelta = 0;
  std::int64_t countDelta = 0;
};

/// Books one live gift in `tracking` against the high-water `marks`; absent
/// when the gift is to be ignored (seen message, nothing to count, combo
/// without room, user or group, late repeat, repeat adding nothing) and when
/// the marks have failed. A failure half-way (an exception) leaves the marks
/// failed.
std::optional<GiftIntakeResult> track_combo_high_water(RoundGiftTracking& tracking, const LiveGiftEvent& gift,
                                                       std::int64_t now, ComboHighWater& marks);

/// Closes every open combo idle for longer than the combo timeout with reason
/// timeout; the entries stay as markers.
std::vector<FinishedGift> flush_stale_pending_gifts(PendingGiftTable& pending, std::int64_t now);
/// Closes every open combo with `reason`.
std::vector<FinishedGift> flush_all_pending_gifts(PendingGiftTable& pending, FinalizationReason reason,
                                                  std::int64_t now);

}  // namespace zelto::engine
