#pragma once
// The vendor's session reports and live gift assignment over the sessions,
// rounds and gift records the session routes keep: what the deck played
// shows up in the reports, and a gift assigned here is assigned there. A
// gift record that names no round belongs to the session it names, else to
// the one open when it arrived, outside any of its rounds.
//
//   zelto::testing::add_report_routes(vendor, sessions, &presets);
//
// Routes (under "/api"; answers in the vendor's envelope):
//   GET  /reports/sessions/recent             every session, newest first, with
//        {sessionId, roomId, roomTiktokId, roomTitle, gameMode, presetName,
//         startedAt, createdAt, endedAt, status, totalGifts, totalDiamonds}
//        (what its rounds and revives scored; gifts are always counted by
//        their quantity)
//   GET  /reports/session/{id}/export[?timezone=]   the session as an .xlsx file:
//        sheets "Summary", "Rounds" and "Gifts", times as "YYYY-MM-DD HH:MM:SS"
//        in the IANA zone asked for (UTC without one); each revive round after
//        the round it revives ("Revive <n>", with its anchor, target, score and
//        result); the gifts outside the rounds, and a PK or multi-PK round's
//        gifts booked to no anchor, apart from what the rounds scored
//   GET  /gifts/live-assignment/rooms?roomTiktokId=&days=   the room's live
//        sessions (one per live room id), newest first: {roomId, startTime, endTime},
//        those open or ended in the last `days` days of the vendor's clock
//   GET  /gifts/session/{id}                   the session's gift records (roundId
//        that of their round or revive round, null for those outside them)
//   GET  /gifts/live-assignment/assigned|unassigned?roomTiktokId=&tiktokRoomId=&page=&size=[&minDiamonds=]
//        a page {content, totalElements, totalDiamonds, totalPages, page, size}
//        (unassigned also with unfilteredTotalElements, unfilteredTotalDiamonds);
//        assigned: bound to an anchor, by hand or by the runtime that credited it
//   POST /gifts/live-assignment/assign {roomTiktokId, tiktokRoomId, messageId,
//        assignedAnchorId, groupId?} → {record}

#include "fake_vendor/fake_vendor_service.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::testing {

class PresetState;
class SessionState;

/// Routes the calls above on `vendor`; `presets`, when given, names the
/// presets and the anchors. Both states must outlive the vendor's routes.
void add_report_routes(FakeVendorService& vendor, SessionState& sessions, const PresetState* presets = nullptr);

/// What the reports count for each session, whatever its game mode:
/// {session id: {"totalGifts", "totalDiamonds"}}, the figures of
/// "/reports/sessions/recent".
nlohmann::json report_totals(const SessionState& sessions);

/// What the anchors made in the running session of the room `room_tiktok_id`
/// (its latest started session that has not ended): {anchor name: diamonds}
/// of its rounds' gifts, each booked to the anchor the reports name for it,
/// and with `adjusted` the scores the host added by hand; null when the room
/// has no running session.
nlohmann::json running_session_anchor_totals(const SessionState& sessions, const std::string& room_tiktok_id,
                                             bool adjusted = false);

/// What each session's anchors scored in its rounds: {session id: [{"anchorId",
/// "anchorName", "score"}]}, its round gifts summed per anchor they are booked
/// to (by hand, else by the runtime), in the order the anchors first scored.
nlohmann::json session_anchor_scores(const SessionState& sessions);

/// The export's sheets as rows of cells, {"Summary", "Rounds", "Gifts"};
/// null for a session the vendor does not hold.
nlohmann::json report_sheets(const SessionState& sessions, const PresetState* presets, std::string_view session_id,
                             const std::string& timezone = "UTC");

}  // namespace zelto::testing
