#pragma once
// The two vendor peers of the live room tests: TikTok's room API on a
// loopback TLS server and the product server's live-client routes on a
// plain one. Each route answers what the test last set: the room lookups,
// the live user data and the push addresses of the connections. The room
// API can be held inside its handler (a gate) while the test moves the
// manual clock, so that a slow answer takes as long as the test says without
// any network time limit on that clock.

#include "live/live_ws_service.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_certificate.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace zelto::app::testing {

/// A room API answer for `room` with the user status (2 live, 4 offline, 1 preparing).
inline collector::testing::CannedReply room_answer(const std::string& room, int status) {
  return {200, nlohmann::json{{"data", {{"user", {{"roomId", room}, {"status", status}}}}}}.dump()};
}

/// A room API answer that gives no room.
inline collector::testing::CannedReply no_room() { return {404, "{}"}; }

/// A live user data answer.
inline collector::testing::CannedReply user_data(const std::string& room, bool live) {
  nlohmann::json data{{"liveOnline", live}};
  if (!room.empty()) data["roomInfo"] = {{"roomId", room}};
  return {200, nlohmann::json{{"data", data}}.dump()};
}

struct LookupPeers {
  using CannedReply = collector::testing::CannedReply;
  using RecordedRequest = collector::testing::RecordedRequest;

  ~LookupPeers() { release_room(); }

  std::mutex mutex;
  std::condition_variable cv;
  CannedReply room = no_room();
  /// Answers of liveUserData in turn; the last one stays.
  std::deque<CannedReply> user_data_answers{user_data("7001", false)};
  /// Push addresses by room id: a liveConnectionData request for one of these rooms gets its address.
  std::map<std::string, std::string> push_urls;
  /// The "websocketCookies" of those answers.
  std::string push_cookies;
  /// The liveConnectionData answer for any other room; one that fails (not 200) or holds answers every room.
  CannedReply connection{200, R"({"data":{"websocketUrl":""}})"};
  bool room_gate_armed = false;
  bool room_gate_open = false;
  int room_gate_entered = 0;

  collector::testing::FakeHttpServer web{[this](const RecordedRequest&) { return room_api(); }, true};
  collector::testing::FakeHttpServer product{[this](const RecordedRequest& r) { return product_api(r); }};

  CannedReply room_api() {
    std::unique_lock lock(mutex);
    if (room_gate_armed) {
      ++room_gate_entered;
      cv.notify_all();
      cv.wait(lock, [&] { return room_gate_open; });
      room_gate_armed = false;
    }
    return room;
  }
  CannedReply product_api(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    if (r.target.rfind("/api/live-client/liveUserData", 0) == 0) {
      CannedReply reply = user_data_answers.front();
      if (user_data_answers.size() > 1) user_data_answers.pop_front();
      return reply;
    }
    if (r.target.rfind("/api/live-client/liveConnectionData", 0) == 0) return connection_api(r);
    return {404, "{}"};
  }
  // Called with the mutex held.
  CannedReply connection_api(const RecordedRequest& r) const {
    if (connection.status != 200 || connection.hold) return connection;
    for (const auto& [room_id, url] : push_urls) {
      if (r.target.find("roomId=" + room_id + "&") == std::string::npos) continue;
      const nlohmann::json data{{"roomId", room_id}, {"websocketUrl", url}, {"websocketCookies", push_cookies}};
      return {200, nlohmann::json{{"data", data}}.dump()};
    }
    return connection;
  }

  /// The room API says the host is live in `room_id`, whose connection data names `push_url`.
  void live_in(const std::string& room_id, std::string push_url) {
    std::lock_guard lock(mutex);
    room = room_answer(room_id, 2);
    push_urls[room_id] = std::move(push_url);
  }

  template <class Change>
  void set(Change change) {
    std::lock_guard lock(mutex);
    change(*this);
  }
  /// The next room API request stops in the handler until `release_room`.
  void hold_room() {
    std::lock_guard lock(mutex);
    room_gate_armed = true;
    room_gate_open = false;
  }
  /// Waits (real time, bounded) until `n` held requests have arrived.
  bool wait_room_held(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return room_gate_entered >= n; });
  }
  /// Lets a held request answer with `reply`.
  void release_room(CannedReply reply) {
    std::lock_guard lock(mutex);
    room = std::move(reply);
    room_gate_open = true;
    cv.notify_all();
  }
  void release_room() {
    std::lock_guard lock(mutex);
    room_gate_open = true;
    cv.notify_all();
  }

  std::size_t room_requests() const { return web.requests().size(); }
  std::size_t product_requests(std::string_view route) const {
    std::size_t n = 0;
    for (const auto& r : product.requests())
      if (r.target.rfind(route, 0) == 0) ++n;
    return n;
  }
  std::size_t user_data_requests() const { return product_requests("/api/live-client/liveUserData"); }
  std::size_t connection_requests() const { return product_requests("/api/live-client/liveConnectionData"); }

  std::string product_base() const { return "http://" + product.authority(); }
  LiveWsSettings settings() const {
    LiveWsSettings s;
    s.collector.tiktok_web_host = web.authority();
    s.collector.extra_ca_pem = collector::testing::test_certificate().cert_pem;
    s.collector.env = [](const char*) { return std::optional<std::string>(); };
    return s;
  }
};

}  // namespace zelto::app::testing
