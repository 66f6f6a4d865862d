/*
 * Serves a signed-in caller's own rooms over HTTP, kept in memory, and seeds a demo account with
 * one room. Each room route first resolves the Authorization header to a user id and then touches
 * that user's list alone, so another user's room id answers as not found. The lists and the id
 * counter share one mutex, which handlers either take themselves or leave to the state's own
 * methods, never both at once. Handlers hold pointers and references to both states, so these must
 * outlive the vendor's routes.
 */
#include "fake_vendor/room_routes.hpp"

#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace zelto::testing {

namespace {

using nlohmann::json;

constexpr std::string_view kRoomPrefix = "/api/rooms/";

// The fields a room record keeps from a request body.
constexpr const char* kRoomFields[] = {"tiktokId", "platform", "tiktokUniqueId", "title", "coverImage"};
// The room's own settings: a body that carries only these changes nothing else.
constexpr const char* kRoomSettings[] = {"ticketAdjustmentAffectsProgress"};

}  // namespace

struct RoomState::Impl {
  // Call with the mutex held and keep it while using the result: the pointer goes stale once that
  // user's list grows or shrinks. An unknown user gets an empty list created here, and null comes
  // back.
  json* find(const std::string& user_id, const std::string& room_id) {
    for (auto& room : by_user[user_id])
      if (room["id"] == room_id) return &room;
    return nullptr;
  }

  mutable std::mutex mutex;
  std::map<std::string, std::vector<json>> by_user;
  // One counter for all users, never wound back: if one user adds "room-1", the next room of
  // anybody is "room-2", and a deleted id does not return.
  int next_id = 1;
};

RoomState::RoomState() : impl_(std::make_unique<Impl>()) {}
RoomState::~RoomState() = default;

// Takes the mutex itself, so a caller must not hold it. Any "id" in the given room is overwritten;
// limit and duplicates are checked by the POST route, not here.
json RoomState::add_room(const std::string& user_id, json room) {
  std::lock_guard lock(impl_->mutex);
  room["id"] = "room-" + std::to_string(impl_->next_id++);
  if (!room.contains("platform")) room["platform"] = "tiktok";
  impl_->by_user[user_id].push_back(room);
  return room;
}

json RoomState::rooms(const std::string& user_id) const {
  std::lock_guard lock(impl_->mutex);
  // Looks up with find because operator[] would insert a list, which a const method cannot do; an
  // unknown user reads as an empty array.
  auto it = impl_->by_user.find(user_id);
  return it == impl_->by_user.end() ? json::array() : json(it->second);
}

void add_room_routes(FakeVendorService& vendor, AuthState& auth, RoomState& rooms) {
  AuthState* who = &auth;
  RoomState* self = &rooms;
  RoomState::Impl& s = rooms.impl();
  // Wraps a handler so that it runs only for a known caller and receives the user id; otherwise
  // the answer is 401 with the auth state's own refusal as its body.
  auto authed = [who](auto body) {
    return [who, body](const VendorCall& call) {
      auto caller = who->caller(call.header("Authorization"));
      if (!caller) return VendorReply::json(401, who->refusal(call.header("Authorization")));
      return body(call, caller->user_id);
    };
  };

  vendor.on("GET", "/api/rooms", authed([self](const VendorCall&, const std::string& user) {
              return VendorReply::ok(self->rooms(user));
            }));

  vendor.on("POST", "/api/rooms", authed([self, &s](const VendorCall& call, const std::string& user) {
              const json body = call.json();
              if (!body.is_object() || !body.contains("tiktokId") || !body["tiktokId"].is_string() ||
                  body["tiktokId"].get<std::string>().empty())
                return VendorReply::fail("tiktokId is required", 400);
              json room = json::object();
              for (const char* field : kRoomFields)
                if (body.contains(field) && !body[field].is_null()) room[field] = body[field];
              {
                // This lock must end with its block: add_room below locks the same non-recursive
                // mutex and would deadlock.
                std::lock_guard lock(s.mutex);
                const auto& list = s.by_user[user];
                if (list.size() >= kFakeRoomLimit) return VendorReply::fail("Room limit reached", 400);
                for (const auto& r : list)
                  if (r["tiktokId"] == room["tiktokId"]) return VendorReply::fail("Room already added", 409);
              }
              return VendorReply::ok(self->add_room(user, std::move(room)));
            }));

  vendor.on("GET", "/api/rooms/*", authed([&s](const VendorCall& call, const std::string& user) {
              std::lock_guard lock(s.mutex);
              // The id is what follows the prefix: "/api/rooms/room-3" gives "room-3".
              const json* room = s.find(user, call.path.substr(kRoomPrefix.size()));
              if (!room) return VendorReply::fail("Room not found", 404);
              return VendorReply::ok(*room);
            }));

  vendor.on("PUT", "/api/rooms/*", authed([&s](const VendorCall& call, const std::string& user) {
              const json body = call.json();
              if (!body.is_object()) return VendorReply::fail("A JSON object is required", 400);
              std::lock_guard lock(s.mutex);
              json* room = s.find(user, call.path.substr(kRoomPrefix.size()));
              if (!room) return VendorReply::fail("Room not found", 404);
              // Settings go first, so a non-boolean one is refused before any of the room fields
              // below has changed.
              for (const char* field : kRoomSettings) {
                if (!body.contains(field)) continue;
                if (!body[field].is_boolean()) return VendorReply::fail(std::string(field) + " must be a boolean", 400);
                (*room)[field] = body[field];
              }
              bool edit = false;
              for (const char* field : kRoomFields) {
                if (!body.contains(field)) continue;
                edit = true;
                // Null removes the key instead of storing null, as POST also leaves null fields
                // out.
                if (body[field].is_null()) room->erase(field);
                else (*room)[field] = body[field];
              }
              // An edit without a title clears it; a settings change keeps it.
              if (edit && !body.contains("title")) room->erase("title");
              return VendorReply::ok(*room);
            }));

  vendor.on("DELETE", "/api/rooms/*", authed([&s](const VendorCall& call, const std::string& user) {
              std::lock_guard lock(s.mutex);
              auto& list = s.by_user[user];
              const std::string id = call.path.substr(kRoomPrefix.size());
              const auto before = list.size();
              std::erase_if(list, [&](const json& r) { return r["id"] == id; });
              // Ids are unique, so at most one room went; an unchanged size means the id was not
              // in this user's list.
              if (list.size() == before) return VendorReply::fail("Room not found", 404);
              return VendorReply::ok();
            }));

  vendor.on("POST", "/api/media/oss/avatar/url", authed([](const VendorCall& call, const std::string&) {
              const json body = call.json();
              if (!body.is_object() || !body.contains("imageUrl") || !body["imageUrl"].is_string())
                return VendorReply::fail("imageUrl is required", 400);
              // Nothing is fetched or stored: the name is a hash of the given URL, so the same
              // image gets the same answer within a run.
              return VendorReply::ok({{"url", "https://cdn.zelto.test/avatar/" + std::to_string(std::hash<std::string>{}(
                                                  body["imageUrl"].get<std::string>()))}});
            }));
}

std::string seed_demo_account(AuthState& auth, RoomState& rooms) {
  // The account comes first because its id is the key the room is stored under.
  const std::string id = auth.add_account(kDemoEmail, kDemoPassword);
  rooms.add_room(id, {{"tiktokId", kDemoRoomTiktokId}, {"platform", "tiktok"}, {"title", "Demo room"}});
  return id;
}

}  // namespace zelto::testing
