// The fake vendor service as a process, for the browser tests and the demo.
//
//   zelto-fake-vendor [--http] [--routes FILE] [--accounts] [--demo-account]
//
// Prints its base URL on the first line of standard output, then serves until
// SIGINT or SIGTERM. Routes come from FILE ({"routes": [ROUTE, ...]}) and
// from POST /__fake/routes with one ROUTE as the body:
//   {"method": "POST", "path": "/api/auth/login",
//    "replies": [{"status": 200, "body": {...}}, ...]}   (one per call, the last repeats)
// GET /__fake/calls answers the log of calls so far; DELETE /__fake/calls
// empties it.
// --accounts serves the stateful account and room routes (registration,
// sign-in, refresh, rooms, ...); GET /__fake/auth/code?email=ADDRESS then
// answers the last code mailed to that address. --demo-account also adds
// the demo account (implies --accounts).
// The preset, anchor library, avatar and gift catalogue routes keep state
// (preset_routes.hpp); POST /__fake/presets/seed {"anchors": [...],
// "presets": [...], "gifts": [...]} stores records (anchors first, so a
// preset's "anchorIds" may name them) and answers what was stored;
// GET /__fake/presets answers {"anchors": [...], "presets": [...]}.

#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/extra_tool_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/report_routes.hpp"
#include "fake_vendor/session_routes.hpp"
#include "fake_vendor/stop_signals.hpp"
#include "fake_vendor/room_routes.hpp"
#include "fake_vendor/tool_routes.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using zelto::testing::AuthState;
using zelto::testing::FakeVendorService;
using zelto::testing::PresetState;
using zelto::testing::RoomState;
using zelto::testing::VendorCall;
using zelto::testing::VendorReply;

namespace {

// A route as the file or the control call gives it; empty text when it is well formed.
std::string add_route(FakeVendorService& vendor, const nlohmann::json& route) {
  if (!route.is_object() || !route.contains("method") || !route["method"].is_string() || !route.contains("path") ||
      !route["path"].is_string()) {
    return "a route needs \"method\" and \"path\" strings";
  }
  std::vector<VendorReply> replies;
  const nlohmann::json list = route.value("replies", nlohmann::json::array());
  if (!list.is_array()) return "\"replies\" must be an array";
  for (const auto& r : list) {
    if (!r.is_object()) return "a reply must be an object";
    const unsigned status = r.value("status", 200u);
    const nlohmann::json body = r.value("body", nlohmann::json{{"success", true}});
    replies.push_back(body.is_string() ? VendorReply::text(status, body.get<std::string>())
                                       : VendorReply::json(status, body));
  }
  vendor.reply_in_turn(route["method"].get<std::string>(), route["path"].get<std::string>(), std::move(replies));
  return {};
}

nlohmann::json call_json(const VendorCall& call) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : call.headers) headers[name] = value;
  return {{"method", call.method}, {"path", call.path}, {"query", call.query}, {"headers", headers}, {"body", call.body}};
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = true;
  std::string routes_file;
  bool accounts = false;
  bool demo_account = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--http") {
      tls = false;
    } else if (arg == "--accounts") {
      accounts = true;
    } else if (arg == "--demo-account") {
      accounts = demo_account = true;
    } else if (arg == "--routes" && i + 1 < argc) {
      routes_file = argv[++i];
    } else {
      std::cerr << "usage: zelto-fake-vendor [--http] [--routes FILE] [--accounts] [--demo-account]\n";
      return 2;
    }
  }

  const sigset_t stop = zelto::testing::block_stop_signals();

  FakeVendorService vendor({.tls = tls});
  // Before the file's routes, so that those answer first where both match.
  PresetState presets;
  zelto::testing::add_preset_routes(vendor, presets);
  // Sessions, rounds and their records keep state too (session_routes.hpp).
  zelto::testing::SessionState sessions;
  zelto::testing::add_session_routes(vendor, sessions, &presets);
  zelto::testing::add_report_routes(vendor, sessions, &presets);
  AuthState auth;
  RoomState rooms;
  zelto::testing::ToolState tools;
  if (accounts) {
    add_auth_routes(vendor, auth);
    add_room_routes(vendor, auth, rooms);
    zelto::testing::add_tool_routes(vendor, auth, tools);
    if (demo_account) seed_demo_account(auth, rooms);
  }
  // After the tool routes, whose catch-all under the same prefix would
  // otherwise answer for these tools.
  zelto::testing::ExtraToolState extra_tools;
  zelto::testing::add_extra_tool_routes(vendor, extra_tools);
  if (!routes_file.empty()) {
    std::ifstream in(routes_file);
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in || !doc.is_object() || !doc.contains("routes") || !doc["routes"].is_array()) {
      std::cerr << "zelto-fake-vendor: " << routes_file << ": expected {\"routes\": [...]}\n";
      return 2;
    }
    for (const auto& route : doc["routes"]) {
      if (auto error = add_route(vendor, route); !error.empty()) {
        std::cerr << "zelto-fake-vendor: " << routes_file << ": " << error << "\n";
        return 2;
      }
    }
  }
  FakeVendorService* self = &vendor;
  vendor.on("POST", "/__fake/routes", [self](const VendorCall& call) {
    const auto error = add_route(*self, call.json());
    return error.empty() ? VendorReply::ok() : VendorReply::fail(error, 400);
  });
  vendor.on("GET", "/__fake/calls", [self](const VendorCall&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& call : self->calls()) {
      if (call.path.rfind("/__fake/", 0) != 0) list.push_back(call_json(call));
    }
    return VendorReply::ok(std::move(list));
  });
  vendor.on("POST", "/__fake/presets/seed", [&presets](const VendorCall& call) {
    const nlohmann::json body = call.json();
    if (!body.is_object()) return VendorReply::fail("the seed must be an object", 400);
    nlohmann::json stored = {{"anchors", nlohmann::json::array()}, {"presets", nlohmann::json::array()}};
    for (const auto& a : body.value("anchors", nlohmann::json::array())) stored["anchors"].push_back(presets.seed_anchor(a));
    for (const auto& p : body.value("presets", nlohmann::json::array())) stored["presets"].push_back(presets.seed_preset(p));
    if (body.contains("gifts")) presets.seed_gifts(body["gifts"]);
    return VendorReply::ok(std::move(stored));
  });
  vendor.on("GET", "/__fake/presets", [&presets](const VendorCall&) {
    return VendorReply::ok({{"anchors", presets.anchors()}, {"presets", presets.presets()}});
  });
  vendor.on("DELETE", "/__fake/calls", [self](const VendorCall&) {
    self->clear_calls();
    return VendorReply::ok();
  });

  std::cout << vendor.base_url() << std::endl;
  zelto::testing::wait_for_stop_signal(stop);
  return 0;
}
