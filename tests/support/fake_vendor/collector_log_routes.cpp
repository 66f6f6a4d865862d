#include "fake_vendor/collector_log_routes.hpp"

#include <string>

namespace zelto::testing {

using nlohmann::json;

json CollectorLogState::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

json CollectorLogState::gifts() const {
  std::lock_guard lock(mutex_);
  return gifts_;
}

void add_collector_log_routes(FakeVendorService& vendor, CollectorLogState& state) {
  vendor.on("POST", "/collector-logs/connections/start", [&state](const VendorCall& call) {
    std::lock_guard lock(state.mutex_);
    const auto id = static_cast<std::int64_t>(state.connections_.size()) + 1;
    state.connections_.push_back({{"id", id}, {"start", call.json()}, {"statuses", json::array()}});
    return VendorReply::ok({{"id", id}});
  });
  vendor.on("PATCH", "/collector-logs/connections/*", [&state](const VendorCall& call) {
    const std::string id = call.path.substr(call.path.rfind('/') + 1);
    std::lock_guard lock(state.mutex_);
    for (auto& connection : state.connections_) {
      if (std::to_string(connection["id"].get<std::int64_t>()) != id) continue;
      connection["statuses"].push_back(call.json());
      return VendorReply::ok(json::object());
    }
    return VendorReply::fail("connection log not found", 404);
  });
  vendor.on("POST", "/collector-logs/gifts/batch", [&state](const VendorCall& call) {
    const json body = call.json();
    const json gifts = body.is_object() ? body.value("gifts", json::array()) : json::array();
    std::lock_guard lock(state.mutex_);
    for (const auto& gift : gifts) state.gifts_.push_back(gift);
    return VendorReply::ok({{"accepted", gifts.size()}});
  });
}

}  // namespace zelto::testing
