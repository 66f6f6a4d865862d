#pragma once
// The stand-in vendor's whole route table, as `make demo` serves it and the
// browser tests that need every route use it: accounts and rooms, the side
// tools and the extra tools, live collection and widget-link resolution,
// presets, sessions, gift records and reports, and the collector log. One
// registration, so the demo and the tests answer alike.
//
//   zelto::testing::FakeVendorService api;
//   zelto::testing::StandInRoutes routes;   // outlives the service's routes
//   routes.add_to(api);
//   routes.live.set_room(host, {...});

#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/collector_log_routes.hpp"
#include "fake_vendor/extra_tool_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/live_routes.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/room_routes.hpp"
#include "fake_vendor/session_routes.hpp"
#include "fake_vendor/tool_routes.hpp"

namespace zelto::testing {

struct StandInRoutes {
  AuthState auth;
  RoomState rooms;
  LiveRoutesState live;
  PresetState presets;
  SessionState sessions;
  ToolState tools;
  CollectorLogState collector_log;
  ExtraToolState extra_tools;

  /// Registers every route on `api` over these states.
  void add_to(FakeVendorService& api);
};

}  // namespace zelto::testing
