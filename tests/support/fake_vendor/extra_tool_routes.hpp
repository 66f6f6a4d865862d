#pragma once
// The vendor's records for the extra tools of the additional-features page,
// as stateful routes of the fake vendor service: the lucky-draw wheel and the
// liker ranking (configurations and the snapshots the runtime uploads), the
// profile border, fountain and label printer (widget settings), the lucky
// fans lottery and the multi-team rank. What a page writes stays there for
// the next call, per room.
//
//   zelto::testing::FakeVendorService vendor;
//   zelto::testing::ExtraToolState tools;   // outlives the routes
//   zelto::testing::add_extra_tool_routes(vendor, tools);
//   auto code = tools.seed_merge_rank_room("guest_room", "Guest room");
//   tools.add_team_gift("guest_room", "Mia", 30);
//
// Routes (under "/api/additional-features"; answers in the vendor's envelope;
// records {id, widgetToken, roomTiktokId, tiktokUniqueId, configJson,
// createdAt, updatedAt} with the settings as JSON text: camelCase for the
// lucky draw and liker ranking, snake_case for the others, as the bodies
// arrive in camelCase):
//   GET|POST   /lucky-draw?roomTiktokId=          list / create
//   PUT|DELETE /lucky-draw/{id}
//   GET|PUT    /lucky-draw/{id}/snapshot          what the runtime uploaded (null before), with a `seq`
//   GET        /like-board?roomTiktokId=          the room's one record (made on first read)
//   PUT        /like-board/{id}
//   PUT        /like-board/{id}/snapshot, /like-board/{id}/full-snapshot
//   GET        /like-board/{id}/full-snapshot     the uploaded snapshot with the uploaded ranking
//   GET|POST   /profile-border?roomTiktokId=;  PUT|DELETE /profile-border/{id}
//   GET        /fountain?roomTiktokId=;  PUT /fountain/{id}
//   POST       /fountain/{id}/test-event, /fountain/{id}/clear   (logged, see fountain_events())
//   GET        /label-printer?roomTiktokId=;  PUT /label-printer/{id}
//   GET        /lucky-fans?roomTiktokId=          the room's record
//   GET|PUT    /lucky-fans/{id}/state             PUT merges a partial state, answers the whole
//   GET|PUT|DELETE /lucky-fans/{id}/candidates    {candidates}; PUT {replace, candidates}
//   POST       /lucky-fans/{id}/draw {count, title, dateText, timezone} → {winners, recordDate}
//              (at random among the candidates not blocked and not yet drawn that day)
//   POST       /lucky-fans/{id}/reset             → state
//   GET        /lucky-fans/{id}/records[?recordDate=] → {records, dates}
//   GET        /lucky-fans/{id}/export[?lang=]    every record as an .xlsx file (one sheet:
//              date, round, name, user id, score; headings in Chinese for "zh…")
//   GET        /merge-rank?roomTiktokId=;  PUT /merge-rank/{id}
//   POST       /merge-rank/{id}/connections {code};  DELETE /merge-rank/{id}/connections/{room}
//   POST       /merge-rank/{id}/invite/reset;  GET /merge-rank/{id}/preview
// and, for tests and the demo to feed the multi-team boards:
//   POST /api/__fake/merge-rank/gift {roomTiktokId, anchor, amount}

#include "fake_vendor/fake_vendor_service.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <random>
#include <string>
#include <string_view>

namespace zelto::testing {

class SessionState;

class ExtraToolState {
 public:
  /// A room that other rooms can join by its invite code (`code`, else a
  /// random one); answers the code.
  std::string seed_merge_rank_room(const std::string& room, const std::string& name, const std::string& code = {});
  /// Counts `amount` diamonds for `anchor` of `room` on the multi-team boards
  /// (the room's session is then running): a room whose sessions this
  /// vendor does not keep.
  void add_team_gift(const std::string& room, const std::string& anchor, long long amount);
  /// From now on the multi-team boards count each room's running session
  /// of `sessions`, which must outlive these routes: its anchors' round
  /// gifts as the reports book them, and the scores the host added by hand
  /// when the room's record counts manual votes; a room without one is not
  /// running. What `add_team_gift` fed counts on top.
  void count_sessions_of(const SessionState& sessions);

  /// The stored records of one tool ("lucky-draw", "fountain", ...), all rooms.
  nlohmann::json records(std::string_view tool) const;
  /// Every fountain test event and clear, in order: {id, kind: "event"|"clear", body}.
  nlohmann::json fountain_events() const;
  /// A lucky-fans record's candidates.
  nlohmann::json lucky_fans_candidates(std::string_view id) const;
  /// What the vendor's widget of a record shows: the lucky fans' draw
  /// (title, date text, status, round and winners; never the host's lists)
  /// or the multi-team rank's boards; null for an unknown record.
  nlohmann::json widget_state(std::string_view tool, const std::string& id);

 private:
  friend struct ExtraToolRoutes;
  mutable std::mutex mutex_;
  nlohmann::json records_ = nlohmann::json::object();    // tool → list of records
  nlohmann::json snapshots_ = nlohmann::json::object();  // "tool/id[/full]" → uploaded payload
  nlohmann::json fountain_events_ = nlohmann::json::array();
  nlohmann::json fans_ = nlohmann::json::object();        // lucky-fans id → {state, candidates, records}
  nlohmann::json team_gifts_ = nlohmann::json::object();  // room → anchor → amount
  nlohmann::json room_names_ = nlohmann::json::object();  // room → display name
  const SessionState* sessions_ = nullptr;
  long long next_id_ = 1;
  long long seq_ = 0;
  long long clock_ = 1'700'000'000'000;
  std::mt19937 random_{20240611};
};

/// What `make demo` starts with: a second room "demo_guest" ("Guest room",
/// invite code "246810") with a few gifts on its board; the host's room
/// scores what its running session makes.
void seed_demo_extra_tools(ExtraToolState& state);

/// Routes the calls above on `vendor` against `state`, which must outlive
/// the vendor's routes.
void add_extra_tool_routes(FakeVendorService& vendor, ExtraToolState& state);

}  // namespace zelto::testing
