#pragma once
// The fake vendor service with stateful accounts and rooms, in this process,
// and the test origin pointed at it (ZELTO_DEV_API_BASE_URL): a page loaded
// from the origin then signs in and manages rooms against the fake. The
// page scripts reach the fake through ui_session.mjs (`vendorContext`),
// which relays the page's vendor requests from the browser to it.
//
//   zelto::browsertest::VendorOrigin env;          // seeds the demo account
//   run_node(script, {env.origin.origin(), env.origin.key(), env.api_base(), ...});
//   env.auth.verification_code("new@example.test");
//
// Link the test with `fake_vendor`; define ZELTO_TEST_ORIGIN_PATH as for
// test_origin_process.hpp.

#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/room_routes.hpp"
#include "fake_vendor/stand_in_routes.hpp"
#include "test_origin_process.hpp"

#include <string>
#include <vector>

namespace zelto::browsertest {

struct VendorRoutes {
  VendorRoutes() {
    zelto::testing::add_auth_routes(vendor, auth);
    zelto::testing::add_room_routes(vendor, auth, rooms);
    demo_user = zelto::testing::seed_demo_account(auth, rooms);
  }
  zelto::testing::FakeVendorService vendor;
  zelto::testing::AuthState auth;
  zelto::testing::RoomState rooms;
  /// The demo account's id (kDemoEmail, kDemoPassword).
  std::string demo_user;

  /// The base URL the pages use: "https://127.0.0.1:PORT/api".
  std::string api_base() const { return vendor.base_url() + "/api"; }
};

/// The stand-in vendor's whole route table, as `make demo` serves it, with
/// the demo account: for the pages that reach every tool, widget links
/// included.
struct StandInVendor {
  StandInVendor() {
    routes.add_to(vendor);
    demo_user = zelto::testing::seed_demo_account(routes.auth, routes.rooms);
  }
  // The states before the service, so its routes stop first.
  zelto::testing::StandInRoutes routes;
  zelto::testing::FakeVendorService vendor;
  std::string demo_user;

  std::string api_base() const { return vendor.base_url() + "/api"; }
};

/// The routes first, so the origin starts with their address.
template <class Routes>
struct OriginOver : Routes {
  explicit OriginOver(std::vector<std::string> origin_args = {}, std::vector<std::string> extra_env = {})
      : origin(std::move(origin_args), with_base(std::move(extra_env), this->api_base())) {}
  TestOrigin origin;

 private:
  static std::vector<std::string> with_base(std::vector<std::string> env, const std::string& base) {
    env.push_back("ZELTO_DEV_API_BASE_URL=" + base);
    return env;
  }
};
using VendorOrigin = OriginOver<VendorRoutes>;
using StandInOrigin = OriginOver<StandInVendor>;

}  // namespace zelto::browsertest
