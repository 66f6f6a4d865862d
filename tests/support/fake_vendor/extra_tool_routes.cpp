/*
 * Keeps the extra tools of live rooms in memory and answers their configuration, snapshot, lucky
 * fans and multi-team rank calls. Each route registered per tool ends in ExtraToolRoutes::serve,
 * which takes the state's mutex once and lets handle choose the tool's code from the path. A
 * tool's settings are stored as JSON text inside its record, so a change means parsing them,
 * editing the copy and writing the text back. ExtraToolState's public members lock for themselves
 * and must not be called from code that runs under serve.
 */
#include "fake_vendor/extra_tool_routes.hpp"

#include "fake_vendor/report_routes.hpp"
#include "fake_vendor/route_target.hpp"
#include "fake_vendor/xlsx_workbook.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

namespace zelto::testing {

using nlohmann::json;

namespace {

VendorReply missing(std::string what) { return VendorReply::fail(std::move(what) + " not found", 404); }

// "heightScale" → "height_scale", "text1" → "text_1", through nested objects
// and lists.
std::string snake(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    // A digit is split off only straight after a letter, so "text12" becomes "text_12" and a key
    // that is already "text_1" stays as it is. A capital always gets its underscore.
    const bool after_letter = i > 0 && std::isalpha(static_cast<unsigned char>(key[i - 1]));
    if (std::isupper(c)) {
      out.push_back('_');
      out.push_back(static_cast<char>(std::tolower(c)));
    } else if (std::isdigit(c) && after_letter) {
      out.push_back('_');
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Renames keys at every depth and leaves the values alone.
json snake_keys(const json& value) {
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(snake_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  for (const auto& [k, v] : value.items()) out[snake(k)] = snake_keys(v);
  return out;
}

// Lucky draw and like board keep the keys as the client wrote them; settings of the other tools
// are stored in snake case.
bool snake_case_tool(std::string_view tool) { return tool != "lucky-draw" && tool != "like-board"; }

json config_of(const json& record) {
  // Parsing runs without exceptions, so broken text gives a discarded value and ends up as an
  // empty object. The result is a copy: changes reach the record only when dumped back into
  // "configJson".
  json parsed = json::parse(record.value("configJson", std::string("{}")), nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

std::string text_of(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The UTC day as "YYYY-MM-DD".
std::string today() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd{days};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

// Splits on "/" and drops blanks around names as well as empty names: "Ann / Bob//" gives "Ann"
// and "Bob".
std::vector<std::string> split_names(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // For a part of blanks only, the search gives npos and the whole part goes. The next line then
    // finds npos again, which wraps to 0 when one is added, and erases nothing more.
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Tried in this order when a new connection needs a colour; the range is the same 1 to 16 that
// preview accepts.
const std::array kColourTags{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

// The routes' bodies, with the state's lock held by each entry point.
struct ExtraToolRoutes {
  // The only member: an object is made for each use, and all data lives in the state behind this
  // reference.
  ExtraToolState& s;

  // One counter serves all tools and the draw records, so numbers do not repeat between them.
  std::string new_id(std::string_view tool) { return std::string(tool) + "-" + std::to_string(s.next_id_++); }
  // A clock of its own that moves 1000 on each write, so later writes have later times however
  // fast a test runs.
  long long tick() { return s.clock_ += 1000; }

  // The tool's records, created as an empty list on first use. References into the list hold only
  // until a record is added or removed.
  json& list(std::string_view tool) {
    const std::string key(tool);
    if (!s.records_.contains(key)) s.records_[key] = json::array();
    return s.records_[key];
  }

  // Points into the list, so it must not be kept across make or a delete for the same tool.
  json* find(std::string_view tool, const std::string& id) {
    for (auto& record : list(tool))
      if (record["id"] == id) return &record;
    return nullptr;
  }

  json* room_record(std::string_view tool, const std::string& room) {
    for (auto& record : list(tool))
      if (record["roomTiktokId"] == room) return &record;
    return nullptr;
  }

  // Answers a copy of the stored record. Without a unique id the room's id takes its place.
  json make(std::string_view tool, const std::string& room, json settings, const std::string& unique_id) {
    const long long now = tick();
    const std::string id = new_id(tool);
    json record = {{"id", id},
                   {"widgetToken", "wt-" + id},
                   {"roomTiktokId", room},
                   {"tiktokUniqueId", unique_id.empty() ? room : unique_id},
                   {"configJson", settings.dump()},
                   {"createdAt", now},
                   {"updatedAt", now}};
    list(tool).push_back(record);
    return record;
  }

  // A write body's settings as the tool stores them.
  static json stored_settings(std::string_view tool, json body) {
    // The unique id is a field of the record and not a setting. erase throws on other JSON types,
    // so callers first check that the body is an object.
    body.erase("tiktokUniqueId");
    return snake_case_tool(tool) ? snake_keys(body) : body;
  }

  void write(std::string_view tool, json& record, const json& body) {
    json settings = config_of(record);
    const json incoming = stored_settings(tool, body);
    // Merges at the top level only: {"a":1,"b":2} with a body of {"b":3} becomes {"a":1,"b":3},
    // while a nested object in the body replaces the stored one whole.
    for (const auto& [k, v] : incoming.items()) settings[k] = v;
    record["configJson"] = settings.dump();
    if (body.contains("tiktokUniqueId") && body["tiktokUniqueId"].is_string())
      record["tiktokUniqueId"] = body["tiktokUniqueId"];
    record["updatedAt"] = tick();
  }

  // The room's one record of a single-record tool, made on first read.
  json& one_for_room(std::string_view tool, const std::string& room) {
    if (json* found = room_record(tool, room)) return *found;
    json settings = json::object();
    // The rank routes look up the invite code and walk the connections, so both exist from the
    // start.
    if (tool == "merge-rank") settings = {{"invite_code", invite_code()}, {"connections", json::array()}};
    make(tool, room, settings, room);
    // make returned a copy; the caller needs the stored record, which was just added last.
    return list(tool).back();
  }

  // ---- lucky draw, liker ranking, profile border, fountain, label printer

  VendorReply config_list(std::string_view tool, const VendorCall& call, const RouteTarget& t) {
    const std::string room = t.param("roomTiktokId");
    if (room.empty()) return refused("roomTiktokId is required");
    if (call.method == "POST") {
      const json body = call.json();
      if (!body.is_object()) return refused("invalid JSON body");
      return VendorReply::ok(make(tool, room, stored_settings(tool, body), text_of(body, "tiktokUniqueId")));
    }
    // These two tools may have several configurations in a room and answer a list, empty if there
    // are none. The others answer the room's single record.
    if (tool == "lucky-draw" || tool == "profile-border") {
      json out = json::array();
      for (const auto& record : list(tool))
        if (record["roomTiktokId"] == room) out.push_back(record);
      return VendorReply::ok(out);
    }
    return VendorReply::ok(one_for_room(tool, room));
  }

  VendorReply config_item(std::string_view tool, const VendorCall& call, const RouteTarget& t) {
    json* record = find(tool, t.parts[2]);
    if (!record) return missing("Config");
    const std::string id = t.parts[2];
    if (t.parts.size() == 3) {
      if (call.method == "DELETE") {
        auto& all = list(tool);
        // erase wants an iterator, so the pointer is turned into its index in the list first. The
        // record pointer is dead after this.
        all.erase(all.begin() + (record - &all[0]));
        return VendorReply::ok();
      }
      if (call.method != "PUT") return missing("Route");
      const json body = call.json();
      if (!body.is_object()) return refused("invalid JSON body");
      write(tool, *record, body);
      return VendorReply::ok(*record);
    }
    const std::string& what = t.parts[3];
    if (what == "snapshot" || what == "full-snapshot") return snapshot(tool, id, what == "full-snapshot", call);
    if (tool == "fountain" && (what == "test-event" || what == "clear") && call.method == "POST") {
      // Kept in order of arrival for fountain_events; a clear carries a null body.
      s.fountain_events_.push_back(
          {{"id", id}, {"kind", what == "clear" ? "clear" : "event"}, {"body", what == "clear" ? json() : call.json()}});
      return VendorReply::ok();
    }
    return missing("Route");
  }

  // Stores and answers the last snapshot of a configuration. The plain and the full one have
  // separate keys, such as "fountain/fountain-3" and "fountain/fountain-3/full".
  VendorReply snapshot(std::string_view tool, const std::string& id, bool full, const VendorCall& call) {
    const std::string key = std::string(tool) + "/" + id + (full ? "/full" : "");
    if (call.method == "PUT") {
      json body = call.json();
      if (!body.is_object()) return refused("invalid JSON body");
      // Overwrites any number the body brought. The counter is shared by all snapshots, so a
      // higher one was stored later.
      body["seq"] = ++s.seq_;
      s.snapshots_[key] = body;
      return VendorReply::ok({{"seq", s.seq_}});
    }
    if (call.method != "GET") return missing("Route");
    const std::string plain = std::string(tool) + "/" + id;
    json out = s.snapshots_.contains(plain) ? s.snapshots_[plain] : json();
    // A full read lays the full snapshot over the plain one: {"a":1,"seq":4} under {"b":2,"seq":5}
    // gives {"a":1,"b":2,"seq":5}. With neither stored the answer is null.
    if (full && s.snapshots_.contains(key)) {
      if (!out.is_object()) out = json::object();
      for (const auto& [k, v] : s.snapshots_[key].items()) out[k] = v;
    }
    return VendorReply::ok(out);
  }

  // ---- lucky fans

  json& fans(const std::string& id) {
    // Makes the defaults on first use. The keys listed under "state" are also the only ones the
    // state route lets a client write.
    if (!s.fans_.contains(id)) {
      s.fans_[id] = {{"state",
                      {{"configId", id},
                       {"title", ""},
                       {"dateText", ""},
                       {"status", 0},
                       {"drawCount", 1},
                       {"fontSize", "m"},
                       {"skin", "1"},
                       {"currentRound", 0},
                       {"cheatList", ""},
                       {"blackList", ""},
                       {"winner", json::array()}}},
                     {"candidates", json::array()},
                     {"records", json::array()}};
    }
    return s.fans_[id];
  }

  VendorReply lucky_fans(const VendorCall& call, const RouteTarget& t) {
    if (t.parts.size() == 2) {
      const std::string room = t.param("roomTiktokId");
      if (room.empty()) return refused("roomTiktokId is required");
      json& record = one_for_room("lucky-fans", room);
      // Called for its side effect: the lucky fans data exists as soon as the room's record has
      // been read.
      fans(record["id"]);
      return VendorReply::ok(record);
    }
    const std::string id = t.parts[2];
    if (!find("lucky-fans", id) || t.parts.size() != 4) return missing("Lucky fans");
    json& f = fans(id);
    const std::string& what = t.parts[3];
    const json body = call.json();
    if (what == "state") {
      if (call.method == "PUT") {
        if (!body.is_object()) return refused("invalid JSON body");
        // Unknown keys are passed over without an error, and "configId" cannot be changed.
        for (const auto& [k, v] : body.items())
          if (f["state"].contains(k) && k != "configId") f["state"][k] = v;
      }
      return VendorReply::ok(f["state"]);
    }
    if (what == "candidates") {
      if (call.method == "DELETE") f["candidates"] = json::array();
      if (call.method == "PUT") {
        if (!body.is_object() || !body.contains("candidates") || !body["candidates"].is_array())
          return refused("candidates must be a list");
        // Adds to the stored candidates unless "replace" is true. The list is built aside and
        // entries without a name are skipped.
        json kept = body.value("replace", false) ? json::array() : f["candidates"];
        for (const auto& c : body["candidates"]) {
          if (!c.is_object() || text_of(c, "name").empty()) continue;
          kept.push_back({{"name", c["name"]},
                          {"score", c.value("score", 0)},
                          {"source", c.value("source", "manual")},
                          {"uniqueId", c.contains("uniqueId") ? c["uniqueId"] : json()}});
        }
        f["candidates"] = kept;
      }
      return VendorReply::ok({{"candidates", f["candidates"]}});
    }
    if (what == "draw" && call.method == "POST") return draw(f, body);
    if (what == "reset" && call.method == "POST") {
      // Candidates and past records stay, so today's winners remain excluded from the next draw
      // although the rounds count from 1 again.
      f["state"]["status"] = 0;
      f["state"]["currentRound"] = 0;
      f["state"]["winner"] = json::array();
      return VendorReply::ok(f["state"]);
    }
    if (what == "records" && call.method == "GET") {
      // Sorted downwards; for "YYYY-MM-DD" text that puts the newest day first.
      std::set<std::string, std::greater<>> dates;
      for (const auto& r : f["records"]) dates.insert(r["recordDate"].get<std::string>());
      std::string day = t.param("recordDate");
      // Without a day the newest one with winners is shown, or today when nobody has won yet.
      if (day.empty()) day = dates.empty() ? today() : *dates.begin();
      json records = json::array();
      for (const auto& r : f["records"])
        if (r["recordDate"] == day) records.push_back(r);
      return VendorReply::ok({{"records", records}, {"dates", json(std::vector<std::string>(dates.begin(), dates.end()))}});
    }
    if (what == "export" && call.method == "GET") return export_records(f, t.param("lang"));
    return missing("Route");
  }

  // Every day's winners, oldest day and round first, with the headings in
  // the asked language (Chinese for "zh…", else English).
  static VendorReply export_records(const json& f, const std::string& lang) {
    const bool chinese = lang.rfind("zh", 0) == 0;
    json rows = json::array({chinese ? json::array({"日期", "轮次", "昵称", "用户 ID", "分数"})
                                     : json::array({"Date", "Round", "Name", "User ID", "Score"})});
    std::vector<json> records(f["records"].begin(), f["records"].end());
    const auto order = [](const json& r) { return std::pair(r.value("recordDate", std::string()), r.value("round", 0LL)); };
    // Orders by day, then round. The stable sort keeps winners of the same round in the order they
    // were drawn.
    std::stable_sort(records.begin(), records.end(), [&](const json& a, const json& b) { return order(a) < order(b); });
    for (const auto& r : records) rows.push_back({r["recordDate"], r["round"], r["name"], r["uniqueId"], r["score"]});
    return VendorReply::file("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                             xlsx_workbook({{chinese ? "中奖记录" : "Winners", rows}}));
  }

  // Draws up to five winners from the candidates who are neither on the black list nor already
  // winners today, compared by name. With A, B and C as candidates, "B" black-listed and A a
  // winner earlier today, only C can win.
  VendorReply draw(json& f, const json& body) {
    if (!body.is_object()) return refused("invalid JSON body");
    const int count = std::clamp(body.value("count", 1), 1, 5);
    // Read once, so the exclusion and the new records agree on the day even around midnight.
    const std::string day = today();
    std::set<std::string> excluded;
    for (const auto& name : split_names(f["state"]["blackList"].get<std::string>())) excluded.insert(name);
    for (const auto& r : f["records"])
      if (r["recordDate"] == day) excluded.insert(r["name"].get<std::string>());
    std::vector<json> pool;
    for (const auto& c : f["candidates"])
      if (!excluded.count(c["name"].get<std::string>())) pool.push_back(c);
    // Shuffling and then cutting picks distinct entries at random; a pool smaller than the count
    // just gives fewer winners.
    std::shuffle(pool.begin(), pool.end(), s.random_);
    if (pool.size() > static_cast<std::size_t>(count)) pool.resize(count);
    json winners = json::array();
    json names = json::array();
    auto& state = f["state"];
    const long long round = state["currentRound"].get<long long>() + 1;
    for (const auto& w : pool) {
      json record = {{"id", "record-" + std::to_string(s.next_id_++)},
                     {"recordDate", day},
                     {"round", round},
                     {"name", w["name"]},
                     {"uniqueId", w["uniqueId"]},
                     {"score", w["score"]}};
      f["records"].push_back(record);
      winners.push_back(record);
      names.push_back(w["name"]);
    }
    state["status"] = 2;
    // A draw without winners does not use up a round number.
    if (!winners.empty()) state["currentRound"] = round;
    state["winner"] = names;
    if (body.contains("title") && body["title"].is_string()) state["title"] = body["title"];
    if (body.contains("dateText") && body["dateText"].is_string()) state["dateText"] = body["dateText"];
    return VendorReply::ok({{"winners", winners}, {"recordDate", day}});
  }

  // ---- multi-team rank

  std::string invite_code() {
    std::uniform_int_distribution<int> digits(100000, 999999);
    return std::to_string(digits(s.random_));
  }

  // Finds only rooms that already have a rank record, that is, ones that were read or seeded
  // before.
  json* by_code(const std::string& code) {
    for (auto& record : list("merge-rank"))
      if (config_of(record).value("invite_code", "") == code) return &record;
    return nullptr;
  }

  // The seeded name, or the room id for a room that has none.
  std::string room_name(const std::string& room) {
    return s.room_names_.contains(room) ? s.room_names_[room].get<std::string>() : room;
  }

  static void drop_connection(json& record, const std::string& room) {
    json settings = config_of(record);
    auto& list = settings["connections"];
    // Indexing gives null when the key is missing, and null has no elements to erase, so it
    // becomes an empty list first.
    if (!list.is_array()) list = json::array();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const json& c) { return c.value("room_id", "") == room; }),
               list.end());
    record["configJson"] = settings.dump();
  }

  static void add_connection(json& record, const std::string& room, const std::string& name, const std::string& via) {
    json settings = config_of(record);
    auto& list = settings["connections"];
    if (!list.is_array()) list = json::array();
    // The room's own colour counts as taken. With own colour 1 and connections on 2 and 4 the new
    // one gets 3; if all sixteen are in use it gets 1.
    std::set<int> used{settings.value("color_tag", 1)};
    for (const auto& c : list) used.insert(c.value("color_tag", 1));
    int tag = 1;
    for (int candidate : kColourTags)
      if (!used.count(candidate)) {
        tag = candidate;
        break;
      }
    // "via" names the room whose invite code made the link, and both ends store the same value.
    // Resetting a code relies on it.
    list.push_back({{"room_id", room}, {"name", name}, {"avatar", ""}, {"color_tag", tag}, {"via", via}});
    record["configJson"] = settings.dump();
  }

  VendorReply merge_rank(const VendorCall& call, const RouteTarget& t) {
    if (t.parts.size() == 2) {
      const std::string room = t.param("roomTiktokId");
      if (room.empty()) return refused("roomTiktokId is required");
      return VendorReply::ok(one_for_room("merge-rank", room));
    }
    json* record = find("merge-rank", t.parts[2]);
    if (!record) return missing("Merge rank");
    const std::string self = (*record)["roomTiktokId"];
    const json body = call.json();
    if (t.parts.size() == 3 && call.method == "PUT") {
      if (!body.is_object()) return refused("invalid JSON body");
      json settings = config_of(*record);
      json incoming = snake_keys(body);
      incoming.erase("tiktok_unique_id");
      // Membership changes through the connection routes; a write sets the colours.
      json tags = incoming.contains("connections") ? incoming["connections"] : json::array();
      // Taken out before the merge, which would otherwise replace the stored membership with
      // whatever the client sent.
      incoming.erase("connections");
      for (const auto& [k, v] : incoming.items()) settings[k] = v;
      // Only rooms already connected get a colour; an entry for another room has no effect.
      for (auto& c : settings["connections"])
        for (const auto& tag : tags)
          if (tag.is_object() && tag.value("room_id", "") == c.value("room_id", "")) c["color_tag"] = tag["color_tag"];
      (*record)["configJson"] = settings.dump();
      (*record)["updatedAt"] = tick();
      return VendorReply::ok(*record);
    }
    const std::string what = t.parts.size() > 3 ? t.parts[3] : "";
    if (what == "connections" && t.parts.size() == 4 && call.method == "POST") {
      const std::string code = body.is_object() ? text_of(body, "code") : "";
      // Both pointers lead into the same list. That holds because nothing below adds a record.
      json* other = by_code(code);
      if (!other) return refused("Invite code not found");
      const std::string room = (*other)["roomTiktokId"];
      if (room == self) return refused("Cannot connect to your own room");
      const json connections = config_of(*record)["connections"];
      for (const auto& c : connections)
        if (c.value("room_id", "") == room) return refused("Room already connected");
      if (connections.size() >= 10) return refused("At most 10 rooms can be connected");
      // A link is stored at both ends. When room A enters B's code, A lists B and B lists A, each
      // with "via" set to B.
      add_connection(*record, room, room_name(room), room);
      add_connection(*other, self, room_name(self), room);
      (*record)["updatedAt"] = tick();
      return VendorReply::ok(*record);
    }
    if (what == "connections" && t.parts.size() == 5 && call.method == "DELETE") {
      const std::string room = t.parts[4];
      drop_connection(*record, room);
      // The other end is cleared too, if that room has a record. Removing a room that was not
      // connected changes no membership and still answers the record.
      if (json* other = room_record("merge-rank", room)) drop_connection(*other, self);
      (*record)["updatedAt"] = tick();
      return VendorReply::ok(*record);
    }
    if (what == "invite" && t.parts.size() == 5 && t.parts[4] == "reset" && call.method == "POST") {
      json settings = config_of(*record);
      // The rooms that joined with the old code leave.
      for (const auto& c : settings["connections"]) {
        // Links this room made with another room's code stay. If A joined with B's code and B
        // joined with C's, a reset by B parts it from A but not from C.
        if (c.value("via", "") != self) continue;
        if (json* other = room_record("merge-rank", c["room_id"])) drop_connection(*other, self);
      }
      settings = config_of(*record);
      auto& list = settings["connections"];
      // The other ends were dropped first, because this list is what tells which rooms they are.
      list.erase(std::remove_if(list.begin(), list.end(), [&](const json& c) { return c.value("via", "") == self; }),
                 list.end());
      settings["invite_code"] = invite_code();
      (*record)["configJson"] = settings.dump();
      (*record)["updatedAt"] = tick();
      return VendorReply::ok(*record);
    }
    if (what == "preview" && call.method == "GET") return VendorReply::ok(preview(*record));
    return missing("Route");
  }

  // Reads a number setting, rounded and held within its range: 2.6 gives 3, and 250 with a limit
  // of 200 gives 200. A missing value or one that is not a number gives the fallback.
  static int clamp_setting(const json& object, const char* key, int low, int high, int fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return fallback;
    return std::clamp(static_cast<int>(it->get<double>() + 0.5), low, high);
  }

  // What a room's anchors made: its running session's figures and what was
  // fed for it; null when neither is there (the room is not running).
  json room_board(const std::string& room) {
    const json* own = room_record("merge-rank", room);
    // Each room's own setting decides whether its manual votes count, whoever is looking. Only a
    // real true does; a missing setting is null and compares unequal.
    const bool manual = own && config_of(*own).value("count_manual_votes", json()) == true;
    json board = s.sessions_ ? running_session_anchor_totals(*s.sessions_, room, manual) : json();
    if (s.team_gifts_.contains(room)) {
      // Fed gifts alone make a room count as running. They add to the session's figures: 300 from
      // the session and 1200 fed give 1500.
      if (board.is_null()) board = json::object();
      for (const auto& [anchor, amount] : s.team_gifts_[room].items())
        board[anchor] = board.value(anchor, 0LL) + amount.get<long long>();
    }
    return board;
  }

  // Builds both boards, anchors and teams, from this room and its connections.
  json preview(const json& record) {
    const json settings = config_of(record);
    const std::string self = record["roomTiktokId"];
    struct Member {
      std::string room;
      int tag;
    };
    // The room itself comes first, and its colour is read from the settings rather than from a
    // connection.
    std::vector<Member> members{{self, clamp_setting(settings, "color_tag", 1, 16, 1)}};
    if (settings.contains("connections"))
      for (const auto& c : settings["connections"])
        members.push_back({c.value("room_id", ""), clamp_setting(c, "color_tag", 1, 16, 1)});
    json anchors = json::array();
    json teams = json::array();
    json status = json::array();
    for (const auto& m : members) {
      long long total = 0;
      const json board = room_board(m.room);
      const bool running = !board.is_null();
      if (running)
        for (const auto& [anchor, amount] : board.items()) {
          // The room is part of the key, so anchors of the same name in two rooms remain two
          // entries.
          anchors.push_back({{"key", m.room + "/" + anchor},
                             {"name", anchor},
                             {"avatar", ""},
                             {"amount", amount},
                             {"color_tag", m.tag},
                             {"my_team", m.room == self}});
          total += amount.get<long long>();
        }
      // A room that is not running still appears as a team, with 0, and is marked in the member
      // list.
      teams.push_back({{"key", m.room},
                       {"name", room_name(m.room)},
                       {"avatar", ""},
                       {"amount", total},
                       {"color_tag", m.tag},
                       {"my_team", m.room == self}});
      status.push_back({{"self", m.room == self}, {"room_id", m.room}, {"running", running}});
    }
    // Sorts by amount, highest first, and cuts out places from..to, counted from 1. Amounts 640,
    // 1200 and 300 with places 2 to 3 give 640 at rank 2 and 300 at rank 3. Equal amounts keep
    // their order and get successive ranks.
    auto ranked = [](json items, int from, int to) {
      std::stable_sort(items.begin(), items.end(),
                       [](const json& a, const json& b) { return a["amount"].get<long long>() > b["amount"].get<long long>(); });
      json out = json::array();
      for (int i = from; i <= to && i <= static_cast<int>(items.size()); ++i) {
        json item = items[i - 1];
        item["rank"] = i;
        out.push_back(item);
      }
      return out;
    };
    const json personal = settings.value("personal", json::object());
    const json team = settings.value("team", json::object());
    // The end place is later raised to at least this one, so a range of 5 to 3 shows place 5 only,
    // not an empty board.
    const int p_from = clamp_setting(personal, "rank_from", 1, 200, 1);
    const int t_from = clamp_setting(team, "rank_from", 1, 20, 1);
    return {{"personal",
             {{"board", "personal"},
              {"title", personal.value("title", "")},
              {"column_order", personal.value("column_order", "vertical")},
              {"column_limit", clamp_setting(personal, "column_limit", 1, 200, 20)},
              {"items", ranked(anchors, p_from, std::max(p_from, clamp_setting(personal, "rank_to", 1, 200, 20)))}}},
            {"team",
             {{"board", "team"},
              {"title", team.value("title", "")},
              {"column_order", "vertical"},
              {"column_limit", 20},
              {"items", ranked(teams, t_from, std::max(t_from, clamp_setting(team, "rank_to", 1, 20, 20)))}}},
            {"members", status}};
  }

  // ---- dispatch

  static VendorReply serve(ExtraToolState& state, const VendorCall& call) {
    // Held for the whole request, so each call sees and leaves the state complete.
    std::lock_guard lock(state.mutex_);
    return ExtraToolRoutes{state}.handle(call);
  }

  VendorReply handle(const VendorCall& call) {
    const RouteTarget t = route_target(call);
    if (t.parts.size() < 2 || t.parts[0] != "additional-features") return missing("Route");
    const std::string tool = t.parts[1];
    if (tool == "lucky-fans") return lucky_fans(call, t);
    if (tool == "merge-rank") return merge_rank(call, t);
    // These five share the generic configuration routes; the other two tools were dispatched
    // above.
    static const std::set<std::string> configs{"lucky-draw", "like-board", "profile-border", "fountain",
                                               "label-printer"};
    if (!configs.count(tool)) return missing("Route");
    if (t.parts.size() == 2) return config_list(tool, call, t);
    return config_item(tool, call, t);
  }
};

// Names the room, makes its record if needed and returns the code now in force. An empty code
// keeps the one the record already has.
std::string ExtraToolState::seed_merge_rank_room(const std::string& room, const std::string& name,
                                                 const std::string& code) {
  std::lock_guard lock(mutex_);
  ExtraToolRoutes routes{*this};
  room_names_[room] = name;
  json& record = routes.one_for_room("merge-rank", room);
  json settings = config_of(record);
  if (!code.empty()) settings["invite_code"] = code;
  record["configJson"] = settings.dump();
  return settings["invite_code"];
}

void seed_demo_extra_tools(ExtraToolState& state) {
  // Gives the demo a partner room that can be joined by code. The fed gifts make it count as
  // running, with a team total of 1200 + 640 = 1840.
  state.seed_merge_rank_room("demo_guest", "Guest room", "246810");
  state.add_team_gift("demo_guest", "Nova", 1200);
  state.add_team_gift("demo_guest", "Kai", 640);
}

void ExtraToolState::count_sessions_of(const SessionState& sessions) {
  std::lock_guard lock(mutex_);
  // Only the address is kept, so the sessions must outlive the use of this state.
  sessions_ = &sessions;
}

void ExtraToolState::add_team_gift(const std::string& room, const std::string& anchor, long long amount) {
  std::lock_guard lock(mutex_);
  auto& anchors = team_gifts_[room];
  // value throws on null, which is what a room's first gift finds here. Later gifts for the same
  // anchor add up.
  if (!anchors.is_object()) anchors = json::object();
  anchors[anchor] = anchors.value(anchor, 0LL) + amount;
}

json ExtraToolState::records(std::string_view tool) const {
  std::lock_guard lock(mutex_);
  const std::string key(tool);
  // Indexing a const object needs an existing key, hence the check; a tool without records answers
  // an empty list.
  return records_.contains(key) ? records_[key] : json::array();
}

json ExtraToolState::fountain_events() const {
  std::lock_guard lock(mutex_);
  return fountain_events_;
}

json ExtraToolState::lucky_fans_candidates(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const std::string key(id);
  return fans_.contains(key) ? fans_[key]["candidates"] : json::array();
}

// What a tool's widget shows: the computed boards for the multi-team rank and part of the state
// for lucky fans. An unknown id or another tool gives null.
json ExtraToolState::widget_state(std::string_view tool, const std::string& id) {
  std::lock_guard lock(mutex_);
  ExtraToolRoutes routes{*this};
  json* record = routes.find(tool, id);
  if (!record) return nullptr;
  if (tool == "merge-rank") return routes.preview(*record);
  if (tool != "lucky-fans") return nullptr;
  const json& state = routes.fans(id)["state"];
  json shown = json::object();
  // Just the keys meant for display are copied; the black list, for one, stays out.
  for (const char* key : {"title", "dateText", "status", "currentRound", "winner"})
    if (state.contains(key)) shown[key] = state[key];
  return shown;
}

void add_extra_tool_routes(FakeVendorService& vendor, ExtraToolState& state) {
  auto handle = [&state](const VendorCall& call) { return ExtraToolRoutes::serve(state, call); };
  static constexpr std::array kTools{"lucky-draw", "like-board", "profile-border", "fountain",
                                     "label-printer", "lucky-fans", "merge-rank"};
  // Every method goes to the same handler, on the tool's own path and below it; the handler then
  // decides what a method means there.
  for (const char* method : {"GET", "POST", "PUT", "DELETE"})
    for (const char* tool : kTools) {
      const std::string base = std::string("/api/additional-features/") + tool;
      vendor.on(method, base, handle);
      vendor.on(method, base + "/*", handle);
    }
  vendor.on("POST", "/api/__fake/merge-rank/gift", [&state](const VendorCall& call) {
    const json body = call.json();
    if (!body.is_object() || text_of(body, "roomTiktokId").empty() || text_of(body, "anchor").empty() ||
        !body.contains("amount") || !body["amount"].is_number_integer())
      return refused("roomTiktokId, anchor and a whole amount are required");
    // add_team_gift takes the lock itself, so this route does not go through serve; locking the
    // mutex twice on one thread would hang.
    state.add_team_gift(body["roomTiktokId"], body["anchor"], body["amount"].get<long long>());
    return VendorReply::ok();
  });
}

}  // namespace zelto::testing
