#pragma once
// The vendor's sessions, rounds, round records, score adjustments, gift
// records and ranking archives as stateful routes of the fake vendor
// service: a session a test opens through the API keeps its rounds and
// records for the next call.
//
//   zelto::testing::FakeVendorService vendor;
//   zelto::testing::SessionState sessions;          // outlives the routes
//   zelto::testing::add_session_routes(vendor, sessions, &presets);  // presets: the session's game mode
//
// Routes (under "/api"; answers in the vendor's envelope):
//   POST  /sessions?roomId=&presetId=[&tiktokRoomId=&tiktokId=&tiktokUniqueId=]   a session with round 1 idle
//   POST  /sessions/{id}/start, /sessions/{id}/end
//   GET   /sessions/room/{roomId}                      every session of the room, newest first, as archives
//   GET   /sessions/room/{roomId}/resumable            the room's open session, or null
//   GET   /sessions/room/{roomId}/archives[?limit=]    ended sessions, newest first, each round
//                                                    anchor with its summed gift scores
//   GET   /sessions/{id}/rounds[?roundType=NORMAL]     by round number
//   GET   /sessions/{id}/rounds?roundType=REVIVE        the revive rounds, in creation order
//   GET|POST /sessions/{id}/score-adjustments[?anchorId=]
//   GET   /sessions/{id}/rounds/{roundId}/gifts      the round's records
//   GET   /sessions/{id}/gifts/unattached[?includeAssigned=true]
//         the session's records outside its rounds (unbound only, unless includeAssigned)
//         (a record with a "sessionId" lists only in that session and, with a "roundId",
//         only in that round; one without lists in every session, and without a round
//         in every round)
//   GET   /sessions/{id}/gifts/timeline[?cursor=&since=&limit=&filter=bound|unbound|gameplay]
//         the session's records (its rounds' and those outside any round), newest
//         first, in pages of `limit` (100, at most 200) with {items, nextCursor,
//         hasMore, totalCount, totalVotes, rounds, outside}
//   POST  /rounds/session/{id}/start-current|pause-current|resume-current|end-current|create-next
//         (round answers {sessionStatus, currentRound, roundId, roundNumber, roundStatus, startedAt, endedAt};
//         end-current of a multi-PK round books the round's unbound records of position p's
//         target gift to its p-th participant, of a PK round those of a side's target gift
//         (the round's, else the preset's) to that side's anchor, as "anchorId"/"anchorName";
//         refusals "only idle round can be started" and
//         "current round must be ended before creating the next round")
//   POST  /rounds/session/{id}/revive/create {anchorId, anchorName, targetScore, ...} → {roundId, roundNumber}
//   POST  /rounds/session/{id}/revive/{roundId}/config|start|pause|resume|end (end: body with `result`)
//   PATCH /gifts/batch-assign {assignedAnchorId, assignedAnchorName, scope, ids} → {updated}
//         (bind type "SINGLE" for the scope "single", else "MANUAL"; "NONE" when unbound)

#include "fake_vendor/fake_vendor_service.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>

namespace zelto::testing {

class PresetState;

/// The stored records behind the session routes. Thread-safe: the routes
/// run on the fake's thread while a test seeds and reads.
class SessionState {
 public:
  /// A gift record the vendor holds (in the product the runtime's uplink
  /// uploads them): {"id", "msgId", "roundId" (null: any round), "giftId",
  /// "userId", "totalCost", ...}.
  void seed_gift_record(nlohmann::json record);
  /// A gift record as the vendor keeps one that arrives from the live room
  /// now: in the room's open session and, while a round of it runs or is
  /// paused, in that round (else outside the rounds). Fields the record
  /// brings ("sessionId", "roundId") are kept.
  void record_live_gift(nlohmann::json record, const nlohmann::json& tiktok_room_id = nullptr);
  /// An event frame of the program's uplink as the vendor's room service
  /// takes it ({"sessionId", "payload": the runtime event, ...}). A gift the
  /// runtime settled ("GIFT_RECEIVED") becomes a gift record of that session:
  /// in the round its "roundNumber" names (none: outside the rounds), bound as
  /// the runtime bound it ("bindType"; "anchorId"/"anchorName" for "AUTO",
  /// "MANUAL" and "SINGLE"), with its quantity and cost. Other events, and
  /// sessions the vendor never opened, are ignored.
  void record_room_event(const nlohmann::json& frame);
  /// From now on gift records come from the room service's events only: a
  /// live gift (`record_live_gift`, which the collector log's telemetry
  /// feeds) is no longer kept as one.
  void take_gifts_from_room_service();
  /// Sets `fields` on the gift record whose "id" or "msgId" is `id`;
  /// answers the updated record, or null when there is none.
  nlohmann::json update_gift_record(std::string_view id, const nlohmann::json& fields);
  /// The next `count` end-current calls answer a failure (a vendor that is
  /// briefly unavailable).
  void fail_end_current(int count);
  /// The next `count` batch-assign calls are refused (the vendor says no).
  void refuse_batch_assign(int count);
  /// The vendor's clock (Unix ms): the wall clock, moved on by every
  /// `advance_clock`; each stamp is at least a millisecond after the one
  /// before.
  long long now() const;
  void advance_clock(long long ms);

  /// Every session record, in creation order.
  nlohmann::json sessions() const;
  /// A session's rounds by number (with their ended records); empty when none.
  nlohmann::json rounds(std::string_view session_id) const;
  /// A session's score adjustments, in order.
  nlohmann::json adjustments(std::string_view session_id) const;
  /// The gift records with their current assignment.
  nlohmann::json gift_records() const;
  /// Every end-current call's body, in order, with the session id and round number.
  nlohmann::json end_current_bodies() const;
  /// A session's revive rounds, in creation order; empty when none.
  nlohmann::json revive_rounds(std::string_view session_id) const;

 private:
  friend struct SessionRoutes;
  long long stamp();  // the next stamp; lock held
  mutable std::mutex mutex_;
  nlohmann::json sessions_ = nlohmann::json::array();
  nlohmann::json rounds_ = nlohmann::json::object();       // session id → rounds
  nlohmann::json adjustments_ = nlohmann::json::object();  // session id → records
  nlohmann::json gifts_ = nlohmann::json::array();
  nlohmann::json end_bodies_ = nlohmann::json::array();
  nlohmann::json revives_ = nlohmann::json::object();  // session id → revive rounds
  bool from_room_service_ = false;
  long long room_records_ = 0;
  int failing_ends_ = 0;
  int refused_assigns_ = 0;
  long long next_id_ = 1;
  long long clock_ = 0;   // the last stamp
  long long offset_ = 0;  // what advance_clock added to the wall clock
};

/// Routes the calls above on `vendor` against `state`; `presets`, when
/// given, names each new session's game mode (else "FREE"). Both must
/// outlive the vendor's routes.
void add_session_routes(FakeVendorService& vendor, SessionState& state, const PresetState* presets = nullptr);

}  // namespace zelto::testing
