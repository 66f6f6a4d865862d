/*
 * Serves the side tools' records, snapshots and check-in boards from one in-memory store behind a
 * single handler registered for each HTTP method. A request passes the bearer token check, then
 * the tool name check, and then branches on how many path parts follow the prefix: the tool's
 * list, one record, or something kept under a record. Tests read and seed the same store through
 * ToolState, so handler and accessors take the same mutex. Records carry their account as "owner",
 * which decides what a caller may reach and is stripped from each record answered.
 */
#include "fake_vendor/tool_routes.hpp"

#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/route_target.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace zelto::testing {

namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "/api/additional-features/";

// Tools with several records per room; the others have exactly one.
bool several_per_room(std::string_view tool) { return tool == "voting-tool" || tool == "timer"; }
bool known_tool(std::string_view tool) {
  return several_per_room(tool) || tool == "gift-rank" || tool == "check-in" || tool == "interaction-goal";
}

// A record as the vendor answers it: without its owner.
json answered(const json& record) {
  // Works on a copy, since the stored record must keep "owner" for later lookups.
  json out = record;
  out.erase("owner");
  return out;
}

// The date of the last stamp stays outside the row, so it never reaches an answer; it is empty
// until the first stamp.
struct BoardUser {
  json row;  // userId, name, avatar, days, points
  std::string last_date;
};

// Keyed by user id, which also gives the order of viewers whose days or points are equal.
struct CheckInBoard {
  std::map<std::string, BoardUser> users;
};

}  // namespace

// The store shared by routes and tests. Its helpers don't lock: callers hold the mutex already,
// and it isn't recursive, so locking again here would deadlock.
struct ToolState::Impl {
  // Null for an unknown id and for another account's record alike. The pointer goes into the
  // tool's vector, so it is good only until that vector grows or shrinks.
  json* find(const std::string& tool, const std::string& owner, const std::string& id) {
    for (auto& record : records[tool])
      if (record["id"] == id && record["owner"] == owner) return &record;
    return nullptr;
  }

  // One counter serves all tools and only grows: a first poll and then a timer get "voting-tool-1"
  // and "timer-2", and a deleted record's id isn't handed out again. The returned reference lasts
  // until the tool's list changes.
  json& make(const std::string& tool, const std::string& owner, const std::string& room, const json& settings) {
    json record = {{"id", tool + "-" + std::to_string(next_id)},
                   {"widgetToken", "wt-" + tool + "-" + std::to_string(next_id)},
                   {"roomTiktokId", room},
                   {"configJson", settings.dump()},
                   {"owner", owner}};
    ++next_id;
    // Counted before the new record is pushed, so with two polls of this owner in the room the
    // next one gets 3.
    if (tool == "voting-tool") {
      int count = 0;
      for (const auto& r : records[tool])
        if (r["owner"] == owner && r["roomTiktokId"] == room) ++count;
      record["displayOrder"] = count + 1;
    }
    records[tool].push_back(std::move(record));
    return records[tool].back();
  }

  mutable std::mutex mutex;
  std::map<std::string, std::vector<json>> records;
  // "<tool>/<id>/<kind>" → the stored body.
  std::map<std::string, json> snapshots;
  // Check-in boards by record id: the current one and the archives, newest first.
  std::map<std::string, CheckInBoard> current_boards;
  std::map<std::string, std::vector<std::pair<json, CheckInBoard>>> archives;
  int next_id = 1;
};

ToolState::ToolState() : impl_(std::make_unique<Impl>()) {}
// Defined here because the unique_ptr needs the complete Impl to destroy it.
ToolState::~ToolState() = default;

json ToolState::snapshot(const std::string& tool, const std::string& id, const std::string& kind) const {
  std::lock_guard lock(impl_->mutex);
  // The key must be built exactly as the handler builds it when storing: tool, id and kind joined
  // by slashes.
  auto it = impl_->snapshots.find(tool + "/" + id + "/" + kind);
  return it == impl_->snapshots.end() ? json() : it->second;
}

json ToolState::records(const std::string& tool, const std::string& room) const {
  std::lock_guard lock(impl_->mutex);
  json out = json::array();
  // Looks up with find, as operator[] would add an empty list for a tool that has none.
  auto it = impl_->records.find(tool);
  if (it == impl_->records.end()) return out;
  for (const auto& r : it->second)
    if (r["roomTiktokId"] == room) out.push_back(answered(r));
  return out;
}

json ToolState::record(const std::string& tool, const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->records.find(tool);
  if (it != impl_->records.end())
    for (const auto& r : it->second)
      if (r["id"] == id) return answered(r);
  return nullptr;
}

json ToolState::seed_record(const std::string& tool, const std::string& owner, const std::string& room,
                            const json& settings) {
  std::lock_guard lock(impl_->mutex);
  return answered(impl_->make(tool, owner, room, settings));
}

namespace {

// The settings a write stores: the body without the room's unique id.
json settings_to_store(const json& body) {
  // A body that isn't an object is stored as empty settings rather than refused.
  json settings = body.is_object() ? body : json::object();
  settings.erase("tiktokUniqueId");
  return settings;
}

// A check-in upload: each viewer is stamped once a day; consecutive days
// count on from yesterday, one point per stamp.
json take_check_in_users(CheckInBoard& board, const json& body) {
  // Both dates come from the caller and are only compared for equality, so a test can play several
  // days without touching a clock.
  const std::string today = body.value("today", "");
  const std::string yesterday = body.value("yesterday", "");
  json answered_users = json::array();
  const json users = body.contains("users") && body["users"].is_array() ? body["users"] : json::array();
  for (const auto& user : users) {
    const std::string id = user.value("userId", "");
    if (id.empty()) {
      // An entry without a user id still gets an empty object, so the answers line up with the
      // uploaded users by position.
      answered_users.push_back(json::object());
      continue;
    }
    BoardUser& entry = board.users[id];
    if (entry.row.is_null()) entry.row = {{"userId", id}, {"days", 0}, {"points", 0}};
    // Name and avatar are refreshed on each upload that brings them, even when the viewer was
    // already stamped today.
    if (user.contains("name") && user["name"].is_string()) entry.row["name"] = user["name"];
    if (user.contains("avatar") && user["avatar"].is_string()) entry.row["avatar"] = user["avatar"];
    const std::string action = user.value("action", "");
    const bool stamped = entry.last_date != today;
    if (stamped) {
      // With 3 days and a last stamp yesterday the viewer goes to 4; after a gap the days restart
      // at 1, while points still rise by one. last_date must change after this comparison, not
      // before.
      entry.row["days"] = entry.last_date == yesterday ? entry.row["days"].get<int>() + 1 : 1;
      entry.row["points"] = entry.row["points"].get<int>() + 1;
      entry.last_date = today;
    }
    // The flags go on a copy, so they describe this upload only and don't stay on the board's row.
    json record = entry.row;
    record["stamped"] = stamped;
    record["todayComment"] = action == "comment";
    record["todayGift"] = action == "gift";
    record["todayShare"] = action == "share";
    answered_users.push_back(std::move(record));
  }
  return {{"users", answered_users}, {"total", board.users.size()}};
}

// Pages count from 0 and ranks from 1 over the whole board: page 1 of size 20 holds rows 20 to 39,
// ranked 21 to 40. "total" counts the whole board, and a page past the end has no items.
json board_page(const CheckInBoard& board, const std::string& sort, int page, int size) {
  std::vector<json> rows;
  for (const auto& [id, user] : board.users) rows.push_back(user.row);
  // Anything but "points" sorts by days.
  const std::string key = sort == "points" ? "points" : "days";
  // The stable sort keeps equal rows in user id order, so pages don't shift between calls.
  std::stable_sort(rows.begin(), rows.end(), [&](const json& a, const json& b) { return a[key].get<int>() > b[key].get<int>(); });
  json items = json::array();
  for (int i = page * size; i < static_cast<int>(rows.size()) && i < (page + 1) * size; ++i) {
    json row = rows[static_cast<std::size_t>(i)];
    row["rank"] = i + 1;
    items.push_back(std::move(row));
  }
  return {{"page", page}, {"total", rows.size()}, {"items", items}};
}

// stoi throws on text without a leading number and on values too large for int; both give the
// fallback.
int int_or(const std::string& text, int fallback) {
  try {
    return text.empty() ? fallback : std::stoi(text);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

// The handler keeps pointers to the account and tool states, so both must outlive the routes.
void add_tool_routes(FakeVendorService& vendor, AuthState& auth, ToolState& tools) {
  AuthState* who = &auth;
  ToolState::Impl& s = tools.impl();
  auto handle = [who, &s](const VendorCall& call) -> VendorReply {
    auto caller = who->caller(call.header("Authorization"));
    if (!caller) return VendorReply::json(401, who->refusal(call.header("Authorization")));
    const std::string& owner = caller->user_id;
    // "additional-features", the tool, then its id and what of it.
    const RouteTarget target = route_target(call);
    auto parts = target.parts;
    if (!parts.empty()) parts.erase(parts.begin());
    if (parts.empty() || !known_tool(parts[0])) return VendorReply::fail("no such tool", 404);
    const std::string& tool = parts[0];
    // Held until the reply is built, so each request sees and changes the store as one step.
    std::lock_guard lock(s.mutex);

    if (parts.size() == 1) {
      const std::string room = target.param("roomTiktokId");
      if (room.empty()) return VendorReply::fail("roomTiktokId is required", 400);
      if (call.method == "GET") {
        json list = json::array();
        for (const auto& r : s.records[tool])
          if (r["owner"] == owner && r["roomTiktokId"] == room) list.push_back(answered(r));
        if (several_per_room(tool)) return VendorReply::ok(list);
        if (!list.empty()) return VendorReply::ok(list[0]);
        // Reading a tool with one record per room creates it with empty settings when absent, so
        // the next GET finds the same id.
        return VendorReply::ok(answered(s.make(tool, owner, room, json::object())));
      }
      if (call.method == "POST" && several_per_room(tool))
        return VendorReply::ok(answered(s.make(tool, owner, room, settings_to_store(call.json()))));
      return VendorReply::fail("method not allowed", 405);
    }

    // Must come before the id lookup, which would take "running" for a record id and answer 404.
    // The first running poll in creation order wins; none gives null.
    if (tool == "voting-tool" && parts[1] == "running" && parts.size() == 2) {
      const std::string room = target.param("roomTiktokId");
      for (const auto& r : s.records[tool]) {
        if (r["owner"] != owner || r["roomTiktokId"] != room) continue;
        auto snap = s.snapshots.find(tool + "/" + r["id"].get<std::string>() + "/snapshot");
        if (snap != s.snapshots.end() && snap->second.is_object() && snap->second.value("status", "") == "running")
          return VendorReply::ok({{"configId", r["id"]}});
      }
      return VendorReply::ok(nullptr);
    }

    const std::string& id = parts[1];
    json* record = s.find(tool, owner, id);
    if (!record) return VendorReply::fail("Config not found", 404);

    if (parts.size() == 2) {
      if (call.method == "PUT") {
        (*record)["configJson"] = settings_to_store(call.json()).dump();
        // The settings were replaced as a whole, not merged with the earlier ones.
        return VendorReply::ok(answered(*record));
      }
      if (call.method == "DELETE") {
        // The id alone suffices, as find has checked the owner and ids are unique. "record"
        // dangles after this and must not be used.
        std::erase_if(s.records[tool], [&](const json& r) { return r["id"] == id; });
        return VendorReply::ok();
      }
      return VendorReply::fail("method not allowed", 405);
    }

    const std::string& kind = parts[2];
    const std::string key = tool + "/" + id + "/" + kind;
    // Caught ahead of the general PUT below, which would only store the body as a snapshot.
    if (tool == "check-in" && kind == "users" && call.method == "PUT")
      return VendorReply::ok(take_check_in_users(s.current_boards[id], call.json()));
    if (tool == "check-in" && kind == "archive" && call.method == "POST") {
      json label = call.json();
      auto& list = s.archives[id];
      list.insert(list.begin(), {json{{"createdAt", label.value("createdAt", 0)}, {"label", label.value("label", "")}},
                                 std::move(s.current_boards[id])});
      // The board was moved into the archive, so the current one is set to a fresh, empty board
      // for the next check-ins.
      s.current_boards[id] = CheckInBoard{};
      json boards = json::array();
      for (const auto& [meta, board] : list) boards.push_back(meta);
      return VendorReply::ok({{"boards", boards}});
    }
    if (tool == "check-in" && kind == "board-users" && call.method == "GET") {
      const std::string board_key = target.param("boardKey");
      const int page = std::max(0, int_or(target.param("page"), 0));
      const int size = std::clamp(int_or(target.param("size"), 20), 1, 200);
      const std::string sort = target.param("sort");
      if (board_key.empty() || board_key == "current") return VendorReply::ok(board_page(s.current_boards[id], sort, page, size));
      for (const auto& [meta, board] : s.archives[id])
        if (std::to_string(meta.value("createdAt", 0LL)) == board_key) return VendorReply::ok(board_page(board, sort, page, size));
      // An unknown board key answers an empty page, not an error.
      return VendorReply::ok({{"page", page}, {"total", 0}, {"items", json::array()}});
    }
    // Whatever wasn't handled above is a plain snapshot: the body is kept as sent under its kind,
    // replacing the previous one. The running lookup reads the kind "snapshot" from here.
    if (call.method == "PUT") {
      s.snapshots[key] = call.json();
      return VendorReply::ok();
    }
    if (call.method == "GET") {
      auto it = s.snapshots.find(key);
      // Nothing stored yet answers null with success.
      return VendorReply::ok(it == s.snapshots.end() ? json() : it->second);
    }
    return VendorReply::fail("method not allowed", 405);
  };
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) vendor.on(method, std::string(kPrefix) + "*", handle);
}

}  // namespace zelto::testing
