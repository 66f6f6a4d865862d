/*
 * Keeps sessions, rounds, revive rounds, score adjustments and gift records in one SessionState
 * and answers the vendor's HTTP calls on them. A call enters through one handler, which splits the
 * path, takes the state's lock and picks the body by the path's first segments; the bodies work
 * straight on the stored JSON. Gift records form one flat list for all sessions, so a session's or
 * a round's gifts are found by filtering on the ids in the record. A session must be started
 * before its rounds can move, and a round must end before the next is created. The methods at the
 * end let a test feed gifts in, force failures, shift the clock and read copies of the state.
 */
#include "fake_vendor/session_routes.hpp"


#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/report_routes.hpp"
#include "fake_vendor/route_target.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::testing {

using nlohmann::json;

namespace {



// A gift record stamped with the session it came in lists only in that
// session, and with a round only in that round (none: outside the rounds);
// a record without a session (seeded as it is) lists in every session and,
// without a round, in every round.
bool stamped(const json& g) { return g.contains("sessionId") && !g["sessionId"].is_null(); }
bool in_session(const json& g, const json& session_id) { return !stamped(g) || g["sessionId"] == session_id; }
// A missing roundId, a null one and an empty string all mean the same here: the gift came outside
// the rounds.
bool outside_rounds(const json& g) {
  const json id = g.value("roundId", json());
  return id.is_null() || (id.is_string() && id.get<std::string>().empty());
}
// The first test is an exact id match. The second lets an unstamped record without a round into
// whichever round is asked for; a stamped record with a null roundId matches no round and is
// listed as outside instead.
bool in_round(const json& g, const std::string& round_id) {
  if (g.value("roundId", json()) == round_id) return true;
  return !stamped(g) && g.value("roundId", json()).is_null();
}

// Both arguments are const, so the keys read here must already exist; that is why create and
// add_round store startedAt, startTime and endTime as null rather than leaving them out.
json round_answer(const json& session, const json& round) {
  return {{"sessionStatus", session["status"]},
          {"currentRound", session["currentRound"]},
          {"roundId", round["id"]},
          {"roundNumber", round["roundNumber"]},
          {"roundStatus", round["status"]},
          {"startedAt", round["startTime"]},
          {"endedAt", round["endTime"]}};
}

}  // namespace

// The routes' bodies, with the state's lock held by each entry point.
struct SessionRoutes {
  // An object of this type lives for one call, built after the lock is taken. The pointers and
  // references its helpers return point into the stored arrays and must not be kept past the lock.
  SessionState& s;
  // May be null. Sessions are then created in mode "FREE", archives carry an empty presetName and
  // no target gifts are booked.
  const PresetState* presets;

  // One counter serves all prefixes, so the numbers do not restart per kind: a session made as
  // "session-4" gets "round-5" as its first round.
  std::string new_id(const char* prefix) { return prefix + std::to_string(s.next_id_++); }
  // Two ticks are never equal, even within one millisecond, because stamp() moves at least 1 past
  // the previous value. Sorting by these times therefore keeps the order of the events.
  long long tick() { return s.stamp(); }

  // Answers the stored session itself, so that changes through the pointer stick, or null for an
  // unknown id. Adding a session may move the array and leave earlier pointers stale.
  json* session(const std::string& id) {
    for (auto& item : s.sessions_)
      if (item["id"] == id) return &item;
    return nullptr;
  }
  // Creates the empty list on first use, so callers can loop over it or append without checking
  // whether the session has rounds yet.
  json& rounds_of(const std::string& id) {
    if (!s.rounds_.contains(id)) s.rounds_[id] = json::array();
    return s.rounds_[id];
  }
  // Finds the round by its number, not by its place in the list. The pointer goes stale once
  // add_round appends to the same list.
  json* current_round(json& session) {
    for (auto& round : rounds_of(session["id"]))
      if (round["roundNumber"] == session["currentRound"]) return &round;
    return nullptr;
  }
  // The session's round fields follow its current round.
  void sync(json& session) {
    // Without a current round the session's four fields keep their former values.
    if (json* round = current_round(session)) {
      session["currentRoundId"] = (*round)["id"];
      session["currentRoundStatus"] = (*round)["status"];
      session["currentRoundStartedAt"] = (*round)["startTime"];
      session["currentRoundEndedAt"] = (*round)["endTime"];
    }
  }
  // The order matters: the round is stored first, then currentRound is set, and only then does
  // sync run, since it looks the round up by that number. Run earlier, it would copy the previous
  // round's id and status.
  void add_round(json& session, long long number) {
    rounds_of(session["id"]).push_back({{"id", new_id("round-")},
                                        {"sessionId", session["id"]},
                                        {"roundNumber", number},
                                        {"roundType", "NORMAL"},
                                        {"status", "IDLE"},
                                        {"startTime", nullptr},
                                        {"endTime", nullptr},
                                        {"createdAt", tick()},
                                        {"anchors", json::array()},
                                        {"detailJson", nullptr}});
    session["currentRound"] = number;
    sync(session);
  }

  // Reads its input from the query parameters, not from the body. The new session is IDLE and
  // already has round 1, also IDLE.
  VendorReply create(const RouteTarget& t) {
    const std::string room = t.param("roomId"), preset = t.param("presetId");
    if (room.empty() || preset.empty()) return refused("roomId and presetId are required");
    // Stays in force when there are no presets, the preset is unknown or its record has no
    // gameMode.
    std::string mode = "FREE";
    if (presets) {
      const json record = presets->preset(preset);
      if (record.is_object() && record.contains("gameMode")) mode = record["gameMode"];
    }
    json created = {{"id", new_id("session-")},     {"roomId", room},          {"presetId", preset},
                    {"gameMode", mode},             {"status", "IDLE"},        {"startedAt", nullptr},
                    {"endedAt", nullptr},           {"currentRound", 1},       {"tiktokRoomId", t.param("tiktokRoomId")},
                    {"tiktokId", t.param("tiktokId")},
                    {"createdAt", tick()}};
    s.sessions_.push_back(created);
    // add_round must get the stored element, not the local copy: it writes the currentRound fields
    // into it, and the reply has to show them.
    json& stored = s.sessions_.back();
    add_round(stored, 1);
    return VendorReply::ok(stored);
  }

  // Tests the method and the path's third segment in turn; what matches nothing falls through to
  // the 404 at the end. In "sessions/session-1/rounds/round-2/gifts", parts[1] is the session,
  // parts[3] the round, and there are five parts.
  VendorReply session_call(const VendorCall& call, const RouteTarget& t) {
    // sessions/{id}/...
    json* found = session(t.parts[1]);
    if (!found) return VendorReply::fail("session not found", 404);
    json& ses = *found;
    const std::string what = t.parts.size() > 2 ? t.parts[2] : "";
    if (call.method == "POST" && what == "start") {
      if (ses["status"] == "ENDED") return refused("session already ended");
      // Starting a session that already runs is accepted and keeps its first startedAt; only the
      // move from another status sets the time.
      if (ses["status"] != "RUNNING") ses["startedAt"] = tick();
      ses["status"] = "RUNNING";
      return VendorReply::ok(ses);
    }
    // Takes the session in whatever status it is and leaves its rounds as they stand. After this,
    // round_call refuses further actions, so a current round that should settle has to be ended
    // before.
    if (call.method == "POST" && what == "end") {
      ses["status"] = "ENDED";
      ses["endedAt"] = tick();
      return VendorReply::ok(ses);
    }
    if (call.method == "GET" && what == "rounds" && t.parts.size() == 3) {
      if (t.param("roundType") != "REVIVE") return VendorReply::ok(rounds_of(ses["id"]));
      // Indexing a session that has no revive rounds yet yields null, which the reply turns into
      // an empty list.
      const json& revives = s.revives_[ses["id"].get<std::string>()];
      return VendorReply::ok(revives.is_null() ? json::array() : revives);
    }
    // The round id is only compared with the gift records, not looked up, so a revive round's id
    // works here as well as an ordinary round's.
    if (call.method == "GET" && what == "rounds" && t.parts.size() == 5 && t.parts[4] == "gifts") {
      json out = json::array();
      for (const auto& g : s.gifts_)
        if (in_session(g, ses["id"]) && in_round(g, t.parts[3])) out.push_back(g);
      return VendorReply::ok(out);
    }
    // Has to come before the plain gifts branch, which does not look at the number of parts and
    // would otherwise answer the timeline path too.
    if (call.method == "GET" && what == "gifts" && t.parts.size() == 4 && t.parts[3] == "timeline") return timeline(ses, t);
    // The session's records outside its rounds; with includeAssigned also
    // those bound to an anchor.
    if (call.method == "GET" && what == "gifts") {
      // Only assignedAnchorId, set by a batch assignment, hides a record by default. One that
      // merely has an anchorId from its room event still lists.
      const bool all = t.param("includeAssigned") == "true";
      json out = json::array();
      for (const auto& g : s.gifts_)
        if (in_session(g, ses["id"]) && outside_rounds(g) && (all || g.value("assignedAnchorId", json()).is_null())) out.push_back(g);
      return VendorReply::ok(out);
    }
    if (what == "score-adjustments") {
      // Taken by reference, so the entry made here for a new session is the one that push_back
      // below fills.
      json& list = s.adjustments_[ses["id"].get<std::string>()];
      if (list.is_null()) list = json::array();
      if (call.method == "POST") {
        json body = call.json();
        // The object check must stay first, as indexing another kind of JSON by name throws. A
        // missing amount reads as null, which is not a number, and is refused by the same test.
        if (!body.is_object() || !body.contains("anchorId") || !body["amount"].is_number())
          return refused("anchorId and amount are required");
        body["id"] = new_id("adjustment-");
        body["createdAt"] = tick();
        list.push_back(body);
        return VendorReply::ok(body);
      }
      // The filter is text and compared as JSON: "a1" finds adjustments stored with "a1", while a
      // stored number 7 is not found by "7". No filter lists them all.
      const std::string anchor = t.param("anchorId");
      json out = json::array();
      for (const auto& a : list)
        if (anchor.empty() || a["anchorId"] == anchor) out.push_back(a);
      return VendorReply::ok(out);
    }
    return VendorReply::fail("no route: " + call.method + " " + call.path, 404);
  }

  // rounds/session/{id}/revive/create and rounds/session/{id}/revive/{roundId}/{step}:
  // a defender's revive round, kept beside the session's ordinary rounds.
  VendorReply revive_call(const VendorCall& call, const RouteTarget& t) {
    json* found = session(t.parts[2]);
    if (!found) return VendorReply::fail("session not found", 404);
    json& ses = *found;
    // Holds for every revive step, end included, so a revive round has to be finished while its
    // session still runs.
    if (ses["status"] != "RUNNING") return refused("session is not running");
    json& list = s.revives_[ses["id"].get<std::string>()];
    if (list.is_null()) list = json::array();
    const json body = call.json();
    // Copies the known keys the body names and leaves the others as an earlier step set them.
    // detailJson is replaced by the whole body as text each time; a call without an object body
    // changes nothing.
    auto take_body = [&](json& round) {
      if (!body.is_object()) return;
      for (const char* key : {"anchorId", "anchorName", "targetScore", "score", "continueWinStreak", "triggeredByNormalRoundNumber"})
        if (body.contains(key)) round[key] = body[key];
      round["detailJson"] = body.dump();
    };
    // The revive round takes the number of the session's current round, and currentRound and the
    // synced fields stay untouched. A revive round created during round 3 thus also has
    // roundNumber 3, and only its id tells the two apart.
    if (t.parts.size() == 5 && t.parts[4] == "create") {
      json round = {{"id", new_id("revive-")}, {"sessionId", ses["id"]}, {"roundNumber", ses["currentRound"]},
                    {"roundType", "REVIVE"}, {"status", "IDLE"}, {"startTime", nullptr}, {"endTime", nullptr},
                    {"createdAt", tick()}, {"isTargetReached", false}};
      take_body(round);
      list.push_back(round);
      return VendorReply::ok({{"roundId", round["id"]}, {"roundNumber", round["roundNumber"]}});
    }
    if (t.parts.size() != 6) return VendorReply::fail("no route: " + call.method + " " + call.path, 404);
    // Searches this session's revive rounds only, so a round id of another session answers 404.
    auto it = std::find_if(list.begin(), list.end(), [&](const json& r) { return r["id"] == t.parts[4]; });
    if (it == list.end()) return VendorReply::fail("revive round not found", 404);
    json& round = *it;
    // The status is copied before the step changes it; the checks below all judge the status the
    // round had when the call came in.
    const std::string step = t.parts[5], status = round["status"];
    // Tested before the step is looked at, so an ended revive round can no longer be configured
    // either.
    if (status == "ENDED") return refused("revive round already ended");
    // Allowed while idle, running or paused, and leaves the status as it is.
    if (step == "config") {
      take_body(round);
    } else if (step == "start") {
      if (status != "IDLE") return refused("only idle revive round can be started");
      round["status"] = "RUNNING";
      round["startTime"] = tick();
    } else if (step == "pause") {
      if (status != "RUNNING") return refused("only running revive round can be paused");
      round["status"] = "PAUSED";
    } else if (step == "resume") {
      // Resuming sets only the status; startTime keeps the moment of the first start.
      if (status != "PAUSED") return refused("only paused revive round can be resumed");
      round["status"] = "RUNNING";
    } else if (step == "end") {
      // Ends an idle round as well as a running or paused one; an idle one then has an endTime but
      // a null startTime.
      take_body(round);
      round["status"] = "ENDED";
      round["endTime"] = tick();
      round["result"] = body.is_object() ? body.value("result", "") : "";
      // Only the exact text "success" counts as reached. Another result, or a call without a body,
      // gives false.
      round["isTargetReached"] = round["result"] == "success";
    } else {
      return VendorReply::fail("no route: " + call.method + " " + call.path, 404);
    }
    return VendorReply::ok(round);
  }

  VendorReply round_call(const VendorCall& call, const RouteTarget& t) {
    // Must run before the check below, which accepts exactly four parts:
    // "rounds/session/{id}/pause-current" has four, "rounds/session/{id}/revive/create" has five,
    // and a revive step has six.
    if (t.parts.size() >= 5 && t.parts[1] == "session" && t.parts[3] == "revive" && call.method == "POST")
      return revive_call(call, t);
    // rounds/session/{id}/{action}
    if (t.parts.size() != 4 || t.parts[1] != "session" || call.method != "POST")
      return VendorReply::fail("no route: " + call.method + " " + call.path, 404);
    json* found = session(t.parts[2]);
    if (!found) return VendorReply::fail("session not found", 404);
    json& ses = *found;
    if (ses["status"] != "RUNNING") return refused("session is not running");
    json* round = current_round(ses);
    if (!round) return refused("session has no round");
    const std::string action = t.parts[3];
    // A copy of the status before the action. Together the checks allow IDLE to RUNNING, RUNNING
    // to PAUSED and back, and RUNNING or PAUSED to ENDED.
    const std::string status = (*round)["status"];
    if (action == "start-current") {
      if (status != "IDLE") return refused("only idle round can be started");
      const json context = call.json();
      (*round)["status"] = "RUNNING";
      (*round)["startTime"] = tick();
      // The body is optional. Its attacker keys are copied on their own; only an anchorId also
      // sets up the anchors list, with that one anchor at score 0 and rank 1.
      if (context.is_object())
        for (const char* key : {"attackerAnchorId", "attackerAnchorName"})
          if (context.contains(key)) (*round)[key] = context[key];
      if (context.is_object() && context.contains("anchorId")) {
        (*round)["anchorId"] = context["anchorId"];
        (*round)["anchors"] = json::array({{{"anchorId", context["anchorId"]}, {"score", 0}, {"rank", 1}}});
      }
    } else if (action == "pause-current") {
      if (status != "RUNNING") return refused("only running round can be paused");
      (*round)["status"] = "PAUSED";
    } else if (action == "resume-current") {
      // startTime is not touched, so the time spent paused stays inside the span from startTime to
      // endTime.
      if (status != "PAUSED") return refused("only paused round can be resumed");
      (*round)["status"] = "RUNNING";
    } else if (action == "end-current") {
      json body = call.json();
      // Recorded before the forced failure and the status check, so a test can see the attempts
      // that were turned down as well as the one that ended the round.
      s.end_bodies_.push_back({{"sessionId", ses["id"]}, {"roundNumber", (*round)["roundNumber"]}, {"body", body}});
      // With a count of 2, the first two calls answer 503 and leave the round running, and the
      // third ends it; end_bodies_ then holds three entries.
      if (s.failing_ends_ > 0) {
        --s.failing_ends_;
        return VendorReply::fail("service temporarily unavailable", 503);
      }
      if (status != "RUNNING" && status != "PAUSED") return refused("only running or paused round can be ended");
      (*round)["status"] = "ENDED";
      (*round)["endTime"] = tick();
      if (body.is_object()) {
        // detailJson matters most here: the booking below and the archive both read it as text and
        // pass over a round where it is still null.
        for (const char* key : {"detailJson", "anchorId", "anchorName", "gameMode", "attackerAnchorId", "attackerAnchorName",
                                "defenderScore", "attackerScore"})
          if (body.contains(key)) (*round)[key] = body[key];
      }
      // Has to follow the copying of the body's keys, since the booking takes participants,
      // anchors and target gifts from the round's detailJson.
      book_target_gifts(ses, *round);
    } else if (action == "create-next") {
      if (status != "ENDED") return refused("Current round must be ended before creating the next round");
      add_round(ses, (*round)["roundNumber"].get<long long>() + 1);
      // add_round appended to the list that `round` points into, so the old pointer may be stale.
      // Fetching it again also makes the reply describe the new, idle round.
      round = current_round(ses);
    } else {
      return VendorReply::fail("no route: " + call.method + " " + call.path, 404);
    }
    // Besides the reply, record_live_gift depends on this: it reads the session's
    // currentRoundStatus and currentRoundId to decide which round an arriving gift belongs to.
    sync(ses);
    return VendorReply::ok(round_answer(ses, *round));
  }

  // The vendor books a settled round's gifts by their target gift: a
  // record that no anchor holds yet goes to the multi-PK round's p-th
  // participant when it is position p's gift, to the PK round's defender or
  // attacker when it is that side's (the round's target gifts, else the
  // preset's).
  void book_target_gifts(const json& session, const json& round) {
    const std::string mode = session.value("gameMode", "");
    if (!presets || (mode != "MULTI_PK" && mode != "PK") || !round["detailJson"].is_string()) return;
    const json preset = presets->preset(session["presetId"].get<std::string>());
    if (!preset.is_object() || !preset.value("configJson", json()).is_string()) return;
    // Parsing with exceptions off gives a discarded value for broken text. That is not an object,
    // so the check below simply books nothing.
    const json config = json::parse(preset["configJson"].get<std::string>(), nullptr, false);
    const json detail = json::parse(round["detailJson"].get<std::string>(), nullptr, false);
    if (!config.is_object() || !detail.is_object()) return;
    // Each booking: the gift ids and the anchor they go to.
    std::vector<std::pair<std::vector<std::string>, json>> books;
    // Accepts a list of gift objects or of bare ids and turns whole numbers into text: [{"giftId":
    // 7}, "8"] gives "7" and "8". Entries of another kind are skipped, and anything but a list
    // gives no ids.
    const auto ids_of = [](const json& list) {
      std::vector<std::string> ids;
      if (!list.is_array()) return ids;
      for (const auto& g : list) {
        const json id = g.is_object() ? g.value("giftId", json()) : g;
        if (id.is_string()) ids.push_back(id.get<std::string>());
        else if (id.is_number_integer()) ids.push_back(std::to_string(id.get<long long>()));
      }
      return ids;
    };
    if (mode == "MULTI_PK") {
      if (!detail.value("participants", json()).is_array()) return;
      const json positions = config.value("multiPk", json::object()).value("positions", json::array());
      const json& people = detail["participants"];
      // Stops at the shorter list: with three positions and two participants, only positions 0 and
      // 1 are paired.
      for (std::size_t p = 0; p < positions.size() && p < people.size(); ++p)
        books.emplace_back(ids_of(positions[p].value("giftIds", json::array())), people[p]);
    } else {
      const json pk = config.value("pk", json::object());
      // The side's name is the prefix of its keys: "defender" leads to defenderTargetGifts,
      // defenderAnchorId and defenderAnchorName in the detail, and to defenderGiftIds in the
      // preset.
      for (const char* side : {"defender", "attacker"}) {
        const std::string key = side;
        std::vector<std::string> ids = ids_of(detail.value(key + "TargetGifts", json::array()));
        // The preset's list is a fallback for the whole side, not an addition; one usable id in
        // the round's own list is enough to leave it out.
        if (ids.empty()) ids = ids_of(pk.value(key + "GiftIds", json::array()));
        const json anchor = detail.value(key + "AnchorId", json());
        if (!anchor.is_null()) books.emplace_back(std::move(ids), json{{"anchorId", anchor}, {"anchorName", detail.value(key + "AnchorName", json())}});
      }
    }
    for (auto& g : s.gifts_) {
      // Leaves alone records of other rounds, those assigned by hand and those that have an
      // anchorId key at all, even a null one. Unstamped records with a null roundId are not booked
      // either.
      if (g.value("roundId", json()) != round["id"] || !g.value("assignedAnchorId", json()).is_null() || g.contains("anchorId")) continue;
      const json gift = g.value("giftId", json());
      // The first booking that lists the gift wins. A gift named for both sides of a PK round goes
      // to the defender, whose booking was added first.
      for (const auto& [ids, anchor] : books) {
        if (!gift.is_string() || std::find(ids.begin(), ids.end(), gift.get<std::string>()) == ids.end()) continue;
        g["anchorId"] = anchor.value("anchorId", json());
        g["anchorName"] = anchor.value("anchorName", json());
        break;
      }
    }
  }

  // An ended session as its archive: each round anchor's gift scores summed;
  // in the modes whose rounds have several anchors (PK, multi-PK, sticker),
  // from the gifts each anchor was booked (`scores`, as the reports count).
  json archive_of(const json& session, const json& scores) {
    json anchors = json::array();
    long long total = 0;
    const std::string mode = session.value("gameMode", "");
    if (mode == "PK" || mode == "MULTI_PK" || mode == "STICKER") {
      // `scores` maps a session id to its anchors with their scores; a session missing from it
      // gets an empty list and a total of 0.
      anchors = scores.value(session["id"].get<std::string>(), json::array());
      for (auto& a : anchors) {
        total += a["score"].get<long long>();
        a["avatarUrl"] = nullptr;
      }
    } else {
      for (const auto& round : rounds_of(session["id"])) {
        // Only ended rounds with an anchor and a detail text count, so a round still open when the
        // session ended adds nothing.
        if (round["status"] != "ENDED" || !round.contains("anchorId") || !round["detailJson"].is_string()) continue;
        const json detail = json::parse(round["detailJson"].get<std::string>(), nullptr, false);
        const long long score = detail.is_object() ? detail.value("giftScore", 0LL) : 0;
        total += score;
        // One entry per anchor: rounds with giftScore 30 and 50 for the same anchor give a single
        // entry of 80 and a total of 80. The name is taken from the first of these rounds.
        auto found = std::find_if(anchors.begin(), anchors.end(), [&](const json& a) { return a["anchorId"] == round["anchorId"]; });
        if (found == anchors.end())
          anchors.push_back({{"anchorId", round["anchorId"]}, {"anchorName", round.value("anchorName", "")}, {"avatarUrl", nullptr}, {"score", score}});
        else
          (*found)["score"] = (*found)["score"].get<long long>() + score;
      }
    }
    std::string name;
    if (presets) {
      const json preset = presets->preset(session["presetId"].get<std::string>());
      if (preset.is_object()) name = preset.value("name", "");
    }
    return {{"sessionId", session["id"]}, {"presetName", name},          {"gameMode", session["gameMode"]},
            {"startedAt", session["startedAt"]}, {"endedAt", session["endedAt"]}, {"totalDiamonds", total},
            {"giverCount", 0},              {"carriedFromSessionId", nullptr}, {"anchors", anchors}};
  }

  // Every session of the room, newest first (the lucky-fans import), each
  // with the diamonds its report counts, in every game mode.
  VendorReply room_sessions(const std::string& room, const json& totals, const json& scores) {
    json out = json::array();
    // Sessions are appended as they are created, so walking backwards gives the newest first
    // without sorting.
    for (auto it = s.sessions_.rbegin(); it != s.sessions_.rend(); ++it) {
      if ((*it)["roomId"] != room) continue;
      json entry = archive_of(*it, scores);
      const std::string id = (*it)["id"];
      // Replaces the sum archive_of made, which covers ended rounds only in the single-anchor
      // modes. A session the reports do not know shows 0.
      entry["totalDiamonds"] = totals.contains(id) ? totals[id].value("totalDiamonds", 0LL) : 0LL;
      out.push_back(std::move(entry));
    }
    return VendorReply::ok(out);
  }

  VendorReply room_call(const RouteTarget& t, const json& scores) {
    // sessions/room/{roomId}[/resumable|/archives]
    if (t.parts.size() != 4) return VendorReply::fail("no route", 404);
    const std::string room = t.parts[2];
    if (t.parts[3] == "resumable") {
      // Answers the newest session that has not ended, an idle one included, and a successful null
      // when the room has none.
      for (auto it = s.sessions_.rbegin(); it != s.sessions_.rend(); ++it)
        if ((*it)["roomId"] == room && (*it)["status"] != "ENDED") return VendorReply::ok(*it);
      return VendorReply::ok(nullptr);
    }
    json out = json::array();
    for (auto it = s.sessions_.rbegin(); it != s.sessions_.rend(); ++it) {
      if ((*it)["roomId"] != room || (*it)["status"] != "ENDED") continue;
      out.push_back(archive_of(*it, scores));
    }
    const std::string limit = t.param("limit");
    // The list is newest first, so cutting the tail keeps the latest: five archives with limit 2
    // leave the two newest. An absent limit keeps them all.
    if (!limit.empty() && out.size() > std::stoul(limit)) out.erase(out.begin() + static_cast<long>(std::stoul(limit)), out.end());
    return VendorReply::ok(out);
  }

  // The session's gift records as the timeline pages them: newest first,
  // the cursor an offset into the filtered list.
  VendorReply timeline(const json& ses, const RouteTarget& t) {
    // Works in two layers: the round summaries and totals count the session's records before the
    // filter and `since` apply, while the items are only what passes both, sorted and cut into a
    // page.
    const json& rounds = rounds_of(ses["id"]);
    // Answers null both for a gift without a round and for one whose round is not among the
    // session's ordinary rounds; `outside` below tells these two cases apart.
    auto round_of = [&](const json& g) -> const json* {
      const json id = g.value("roundId", json());
      if (!id.is_string() || id.get<std::string>().empty()) return nullptr;
      for (const auto& r : rounds)
        if (r["id"] == id) return &r;
      return nullptr;
    };
    auto outside = [](const json& g) {
      const json id = g.value("roundId", json());
      return id.is_null() || (id.is_string() && id.get<std::string>().empty());
    };
    // A gift counts as bound by its category or by how it was bound. "NONE", which an unbinding
    // batch assignment writes, does not count.
    auto bound = [](const json& g) {
      const std::string bind = g.value("bindType", json()).is_string() ? g["bindType"].get<std::string>() : "";
      return g.value("giftCategory", "") == "TARGET_GIFT" || bind == "AUTO" || bind == "MANUAL" || bind == "SINGLE";
    };
    const std::string filter = t.param("filter");
    const std::string since_text = t.param("since");
    const long long since = since_text.empty() ? 0 : std::atoll(since_text.c_str());
    std::vector<json> list;
    json summary_rounds = json::array();
    for (const auto& r : rounds)
      summary_rounds.push_back({{"roundId", r["id"]}, {"roundNumber", r["roundNumber"]}, {"status", r["status"]},
                                {"startTime", r["startTime"]}, {"endTime", r["endTime"]}, {"giftCount", 0}, {"votes", 0}});
    long long total_votes = 0, outside_count = 0, outside_votes = 0;
    for (const auto& g : s.gifts_) {
      if (!in_session(g, ses["id"])) continue;
      const json* round = round_of(g);
      // Drops records that name a round not in this list, such as a revive round: they appear
      // neither in the totals nor among the items.
      if (!round && !outside(g)) continue;
      // A record without a numeric totalCost still counts as a gift, with 0 votes.
      const long long votes = g.value("totalCost", json(0)).is_number() ? g["totalCost"].get<long long>() : 0;
      total_votes += votes;
      if (round) {
        for (auto& r : summary_rounds)
          if (r["roundId"] == (*round)["id"]) {
            r["giftCount"] = r["giftCount"].get<long long>() + 1;
            r["votes"] = r["votes"].get<long long>() + votes;
          }
      } else {
        ++outside_count;
        outside_votes += votes;
      }
      // From here on only the item list is narrowed. With ten gifts of which three are bound,
      // filter "bound" gives three items while totalCount stays 10.
      if (filter == "bound" && !bound(g)) continue;
      if (filter == "unbound" && bound(g)) continue;
      if (filter == "gameplay" && g.value("giftCategory", "") != "GAMEPLAY_GIFT") continue;
      // `since` is inclusive: a record stamped exactly then is kept.
      if (g.value("createdAt", 0LL) < since) continue;
      list.push_back(g);
    }
    long long total = 0;
    for (const auto& r : summary_rounds) total += r["giftCount"].get<long long>();
    // The order must be the same on each call, or the offsets in the cursor would point at other
    // records. Equal times are settled by id, compared as text, so "room-9" comes before
    // "room-10".
    std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
      const long long ta = a.value("createdAt", 0LL), tb = b.value("createdAt", 0LL);
      if (ta != tb) return ta > tb;
      return a.value("id", "") > b.value("id", "");
    });
    const std::string cursor = t.param("cursor");
    const std::size_t from = cursor.empty() ? 0 : std::stoul(cursor);
    const std::string limit_text = t.param("limit");
    // No limit means 100; others are held between 1 and 200, so 0 becomes 1 and 500 becomes 200.
    const std::size_t limit = std::clamp<std::size_t>(limit_text.empty() ? 100 : std::stoul(limit_text), 1, 200);
    json items = json::array();
    for (std::size_t i = from; i < list.size() && i < from + limit; ++i) items.push_back(list[i]);
    // For 250 records and a limit of 100, the cursors are none, "100" and "200"; the last page has
    // 50 items and a null nextCursor, because 300 is past the end.
    const bool more = from + limit < list.size();
    return VendorReply::ok({{"items", items},
                            {"nextCursor", more ? json(std::to_string(from + limit)) : json(nullptr)},
                            {"hasMore", more},
                            {"totalCount", total + outside_count},
                            {"totalVotes", total_votes},
                            {"rounds", summary_rounds},
                            {"outside", {{"giftCount", outside_count}, {"votes", outside_votes}}}});
  }

  VendorReply batch_assign(const VendorCall& call) {
    const json body = call.json();
    if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) return refused("ids are required");
    // Counts down only for well-formed requests, as a body without ids has already been refused
    // above. No record changes on a refused call.
    if (s.refused_assigns_ > 0) {
      --s.refused_assigns_;
      return refused("assignment refused");
    }
    // Either the scope "unbind" or a missing or empty assignedAnchorId releases the gifts.
    const bool unbind = body.value("scope", "") == "unbind" || body.value("assignedAnchorId", "").empty();
    int updated = 0;
    for (auto& g : s.gifts_) {
      // Ids that match no record are passed over without an error; `updated` tells how many
      // records changed.
      if (std::find(body["ids"].begin(), body["ids"].end(), g["id"]) == body["ids"].end()) continue;
      // Writes assignedAnchorId, not the anchorId that rounds book. While it is set,
      // book_target_gifts leaves the record alone; a release sets it back to null.
      g["assignedAnchorId"] = unbind ? json(nullptr) : body["assignedAnchorId"];
      g["assignedAnchorName"] = unbind ? json(nullptr) : body.value("assignedAnchorName", json());
      g["bindType"] = unbind ? "NONE" : body.value("scope", "") == "single" ? "SINGLE" : "MANUAL";
      ++updated;
    }
    return VendorReply::ok({{"updated", updated}});
  }

  static VendorReply handle(SessionState& state, const PresetState* presets, const VendorCall& call) {
    const RouteTarget t = route_target(call);
    // The room's sessions carry what the reports count for them, which
    // reads the state through its own locks.
    if (t.parts.size() >= 3 && t.parts[0] == "sessions" && t.parts[1] == "room") {
      // Only the list and the archives show them (each walks every record).
      const bool list = t.parts.size() == 3;
      // Both reports must be computed before the lock below is taken. Resumable calls skip them,
      // as their answer is the bare session.
      const json totals = list ? report_totals(state) : json::object();
      const json scores = list || t.parts[3] == "archives" ? session_anchor_scores(state) : json::object();
      std::lock_guard lock(state.mutex_);
      SessionRoutes routes{state, presets};
      return t.parts.size() == 3 ? routes.room_sessions(t.parts[2], totals, scores) : routes.room_call(t, scores);
    }
    std::lock_guard lock(state.mutex_);
    SessionRoutes routes{state, presets};
    if (t.parts.empty()) return VendorReply::fail("no route", 404);
    // Gifts and rounds are told apart by the first segment; what remains is a session path, where
    // a lone "sessions" can only be a creation.
    if (t.parts[0] == "gifts") return routes.batch_assign(call);
    if (t.parts[0] == "rounds") return routes.round_call(call, t);
    if (t.parts.size() == 1 && call.method == "POST") return routes.create(t);
    if (t.parts.size() >= 2) return routes.session_call(call, t);
    return VendorReply::fail("no route: " + call.method + " " + call.path, 404);
  }
};

// Fills in only the keys the caller left out. No sessionId is added, so a record seeded without
// one shows in every session.
void SessionState::seed_gift_record(json record) {
  std::lock_guard lock(mutex_);
  if (!record.contains("roundId")) record["roundId"] = nullptr;
  if (!record.contains("assignedAnchorId")) record["assignedAnchorId"] = nullptr;
  // The vendor stamps a record when it arrives; the timeline pages by it.
  if (!record.contains("createdAt")) record["createdAt"] = stamp();
  gifts_.push_back(std::move(record));
}

void SessionState::record_live_gift(json record, const json& tiktok_room_id) {
  std::lock_guard lock(mutex_);
  // Once the room service supplies the gifts, record_room_event stores them; keeping this path
  // open too would store the same gift twice.
  if (from_room_service_) return;
  // The room's open session: the newest running one (of the room when known).
  const json* open = nullptr;
  for (const auto& s : sessions_) {
    if (s.value("status", "") != "RUNNING") continue;
    // The first running session is taken whatever its room, and later ones replace it only when
    // their room matches. With sessions running in rooms A and B, a gift for B ends at B's
    // session, and one for an unknown room stays with A's.
    if (tiktok_room_id.is_string() && s.value("tiktokRoomId", json()) != tiktok_room_id && open) continue;
    open = &s;
  }
  // With no running session the key is present but null, which stamped() treats like no session at
  // all, so the record lists in every session.
  if (!record.contains("sessionId")) record["sessionId"] = open ? (*open)["id"] : json(nullptr);
  if (!record.contains("roundId")) {
    const std::string status = open ? open->value("currentRoundStatus", "") : "";
    // A gift that arrives while the round is idle or already ended gets a null round and lists
    // among the gifts outside the rounds.
    record["roundId"] = status == "RUNNING" || status == "PAUSED" ? (*open)["currentRoundId"] : json(nullptr);
  }
  if (!record.contains("assignedAnchorId")) record["assignedAnchorId"] = nullptr;
  if (!record.contains("createdAt")) record["createdAt"] = stamp();
  gifts_.push_back(std::move(record));
}

// Affects only gifts that arrive afterwards; records already stored stay.
void SessionState::take_gifts_from_room_service() {
  std::lock_guard lock(mutex_);
  from_room_service_ = true;
}

void SessionState::record_room_event(const json& frame) {
  const json event = frame.is_object() ? frame.value("payload", json()) : json();
  if (!event.is_object() || event.value("eventType", json()) != "GIFT_RECEIVED") return;
  std::lock_guard lock(mutex_);
  const json session_id = frame.value("sessionId", json());
  // Besides ignoring events of unknown sessions, this makes the string conversion below sound:
  // stored session ids are strings, so a session_id equal to one is a string too.
  const bool known = std::any_of(sessions_.begin(), sessions_.end(), [&](const json& s) { return s["id"] == session_id; });
  if (!known) return;
  // The round the gift names: a revive round by its id, else the session's
  // round of its number.
  json round_id = nullptr;
  const std::string sid = session_id.get<std::string>();
  const json named = event.value("roundId", json()), number = event.value("roundNumber", json());
  // Revive rounds come first because they share their number with an ordinary round; by number
  // alone the gift would land in the ordinary one.
  if (named.is_string() && revives_.contains(sid))
    for (const auto& r : revives_[sid])
      if (r["id"] == named) round_id = named;
  // Used when no revive round matched. If the number is unknown as well, the round stays null and
  // the gift counts as outside the rounds.
  if (round_id.is_null() && number.is_number_integer() && rounds_.contains(sid))
    for (const auto& r : rounds_[sid])
      if (r["roundNumber"] == number) round_id = r["id"];
  const json bind = event.value("bindType", json("NONE"));
  const bool bound = bind == "AUTO" || bind == "MANUAL" || bind == "SINGLE";
  const auto field = [&](const char* key) { return event.value(key, json()); };
  // These ids have their own counter, apart from next_id_. Fields the event lacks are stored as
  // null, and the event's messageTimestamp is kept under the key messageTimeStamp.
  gifts_.push_back({{"id", "room-" + std::to_string(++room_records_)},
                    {"sessionId", session_id},
                    {"roundId", round_id},
                    {"msgId", field("messageId")},
                    {"logId", field("logId")},
                    {"giftId", field("giftId")},
                    {"giftName", field("giftName")},
                    {"giftIcon", field("giftIcon")},
                    {"quantity", field("quantity")},
                    {"repeatCount", field("repeatCount")},
                    {"diamondCost", field("diamondCost")},
                    {"totalCost", field("totalCost")},
                    {"userId", field("userId")},
                    {"userName", field("userName")},
                    {"senderTiktokId", field("senderTiktokId")},
                    {"isCombo", field("isCombo")},
                    {"groupId", field("groupId")},
                    {"repeatEnd", field("repeatEnd")},
                    {"messageTimeStamp", field("messageTimestamp")},
                    {"giftCategory", field("giftCategory")},
                    {"bindType", bind},
                    {"assignedAnchorId", nullptr},
                    {"createdAt", stamp()}});
  // An unbound record has no anchor keys, so that a settled round may still
  // book it.
  if (bound && field("anchorId").is_string()) {
    // The lock is still held, so back() is the record just added. A bound event without a text
    // anchorId also gets no anchor keys and stays open to booking.
    gifts_.back()["anchorId"] = field("anchorId");
    gifts_.back()["anchorName"] = field("anchorName");
  }
}

// The id may be the record's own or its msgId, and the first match is changed. Given fields
// replace the old values whole, other fields stay; answers a copy of the changed record, or null
// when nothing matches.
json SessionState::update_gift_record(std::string_view id, const json& fields) {
  std::lock_guard lock(mutex_);
  for (auto& g : gifts_) {
    if (g.value("id", json()) != id && g.value("msgId", json()) != id) continue;
    for (const auto& [key, value] : fields.items()) g[key] = value;
    return g;
  }
  return nullptr;
}

namespace {
long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Lock held.
long long SessionState::stamp() { return clock_ = std::max(clock_ + 1, wall_ms() + offset_); }

// Reads the time without using up a stamp, and never answers less than the last one given: if
// clock_ is 1005 and the shifted wall time 1000, it answers 1005.
long long SessionState::now() const {
  std::lock_guard lock(mutex_);
  return std::max(clock_, wall_ms() + offset_);
}

// Calls add up: 1000 and then 500 shift the time by 1500 ms. Stamps already stored do not change,
// and after a negative shift new ones still rise, by 1 each, until the wall time catches up.
void SessionState::advance_clock(long long ms) {
  std::lock_guard lock(mutex_);
  offset_ += ms;
}

// Sets the count rather than adding to it, so 0 cancels refusals still pending.
void SessionState::refuse_batch_assign(int count) {
  std::lock_guard lock(mutex_);
  refused_assigns_ = count;
}

// Replaces the count left over, like refuse_batch_assign. Only calls that reach a running
// session's current round use it up.
void SessionState::fail_end_current(int count) {
  std::lock_guard lock(mutex_);
  failing_ends_ = count;
}

// Like the readers below, answers a copy made under the lock, so a test can inspect it while the
// service goes on handling calls.
json SessionState::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

// Unlike rounds_of, makes no entry for an unknown session; it just answers an empty list.
json SessionState::rounds(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const std::string id(session_id);
  return rounds_.contains(id) ? rounds_[id] : json::array();
}

json SessionState::adjustments(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const std::string id(session_id);
  return adjustments_.contains(id) ? adjustments_[id] : json::array();
}

json SessionState::gift_records() const {
  std::lock_guard lock(mutex_);
  return gifts_;
}

// One entry per end-current attempt in order of arrival, each with the sessionId, the roundNumber
// and the body as parsed.
json SessionState::end_current_bodies() const {
  std::lock_guard lock(mutex_);
  return end_bodies_;
}

// Kept apart from rounds(), which does not include them.
json SessionState::revive_rounds(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const std::string id(session_id);
  return revives_.contains(id) ? revives_[id] : json::array();
}

// The handler keeps a reference to the state and the bare presets pointer, so both must outlive
// the vendor service's use of these routes. One handler serves all of them and tells them apart by
// path and method.
void add_session_routes(FakeVendorService& vendor, SessionState& state, const PresetState* presets) {
  auto handle = [&state, presets](const VendorCall& call) { return SessionRoutes::handle(state, presets, call); };
  vendor.on("POST", "/api/sessions", handle);
  for (const char* method : {"GET", "POST"}) vendor.on(method, "/api/sessions/*", handle);
  vendor.on("POST", "/api/rounds/*", handle);
  vendor.on("PATCH", "/api/gifts/batch-assign", handle);
}

}  // namespace zelto::testing
