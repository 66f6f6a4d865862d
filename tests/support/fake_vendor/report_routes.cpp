/*
 * Turns the sessions, rounds and gift records held in a SessionState into session reports,
 * spreadsheet exports and lists of assigned and unassigned gifts, and serves them as routes of the
 * fake vendor. The reports and gift lists start from played, which files each gift record under
 * its session and clears the round of a record that belongs to none. The totals, sheets and anchor
 * sums then work on that snapshot, where a null roundId means outside any round. The snapshot is
 * built anew for each request, so answers follow the current state. The assign route is the one
 * that writes back, and its result shows in the next snapshot.
 */
#include "fake_vendor/report_routes.hpp"

#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/route_target.hpp"
#include "fake_vendor/session_routes.hpp"
#include "fake_vendor/xlsx_workbook.hpp"
#include "fake_vendor/zone_time.hpp"

#include <algorithm>
#include <climits>
#include <map>

namespace zelto::testing {

using nlohmann::json;

namespace {

// ---- the records

long long number(const json& v) {
  // A fraction is cut off here. Strings go through atoll, which reads leading digits, so "12x"
  // gives 12 and "" gives 0; null, booleans, arrays and objects also count as 0.
  if (v.is_number()) return v.get<long long>();
  if (v.is_string()) return std::atoll(v.get<std::string>().c_str());
  return 0;
}

std::string text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  // A numeric id turns into its digits, so 5655 and "5655" compare equal once both pass through
  // here. Null and other kinds become the empty string, which the callers treat as absent.
  if (v.is_number()) return v.dump();
  return {};
}


// A gift record as the reports and the assignment lists show it.
json gift_view(const json& g) {
  // A record without a message id is known by its own id, and this is the value the assign route
  // later matches against.
  const json message = member(g, "msgId").is_null() ? member(g, "id") : member(g, "msgId");
  const json stamp = member(g, "messageTimeStamp").is_null() ? member(g, "createdAt") : member(g, "messageTimeStamp");
  // A missing or zero quantity counts as one gift, the same rule that units applies to the totals.
  const long long quantity = std::max(1LL, number(member(g, "quantity")));
  // Optional members are tested through member before g[...] reads them, because indexing a const
  // JSON object with an absent key is undefined. comboTotal falls back to the quantity when there
  // is no numeric repeatCount, and a record without a bindType shows "NONE".
  return {{"messageId", message},
          {"recordId", member(g, "id")},
          {"groupId", member(g, "groupId")},
          {"userId", member(g, "userId")},
          {"timestamp", number(stamp)},
          {"userName", member(g, "userName")},
          {"userProfileName", member(g, "userName")},
          {"senderTiktokId", member(g, "senderTiktokId")},
          {"giftId", member(g, "giftId")},
          {"giftName", member(g, "giftName")},
          {"giftIcon", member(g, "giftIcon")},
          {"quantity", quantity},
          {"isCombo", member(g, "isCombo").is_boolean() && g["isCombo"].get<bool>()},
          {"comboTotal", member(g, "repeatCount").is_number() ? g["repeatCount"] : json(quantity)},
          {"diamondCost", number(member(g, "diamondCost"))},
          {"totalCost", number(member(g, "totalCost"))},
          {"bindType", member(g, "bindType").is_null() ? json("NONE") : g["bindType"]},
          {"assignedAnchorId", member(g, "assignedAnchorId")},
          {"assignedAnchorName", member(g, "assignedAnchorName")},
          {"anchorId", member(g, "anchorId")},
          {"anchorName", member(g, "anchorName")}};
}

// Bound to an anchor: by hand, or by the runtime that credited it.
bool bound(const json& view) { return !view["assignedAnchorId"].is_null() || !view["anchorId"].is_null(); }

// The anchor a gift is booked to: by hand, else by the runtime.
json booked_anchor(const json& view) { return view["assignedAnchorName"].is_null() ? view["anchorName"] : view["assignedAnchorName"]; }

// A record's gifts: its quantity, at least one. "Gifts" always counts these.
long long units(const json& g) { return std::max(1LL, number(member(g, "quantity"))); }

// What the reports read: the sessions, each with its rounds (a defender's
// revive rounds beside the ordinary ones) and their gift records.
struct Played {
  // Kept in the order the state gives them; the readers that want the latest session first walk
  // this backwards.
  json sessions = json::array();
  std::map<std::string, json> rounds;   // session id → ordinary rounds
  std::map<std::string, json> revives;  // session id → revive rounds
  std::map<std::string, std::vector<json>> gifts;  // session id → gift records
  std::map<std::string, json> round_label;         // round id → its number, "Revive <number>" for a revive
  std::map<std::string, std::string> mode;         // session id → game mode
};

// Builds the snapshot in two passes: first the map from round id to session, ordinary rounds and
// revives alike, then the gift records, which need that map to be complete.
Played played(const SessionState& state) {
  Played out;
  out.sessions = state.sessions();
  std::map<std::string, std::string> session_of_round;
  for (const auto& s : out.sessions) {
    const std::string id = s["id"];
    out.mode[id] = text(member(s, "gameMode"));
    // Every session gets an entry here, even with no rounds, so at() on a known session cannot
    // throw and count() serves elsewhere as the test for whether a session exists. The gifts map
    // has entries only for sessions with gifts.
    out.rounds[id] = state.rounds(id);
    out.revives[id] = state.revive_rounds(id);
    for (const auto& r : out.rounds[id]) {
      session_of_round[r["id"].get<std::string>()] = id;
      // The label is stored as a number for an ordinary round and as text such as "Revive 3" for a
      // revive, so the sheets can show both in one column.
      out.round_label[r["id"].get<std::string>()] = number(r["roundNumber"]);
    }
    // A revive is a contest of its own: every gift of the room counts for
    // the revived anchor while it runs, so its gifts are scored in it.
    for (const auto& r : out.revives[id]) {
      session_of_round[r["id"].get<std::string>()] = id;
      out.round_label[r["id"].get<std::string>()] = "Revive " + std::to_string(number(r["roundNumber"]));
    }
  }
  // A record that names no round is the session's all the same, outside any
  // of its rounds: the session it says, else the one that was open when it
  // arrived (the service stamps both from one clock).
  auto session_at = [&](long long stamp) -> std::string {
    // The first session whose span holds the stamp wins, with both ends included. One that never
    // started is skipped, and one without an end is open for any later stamp.
    for (const auto& s : out.sessions) {
      if (member(s, "startedAt").is_null() || stamp < number(s["startedAt"])) continue;
      if (!member(s, "endedAt").is_null() && stamp > number(s["endedAt"])) continue;
      return s["id"];
    }
    return {};
  };
  // Taken by value because roundId may be cleared below without touching the state's own record.
  for (json g : state.gift_records()) {
    const std::string round = text(member(g, "roundId"));
    std::string session;
    // A known round decides the session, even if the record names a different session.
    if (auto it = session_of_round.find(round); it != session_of_round.end()) session = it->second;
    if (session.empty()) {
      session = text(member(g, "sessionId"));
      // The clock is used only when the record names neither a session nor a round. A record
      // naming an unknown round is not placed by its time, since that round could belong
      // elsewhere.
      if (session.empty() && round.empty()) session = session_at(number(member(g, "createdAt")));
      // From here on null is the sole mark of a gift outside rounds. For example, a record with an
      // unknown round and session "s1" is counted in s1, but outside its rounds.
      g["roundId"] = nullptr;
    }
    // A record whose session is empty or unknown is dropped and appears in no report.
    if (out.rounds.count(session)) out.gifts[session].push_back(g);
  }
  return out;
}

std::string preset_name(const PresetState* presets, const json& session) {
  // An empty name covers a missing preset state, a session without a preset and a preset that is
  // no longer found; report_of turns it into null.
  if (!presets || !member(session, "presetId").is_string()) return {};
  const json preset = presets->preset(session["presetId"].get<std::string>());
  return preset.is_object() ? preset.value("name", "") : "";
}

// What a session's gifts add up to: those its rounds and revives scored;
// apart from them those that came outside any round, and in a PK or
// multi-PK round those booked to no anchor (the deck's unassigned gifts,
// which no side scored).
struct Totals {
  // The three pairs do not overlap: each record adds to exactly one of them, so their sum is the
  // total of all the records counted.
  long long gifts = 0, diamonds = 0, outside_gifts = 0, outside_diamonds = 0, unassigned_gifts = 0, unassigned_diamonds = 0;
};

bool unassigned_in(const Played& p, const std::string& session, const json& g) {
  const std::string mode = p.mode.count(session) ? p.mode.at(session) : "";
  // In other modes a gift needs no anchor to be scored, so nothing counts as unassigned there.
  if (mode != "PK" && mode != "MULTI_PK") return false;
  // Revive rounds are left out of this search, because a gift in a revive is scored there whether
  // or not it is bound to an anchor.
  bool ordinary = false;
  for (const auto& r : p.rounds.at(session))
    if (r["id"] == member(g, "roundId")) ordinary = true;
  return ordinary && !bound(gift_view(g));
}

// The gifts and diamonds of one list of records, each kept where it counts.
Totals totals_of(const Played& p, const std::string& id, const std::vector<json>& records) {
  // totalCost is added as it stands, not multiplied by the quantity. In a PK round, a bound gift
  // of quantity 2 costing 2 and an unbound one of quantity 0 costing 5 give gifts 2, diamonds 2,
  // unassigned_gifts 1 and unassigned_diamonds 5.
  Totals t;
  for (const auto& g : records) {
    const bool outside = member(g, "roundId").is_null();
    // Being outside is settled first, so an unbound gift outside any round is not counted as
    // unassigned too.
    const bool unassigned = !outside && unassigned_in(p, id, g);
    (outside ? t.outside_gifts : unassigned ? t.unassigned_gifts : t.gifts) += units(g);
    (outside ? t.outside_diamonds : unassigned ? t.unassigned_diamonds : t.diamonds) += number(member(g, "totalCost"));
  }
  return t;
}

Totals totals_of(const Played& p, const std::string& id) {
  const auto it = p.gifts.find(id);
  // A session without gifts has no entry in the map and yields all zeros.
  return totals_of(p, id, it == p.gifts.end() ? std::vector<json>{} : it->second);
}

// A session's figures are what its rounds made, as the deck scored them.
json report_of(const Played& p, const json& s, const PresetState* presets) {
  const std::string id = s["id"];
  // Only the scored pair goes into the report; the outside and unassigned figures appear just in
  // the export.
  const Totals totals = totals_of(p, id);
  const std::string name = preset_name(presets, s);
  return {{"sessionId", id},
          {"roomId", member(s, "roomId")},
          {"roomTiktokId", member(s, "tiktokId")},
          {"roomTitle", nullptr},
          {"gameMode", member(s, "gameMode")},
          {"presetName", name.empty() ? json(nullptr) : json(name)},
          {"startedAt", member(s, "startedAt")},
          {"createdAt", member(s, "createdAt")},
          {"endedAt", member(s, "endedAt")},
          {"status", member(s, "status")},
          {"totalGifts", totals.gifts},
          {"totalDiamonds", totals.diamonds}};
}

// The export: every time in the asked time zone (UTC without one, or for a
// zone the vendor does not know); "Gifts" counts gifts by their quantity,
// as the report does, and a gift's anchor is the one it is booked to. Each
// revive follows the round it revives, with its anchor, target, score and
// result.
std::vector<std::pair<std::string, json>> sheets_of(const Played& p, const json& s, const PresetState* presets,
                                                   const std::string& timezone) {
  const json report = report_of(p, s, presets);
  const std::string id = s["id"];
  const std::string zone = known_time_zone(timezone) ? timezone : "UTC";
  // Times that are not numbers, such as the end of a running session, become an empty cell.
  const auto when = [&](const json& ms) { return ms.is_number() ? json(zone_time_text(number(ms), zone)) : json(nullptr); };
  const Totals totals = totals_of(p, id);
  // The rows are spelled out with json::array because a braced list of pairs that each begin with
  // a string would turn into a JSON object and lose its row order.
  json summary = json::array({json::array({"Session", id}),
                              json::array({"Mode", report["gameMode"]}),
                              json::array({"Preset", report["presetName"]}),
                              json::array({"Room", report["roomTiktokId"]}),
                              json::array({"Status", report["status"]}),
                              json::array({"Started", when(report["startedAt"])}),
                              json::array({"Ended", when(report["endedAt"])}),
                              json::array({"Time zone", zone}),
                              json::array({"Gifts", totals.gifts}),
                              json::array({"Diamonds", totals.diamonds}),
                              json::array({"Gifts outside rounds", totals.outside_gifts}),
                              json::array({"Diamonds outside rounds", totals.outside_diamonds}),
                              json::array({"Unassigned gifts in rounds", totals.unassigned_gifts}),
                              json::array({"Unassigned diamonds in rounds", totals.unassigned_diamonds})});
  // Twelve columns: row_of fills the first eight, and whoever calls it must add the last four.
  json rounds = json::array({json::array({"Round", "Status", "Started", "Ended", "Gifts", "Diamonds", "Unassigned gifts",
                                          "Unassigned diamonds", "Revived anchor", "Target", "Score", "Result"})});
  const auto gifts = p.gifts.count(id) ? p.gifts.at(id) : std::vector<json>{};
  // Counts a round through totals_of on its own gifts, so a row splits scored and unassigned gifts
  // by the same rule as the summary. Gifts outside rounds have a null roundId and match no row.
  const auto row_of = [&](const json& r) {
    std::vector<json> own;
    for (const auto& g : gifts)
      if (member(g, "roundId") == r["id"]) own.push_back(g);
    const Totals t = totals_of(p, id, own);
    return json::array({p.round_label.at(r["id"].get<std::string>()), r["status"], when(r["startTime"]), when(r["endTime"]),
                        t.gifts, t.diamonds, t.unassigned_gifts, t.unassigned_diamonds});
  };
  const json& revives = p.revives.at(id);
  // Marks the revives already written, so each appears once even if two ordinary rounds carry the
  // same number.
  std::vector<bool> listed(revives.size(), false);
  // Given a round, writes the revives that share its number; given null, writes all those still
  // left.
  const auto revive_rows = [&](const json* after) {
    for (std::size_t i = 0; i < revives.size(); ++i) {
      const json& r = revives[i];
      if (listed[i] || (after && member(r, "roundNumber") != (*after)["roundNumber"])) continue;
      listed[i] = true;
      json row = row_of(r);
      const std::string result = text(member(r, "result"));
      // An ended revive without a result reads "failed", an ended one with a result shows that
      // result, and a revive in any other status reads "running".
      for (const json& v : {member(r, "anchorName"), member(r, "targetScore"), member(r, "score"),
                            json(r["status"] == "ENDED" ? (result.empty() ? "failed" : result) : "running")})
        row.push_back(v);
      rounds.push_back(row);
    }
  };
  for (const auto& r : p.rounds.at(id)) {
    json row = row_of(r);
    // An ordinary round has no revived anchor, target, score or result, so these cells stay blank
    // to keep the row at twelve.
    for (int i = 0; i < 4; ++i) row.push_back(nullptr);
    rounds.push_back(row);
    revive_rows(&r);
  }
  // Picks up revives whose number matches no ordinary round, which would otherwise be missing from
  // the sheet.
  revive_rows(nullptr);
  // Each record counts as at least one gift, so this is true exactly when some record lies outside
  // the rounds, even if it cost nothing.
  if (totals.outside_gifts > 0)
    rounds.push_back({"Outside rounds", nullptr, nullptr, nullptr, totals.outside_gifts, totals.outside_diamonds, 0, 0, nullptr,
                      nullptr, nullptr, nullptr});
  json list = json::array({json::array({"Round", "Time", "Giver", "Gift", "Quantity", "Diamonds", "Anchor"})});
  for (const auto& g : gifts) {
    const json v = gift_view(g);
    // A null roundId becomes the empty string, which has no label, and so the row falls under
    // "Outside rounds".
    const auto round = p.round_label.find(text(member(g, "roundId")));
    const json anchor = booked_anchor(v);
    // A stamp of 0 means no time is known and leaves the cell blank instead of showing 1970. A
    // giver without a name is shown by user id.
    list.push_back({round == p.round_label.end() ? json("Outside rounds") : round->second,
                    v["timestamp"].get<long long>() > 0 ? when(v["timestamp"]) : json(nullptr),
                    text(v["userName"]).empty() ? v["userId"] : v["userName"], v["giftName"], v["quantity"],
                    v["totalCost"], anchor});
  }
  // A vector of pairs keeps the sheets in this order, which a JSON object would sort by name.
  return {{"Summary", summary}, {"Rounds", rounds}, {"Gifts", list}};
}

json page_of(std::vector<json> records, const RouteTarget& t) {
  // Newest first; the stable sort leaves gifts with equal stamps in the order they were recorded,
  // so page borders do not shift between requests.
  std::stable_sort(records.begin(), records.end(),
                   [](const json& a, const json& b) { return number(a["timestamp"]) > number(b["timestamp"]); });
  // No size means 20, and the rest is held between 1 and 200; text that is not a number reads as 0
  // and so becomes 1.
  const long long size = std::clamp(t.param("size").empty() ? 20LL : number(json(t.param("size"))), 1LL, 200LL);
  // Pages count from 0, which is also what a missing or negative page gives.
  const long long page = std::max(0LL, number(json(t.param("page"))));
  // Summed over all the records and not just the page, to go with totalElements.
  long long diamonds = 0;
  for (const auto& r : records) diamonds += number(r["totalCost"]);
  json content = json::array();
  // A page past the end gives an empty content list, not an error.
  for (long long i = page * size; i < static_cast<long long>(records.size()) && i < (page + 1) * size; ++i)
    content.push_back(records[static_cast<std::size_t>(i)]);
  const auto total = static_cast<long long>(records.size());
  // The page count rounds up: 41 records at size 20 give (41 + 19) / 20 = 3, and no records give
  // 0.
  return {{"content", content},
          {"totalElements", total},
          {"totalDiamonds", diamonds},
          {"totalPages", (total + size - 1) / size},
          {"page", page},
          {"size", size}};
}

}  // namespace

json report_totals(const SessionState& sessions) {
  const Played p = played(sessions);
  json out = json::object();
  for (const auto& s : p.sessions) {
    // No presets are needed, since only the two totals are taken from the report.
    const json report = report_of(p, s, nullptr);
    out[s["id"].get<std::string>()] = {{"totalGifts", report["totalGifts"]}, {"totalDiamonds", report["totalDiamonds"]}};
  }
  return out;
}

// Gives each session a list of anchors with the diamonds booked to them, in the order the anchors
// first received a gift. Gifts outside rounds and gifts bound to nobody are left out, whatever the
// game mode.
json session_anchor_scores(const SessionState& sessions) {
  const Played p = played(sessions);
  json out = json::object();
  for (const auto& s : p.sessions) {
    json anchors = json::array();
    if (auto it = p.gifts.find(s["id"]); it != p.gifts.end())
      for (const auto& g : it->second) {
        const json view = gift_view(g);
        // An assignment by hand overrides the anchor the runtime credited, as booked_anchor does
        // for the name.
        const json id = view["assignedAnchorId"].is_null() ? view["anchorId"] : view["assignedAnchorId"];
        if (member(g, "roundId").is_null() || id.is_null()) continue;
        // Anchors are merged by id, and the name shown is that of the first gift. Gifts of 10 and
        // 5 for one anchor make a single entry with score 15.
        auto found = std::find_if(anchors.begin(), anchors.end(), [&](const json& a) { return a["anchorId"] == id; });
        if (found == anchors.end())
          anchors.push_back({{"anchorId", id}, {"anchorName", booked_anchor(view)}, {"score", number(view["totalCost"])}});
        else
          (*found)["score"] = (*found)["score"].get<long long>() + number(view["totalCost"]);
      }
    // A session without scored gifts still gets an entry, an empty list.
    out[s["id"].get<std::string>()] = std::move(anchors);
  }
  return out;
}

// Sums diamonds by anchor name for the room's running session. Null means no session is running,
// while an empty object means one is running but has nothing booked yet. Because the key is the
// name, anchors that share a name share one sum.
json running_session_anchor_totals(const SessionState& sessions, const std::string& room_tiktok_id, bool adjusted) {
  const Played p = played(sessions);
  // Searched from the end, so the last listed session wins if several of the room's sessions are
  // still open.
  for (auto s = p.sessions.rbegin(); s != p.sessions.rend(); ++s) {
    if (text(member(*s, "tiktokId")) != room_tiktok_id || member(*s, "startedAt").is_null() || member(*s, "status") == "ENDED")
      continue;
    json anchors = json::object();
    if (auto it = p.gifts.find((*s)["id"]); it != p.gifts.end())
      for (const auto& g : it->second) {
        const json view = gift_view(g);
        const std::string anchor = text(booked_anchor(view));
        if (member(g, "roundId").is_null() || anchor.empty()) continue;
        anchors[anchor] = anchors.value(anchor, 0LL) + number(view["totalCost"]);
      }
    // Adjustments come on top of the gift sums and can bring in an anchor that received no gift,
    // starting from 0. With 30 from gifts, an amount of -10 leaves 20.
    if (adjusted)
      for (const auto& a : sessions.adjustments(text((*s)["id"]))) {
        const std::string anchor = text(member(a, "anchorName"));
        if (!anchor.empty()) anchors[anchor] = anchors.value(anchor, 0LL) + number(member(a, "amount"));
      }
    return anchors;
  }
  return nullptr;
}

// Offers the content of the export as JSON, keyed by sheet name, without building a workbook. An
// unknown session gives null.
json report_sheets(const SessionState& sessions, const PresetState* presets, std::string_view session_id,
                   const std::string& timezone) {
  const Played p = played(sessions);
  for (const auto& s : p.sessions)
    if (s["id"] == session_id) {
      json out = json::object();
      for (auto& [name, rows] : sheets_of(p, s, presets, timezone)) out[name] = std::move(rows);
      return out;
    }
  return nullptr;
}

// The handlers keep a reference to sessions and the bare presets pointer, so both must stay alive
// as long as the vendor can call them. A null presets is allowed: reports then have no preset name
// and assigning finds no anchor.
void add_report_routes(FakeVendorService& vendor, SessionState& sessions, const PresetState* presets) {
  vendor.on("GET", "/api/reports/sessions/recent", [&sessions, presets](const VendorCall&) {
    const Played p = played(sessions);
    json out = json::array();
    // Walked backwards, so the session listed last by the state comes first.
    for (auto it = p.sessions.rbegin(); it != p.sessions.rend(); ++it) out.push_back(report_of(p, *it, presets));
    return VendorReply::ok(out);
  });
  vendor.on("GET", "/api/reports/session/*", [&sessions, presets](const VendorCall& call) {
    const RouteTarget t = route_target(call);
    // The wildcard can match other paths too, so the shape is checked here: the session id is the
    // third part and "export" must be the fourth.
    if (t.parts.size() != 4 || t.parts[3] != "export") return VendorReply::fail("no route: GET " + call.path, 404);
    const Played p = played(sessions);
    for (const auto& s : p.sessions)
      if (s["id"] == t.parts[2])
        return VendorReply::file("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                 xlsx_workbook(sheets_of(p, s, presets, t.param("timezone"))));
    return VendorReply::fail("report not found", 404);
  });

  vendor.on("GET", "/api/gifts/session/*", [&sessions](const VendorCall& call) {
    const RouteTarget t = route_target(call);
    if (t.parts.size() != 3) return VendorReply::fail("no route: GET " + call.path, 404);
    const Played p = played(sessions);
    // A known session without gifts passes this test and answers with an empty list, not with 404.
    if (!p.rounds.count(t.parts[2])) return VendorReply::fail("session not found", 404);
    json out = json::array();
    if (auto it = p.gifts.find(t.parts[2]); it != p.gifts.end())
      for (const auto& g : it->second) out.push_back(g);
    return VendorReply::ok(out);
  });

  // The gift records of a room's live session: the sessions the room played
  // on that live room id.
  auto live_records = [&sessions](const RouteTarget& t) {
    const Played p = played(sessions);
    std::vector<json> out;
    for (const auto& s : p.sessions) {
      // Both ids must match, since a room can have been live under several live room ids.
      if (text(member(s, "tiktokId")) != t.param("roomTiktokId") || text(member(s, "tiktokRoomId")) != t.param("tiktokRoomId"))
        continue;
      if (auto it = p.gifts.find(s["id"]); it != p.gifts.end())
        for (const auto& g : it->second) out.push_back(gift_view(g));
    }
    return out;
  };
  vendor.on("GET", "/api/gifts/live-assignment/*", [&sessions, live_records](const VendorCall& call) {
    const RouteTarget t = route_target(call);
    // A path of the wrong length leaves this empty and ends in the 404 below, but only after the
    // room parameter has been checked.
    const std::string what = t.parts.size() == 3 ? t.parts[2] : "";
    if (t.param("roomTiktokId").empty()) return VendorReply::fail("roomTiktokId is required", 400);
    if (what == "rooms") {
      // One entry per live room id, from its first start to its last end
      // (no end while a session on it is open).
      std::map<std::string, json> lives;
      // The map sorts by live room id, so the order of first appearance is kept separately for the
      // answer.
      std::vector<std::string> order;
      for (const auto& s : sessions.sessions()) {
        const std::string live = text(member(s, "tiktokRoomId"));
        if (live.empty() || text(member(s, "tiktokId")) != t.param("roomTiktokId") || member(s, "startedAt").is_null()) continue;
        // emplace leaves an existing entry alone, and fresh tells whether there is anything to
        // merge.
        auto [it, fresh] = lives.emplace(live, json{{"roomId", live}, {"startTime", s["startedAt"]}, {"endTime", s["endedAt"]}});
        if (fresh) {
          order.push_back(live);
          continue;
        }
        json& entry = it->second;
        entry["startTime"] = std::min(number(entry["startTime"]), number(s["startedAt"]));
        // An open end wins over any other and stays: sessions from 100 to 200 and from 150 without
        // an end merge to a start of 100 and no end.
        entry["endTime"] = entry["endTime"].is_null() || s["endedAt"].is_null()
                               ? json(nullptr)
                               : json(std::max(number(entry["endTime"]), number(s["endedAt"])));
      }
      // Only the lives of the last `days` days (by the vendor's clock): one
      // still open, or one that ended within them.
      const std::string days = t.param("days");
      // Without days the limit is the lowest possible value, so every life passes. With 7 it lies
      // 604,800,000 milliseconds before now, and a negative number counts as 0.
      const long long since = days.empty() ? LLONG_MIN : sessions.now() - std::max(0LL, number(json(days))) * 86'400'000LL;
      json out = json::array();
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        json entry = lives[*it];
        if (!entry["endTime"].is_null() && number(entry["endTime"]) < since) continue;
        // An open life is sent without the endTime member, not with a null one.
        if (entry["endTime"].is_null()) entry.erase("endTime");
        out.push_back(entry);
      }
      return VendorReply::ok(out);
    }
    if (what != "assigned" && what != "unassigned") return VendorReply::fail("no route: GET " + call.path, 404);
    if (t.param("tiktokRoomId").empty()) return VendorReply::fail("tiktokRoomId is required", 400);
    const bool assigned = what == "assigned";
    std::vector<json> all;
    // The loop keeps the returned list alive, so its records can be moved out once bound has
    // looked at them.
    for (auto& r : live_records(t))
      if (bound(r) == assigned) all.push_back(std::move(r));
    if (assigned) return VendorReply::ok(page_of(all, t));
    // The threshold applies to unassigned gifts alone; a missing one reads as 0.
    const long long least = number(json(t.param("minDiamonds")));
    std::vector<json> kept;
    for (const auto& r : all)
      if (number(r["totalCost"]) >= least) kept.push_back(r);
    // The page totals cover the kept gifts and the unfiltered ones cover all. With costs 1, 50 and
    // 500 and a minimum of 100, totalElements is 1 and totalDiamonds 500, against 3 and 551
    // unfiltered.
    json page = page_of(kept, t);
    long long diamonds = 0;
    for (const auto& r : all) diamonds += number(r["totalCost"]);
    page["unfilteredTotalElements"] = all.size();
    page["unfilteredTotalDiamonds"] = diamonds;
    return VendorReply::ok(page);
  });
  vendor.on("POST", "/api/gifts/live-assignment/assign", [&sessions, presets, live_records](const VendorCall& call) {
    const json body = call.json();
    // Passing through text lets the body give ids as numbers or as strings.
    const std::string message = text(member(body, "messageId")), anchor = text(member(body, "assignedAnchorId"));
    if (message.empty() || anchor.empty()) return VendorReply::fail("messageId and assignedAnchorId are required", 400);
    // live_records reads its room from route parameters, so the ones from the body are put into a
    // target made by hand.
    RouteTarget t;
    t.params = {{"roomTiktokId", text(member(body, "roomTiktokId"))}, {"tiktokRoomId", text(member(body, "tiktokRoomId"))}};
    const auto records = live_records(t);
    // The gift must belong to the live session named in the body; a message id from another one is
    // refused before anything is written.
    const bool known = std::any_of(records.begin(), records.end(), [&](const json& r) { return text(r["messageId"]) == message; });
    if (!known) return VendorReply::fail("gift record not found", 404);
    std::string name;
    if (presets)
      for (const auto& a : presets->anchors())
        if (text(member(a, "id")) == anchor) name = a.value("name", "");
    // An anchor that exists but has no name is refused just like an unknown one.
    if (name.empty()) return VendorReply::fail("anchor not found", 404);
    // Only the fields of the hand assignment are passed. They take precedence over the runtime's
    // anchor wherever gifts are booked, so the gift moves to the new anchor in later reports.
    const json updated = sessions.update_gift_record(
        message, {{"assignedAnchorId", anchor}, {"assignedAnchorName", name}, {"bindType", "MANUAL"}});
    if (updated.is_null()) return VendorReply::fail("gift record not found", 404);
    return VendorReply::ok({{"record", gift_view(updated)}});
  });
}

}  // namespace zelto::testing
