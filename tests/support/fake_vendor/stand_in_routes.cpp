#include "fake_vendor/stand_in_routes.hpp"

#include "fake_vendor/report_routes.hpp"

namespace zelto::testing {

void StandInRoutes::add_to(FakeVendorService& api) {
  add_auth_routes(api, auth);
  add_room_routes(api, auth, rooms);
  add_tool_routes(api, auth, tools);
  add_live_routes(api, live);
  add_preset_routes(api, presets);
  add_session_routes(api, sessions, &presets);
  add_collector_log_routes(api, collector_log, &sessions);
  add_report_routes(api, sessions, &presets);
  // After the tool routes, whose catch-all under the same prefix would
  // otherwise answer for these tools.
  add_extra_tool_routes(api, extra_tools);
  // The multi-team boards count the rooms' running sessions.
  extra_tools.count_sessions_of(sessions);
}

}  // namespace zelto::testing
