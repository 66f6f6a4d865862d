#pragma once
// The vendor and the live room the operation deck's browser tests play in:
// the fake vendor service with the demo account, its room, the preset and
// session routes, and a loopback push server its live-client routes name.
//
// The page scripts' controls (answers in the vendor's envelope):
//   POST /__test/push       {"gifts": [[viewer, diamonds(, gift id(, avatar URL))], ...], "likes": [[viewer, count], ...]}
//                           one push frame with those messages; the vendor also
//                           keeps the gift records, as the uplink would upload them
//                           (in the open session and its running round, if any),
//                           unless "unrecorded" is true (records not uploaded yet)
//   POST /__test/refuse-assign  the next gift assignment is refused ("assignment refused")
//   POST /__test/fail-end   {"count": n}: the next n end-current calls fail
//   GET  /__test/state      {"sessions", "rounds" and "revives" (session id → rounds), "gifts"}
//
// With `collector_log` (opt-in: the other drivers record gifts through
// /__test/push and must not get them twice), the vendor also has the
// collector-log routes, which record the collector's gift uploads in the
// sessions, and
//   POST /__test/gifts      {"gifts": [[viewer, diamonds], ...]}: one push frame
//                           of those gifts, recorded only by the uploads
//
// `run_page(script, output)` runs a deck page script through the test origin
// with <origin> <key> <page vendor base> <fake vendor base> <room> and
// answers its last line as JSON (null when the run failed).

#include "node_run.hpp"
#include "test_origin_process.hpp"

#include "core/wire/gzip.hpp"
#include "fake_vendor/auth_routes.hpp"
#include "fake_vendor/collector_log_routes.hpp"
#include "fake_vendor/extra_tool_routes.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/room_routes.hpp"
#include "fake_vendor/session_routes.hpp"
#include "fake_vendor/tool_routes.hpp"
#include "live/tests/push_messages.hpp"
#include "support/fake_push_server.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace zelto::browsertest {

/// The page's vendor address: an https one its policy admits; the page
/// scripts forward it to the fake vendor.
inline constexpr const char* kDeckPageVendorBase = "https://127.0.0.1:9/api";

/// What a deck room adds to the common routes.
struct DeckRoomOptions {
  /// The collector-log routes and /__test/gifts.
  bool collector_log = false;
};

class DeckRoom {
 public:
  static constexpr std::uint64_t kMessageIds = 7449000000000000000ULL;
  /// The gift a pushed gift is unless it names its own.
  static constexpr std::uint64_t kGiftId = 5658;

  explicit DeckRoom(DeckRoomOptions options = {}) {
    using nlohmann::json;
    using testing::VendorCall;
    using testing::VendorReply;
    testing::add_auth_routes(vendor, auth);
    testing::add_room_routes(vendor, auth, rooms);
    demo_user = testing::seed_demo_account(auth, rooms);
    testing::add_preset_routes(vendor, presets);
    testing::add_session_routes(vendor, sessions, &presets);
    testing::add_tool_routes(vendor, auth, tools);
    // After the tool routes, as the stand-in's route table has them.
    testing::add_extra_tool_routes(vendor, extra_tools);
    vendor.reply("GET", "/api/live-client/liveUserData",
                 VendorReply::json(200, {{"data", {{"liveOnline", true}, {"roomInfo", {{"roomId", "7001"}}}}}}));
    vendor.reply("GET", "/api/live-client/liveConnectionData",
                 VendorReply::json(200, {{"data", {{"roomId", "7001"}, {"websocketUrl", push.url("/ws")},
                                                   {"websocketCookies", ""}}}}));
    vendor.on("POST", "/__test/push",
              [this](const VendorCall& call) { return VendorReply::ok({{"sent", push_frame(call.json())}}); });
    if (options.collector_log) {
      testing::add_collector_log_routes(vendor, collector_log, &sessions);
      vendor.on("POST", "/__test/gifts", [this](const VendorCall& call) {
        nlohmann::json body = call.json();
        body["unrecorded"] = true;
        (void)push_frame(body);
        return VendorReply::ok();
      });
    }
    vendor.on("POST", "/__test/refuse-assign", [this](const VendorCall&) {
      sessions.refuse_batch_assign(1);
      return VendorReply::ok();
    });
    vendor.on("POST", "/__test/fail-end", [this](const VendorCall& call) {
      sessions.fail_end_current(call.json().value("count", 1));
      return VendorReply::ok();
    });
    vendor.on("GET", "/__test/state", [this](const VendorCall&) {
      json rounds = json::object(), revives = json::object();
      for (const auto& s : sessions.sessions()) {
        const std::string id = s["id"];
        rounds[id] = sessions.rounds(id);
        revives[id] = sessions.revive_rounds(id);
      }
      json snapshots = json::object();
      for (const char* tool : {"voting-tool", "timer", "gift-rank", "check-in", "interaction-goal"})
        for (const auto& r : tools.records(tool, testing::kDemoRoomTiktokId))
          snapshots[r["id"].get<std::string>()] = tools.snapshot(tool, r["id"].get<std::string>());
      return VendorReply::ok({{"sessions", sessions.sessions()}, {"rounds", rounds}, {"revives", revives}, {"gifts", sessions.gift_records()},
                              {"toolSnapshots", snapshots}});
    });
  }

  /// GET `path` answers {"config": the stored configuration of preset
  /// `preset_id`, "gifts": the vendor's gift records}.
  void add_preset_state_route(const std::string& path, std::string preset_id) {
    vendor.on("GET", path, [this, preset_id = std::move(preset_id)](const testing::VendorCall&) {
      const std::string config = presets.preset(preset_id)["configJson"].get<std::string>();
      return testing::VendorReply::ok({{"config", nlohmann::json::parse(config)}, {"gifts", sessions.gift_records()}});
    });
  }

  /// Runs `script` with <origin> <key> <page vendor base> <fake vendor base>
  /// <room> and answers its last line as JSON, or null when it failed or
  /// printed none; `output` gets all it printed. `origin_env` adds settings
  /// of the test origin ("NAME=value").
  nlohmann::json run_page(const char* script, std::string& output, std::vector<std::string> origin_env = {}) {
#ifdef ZELTO_SCREENSHOT_DIR
    // The page scripts leave their screenshots of the deck there.
    ::setenv("ZELTO_DECK_SHOTS", ZELTO_SCREENSHOT_DIR, 1);
#endif
    origin_env.push_back(std::string("ZELTO_DEV_API_BASE_URL=") + kDeckPageVendorBase);
    TestOrigin origin({}, origin_env);
    const auto run = run_node(script, {origin.origin(), origin.key(), kDeckPageVendorBase, vendor.base_url(),
                                       testing::kDemoRoomTiktokId});
    origin.stop();
    output = run.output;
    if (run.exit_code != 0) {
      std::cout << run.output << "\n";
      return nullptr;
    }
    const auto at = run.output.rfind("\n{");
    nlohmann::json seen = nlohmann::json::parse(at == std::string::npos ? run.output : run.output.substr(at + 1), nullptr, false);
    return seen.is_discarded() ? nlohmann::json(nullptr) : seen;
  }

  testing::AuthState auth;
  testing::RoomState rooms;
  /// The demo account's user id (its rooms are `rooms.rooms(demo_user)`).
  std::string demo_user;
  testing::PresetState presets;
  testing::SessionState sessions;
  testing::ToolState tools;
  testing::ExtraToolState extra_tools;
  collector::testing::FakePushServer push{{}};
  /// The collector's connections and uploads (with `collector_log`).
  testing::CollectorLogState collector_log;

 private:
  /// Sends one push frame of the messages `body` names (as /__test/push
  /// takes them); the message ids of its gifts.
  nlohmann::json push_frame(const nlohmann::json& body) {
    using nlohmann::json;
    fixtures::Writer batch;
    json sent = json::array();
    const bool recorded = !body.value("unrecorded", false);
    for (const auto& g : body.value("gifts", json::array())) {
      const std::uint64_t n = ++sequence_;
      const auto viewer = g.at(0).get<std::uint64_t>();
      const auto diamonds = g.at(1).get<std::uint64_t>();
      const std::uint64_t gift = g.size() > 2 ? g.at(2).get<std::uint64_t>() : kGiftId;
      const std::string avatar = g.size() > 3 ? g.at(3).get<std::string>() : std::string();
      fixtures::add_message(batch, "WebcastGiftMessage", app::testing::push::gift(n, viewer, gift, diamonds, {}, {}, avatar), n);
      const std::string msg = std::to_string(kMessageIds + n);
      if (recorded)
        // Named as the pushed gift is (every one is a "Perfume").
        sessions.record_live_gift({{"id", "gift-" + std::to_string(n)}, {"msgId", msg}, {"giftId", std::to_string(gift)},
                                   {"giftName", "Perfume"}, {"userId", std::to_string(viewer)},
                                   {"userName", "viewer" + std::to_string(viewer)}, {"totalCost", diamonds}});
      sent.push_back(msg);
    }
    // Each like message carries the room's running like total, as a live
    // room's do: counters that follow the total see exactly the likes sent.
    for (const auto& l : body.value("likes", json::array())) {
      const std::uint64_t n = ++sequence_;
      const auto count = l.at(1).get<std::uint64_t>();
      const std::uint64_t total = like_total_ += count;
      fixtures::add_message(batch, "WebcastLikeMessage",
                            app::testing::push::like(n, l.at(0).get<std::uint64_t>(), count, total), n);
    }
    for (const auto& c : body.value("comments", json::array())) {
      const std::uint64_t n = ++sequence_;
      fixtures::add_message(batch, "WebcastChatMessage",
                            app::testing::push::chat(n, c.at(0).get<std::uint64_t>(), c.at(1).get<std::string>()), n);
    }
    // Follows (action 1) and shares (action 3) of a viewer.
    for (const auto& f : body.value("follows", json::array())) {
      const std::uint64_t n = ++sequence_;
      fixtures::add_message(batch, "WebcastSocialMessage", app::testing::push::social(n, f.get<std::uint64_t>(), 1), n);
    }
    push.send_binary(fixtures::envelope(sequence_, "pb", "msg", wire::gzip_compress(batch.take())));
    return sent;
  }

  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> like_total_{0};

 public:
  // Last, so that it stops before anything its routes use goes.
  testing::FakeVendorService vendor{{.tls = false}};
};

}  // namespace zelto::browsertest
