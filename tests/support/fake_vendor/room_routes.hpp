#pragma once
// The accounts' live rooms on the fake vendor service: at most three per
// account, listed, added, edited and deleted, and the copy of a profile
// picture to the vendor's storage. The caller is the account of the bearer
// token (AuthState).

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zelto::testing {

class AuthState;
class FakeVendorService;

class RoomState {
 public:
  RoomState();
  ~RoomState();
  RoomState(const RoomState&) = delete;
  RoomState& operator=(const RoomState&) = delete;

  /// Adds a room record (its "id" is made here) and answers the stored record.
  nlohmann::json add_room(const std::string& user_id, nlohmann::json room);
  /// The account's rooms in the order they were added.
  nlohmann::json rooms(const std::string& user_id) const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

inline constexpr std::size_t kFakeRoomLimit = 3;

/// Routes "/api/rooms", "/api/rooms/{id}" and "/api/media/oss/avatar/url".
void add_room_routes(FakeVendorService& vendor, AuthState& auth, RoomState& rooms);

/// The demo account: a verified account with one room.
inline constexpr const char* kDemoEmail = "demo@zelto.test";
inline constexpr const char* kDemoPassword = "demo-pass-1";
inline constexpr const char* kDemoRoomTiktokId = "zelto_demo_room";
/// Adds the demo account and its room; answers the account's id.
std::string seed_demo_account(AuthState& auth, RoomState& rooms);

}  // namespace zelto::testing
