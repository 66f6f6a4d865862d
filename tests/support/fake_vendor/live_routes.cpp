/*
 * Answers live-room lookups and widget-link resolution from one LiveRoutesState. Rooms go in under
 * a normalised host key and are read back by host or by room id; the resolve route takes a launch
 * code, records what it was resolved for and builds the link around it. The state's methods each
 * take the non-recursive mutex themselves and hand out copies, so none of them may call another
 * while it holds the lock.
 */
#include "fake_vendor/live_routes.hpp"

#include "fake_vendor/route_target.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace zelto::testing {

namespace {

// Leading spaces, tabs and "@" are dropped, but at the end only spaces and tabs: " @Mia_Live "
// becomes "mia_live". Text made of nothing but such leading characters becomes the empty key.
std::string host_key(std::string host) {
  const auto first = host.find_first_not_of(" \t@");
  host = first == std::string::npos ? std::string() : host.substr(first);
  while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.pop_back();
  // std::tolower is undefined for negative char values, hence the unsigned char parameter.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return host;
}

}  // namespace

void LiveRoutesState::set_room(const std::string& host, LiveRoomRoute room) {
  std::lock_guard lock(mutex_);
  rooms_[host_key(host)] = std::move(room);
}

std::optional<LiveRoomRoute> LiveRoutesState::room(const std::string& host) const {
  std::lock_guard lock(mutex_);
  const auto it = rooms_.find(host_key(host));
  if (it == rooms_.end()) return std::nullopt;
  return it->second;
}

std::optional<LiveRoomRoute> LiveRoutesState::room_by_id(const std::string& room_id) const {
  std::lock_guard lock(mutex_);
  // The map is walked in host-key order, so if two hosts share a room id, the first key in that
  // order answers.
  for (const auto& [host, room] : rooms_)
    if (room.room_id == room_id) return room;
  return std::nullopt;
}

void LiveRoutesState::set_widget_origin(std::string origin) {
  std::lock_guard lock(mutex_);
  widget_origin_ = std::move(origin);
}

std::string LiveRoutesState::widget_origin() const {
  std::lock_guard lock(mutex_);
  return widget_origin_;
}

std::vector<std::string> LiveRoutesState::launch_codes() const {
  std::lock_guard lock(mutex_);
  return codes_;
}

std::string LiveRoutesState::next_launch_code() {
  std::lock_guard lock(mutex_);
  char code[32];
  // The number comes from the count of codes already handed out, so the first is "lc000001".
  // Counting and recording under one lock keeps codes distinct between threads; removing entries
  // from codes_ would make numbers repeat.
  std::snprintf(code, sizeof code, "lc%06zu", codes_.size() + 1);
  codes_.emplace_back(code);
  return code;
}

void LiveRoutesState::remember_link(const std::string& code, ResolvedLink link) {
  std::lock_guard lock(mutex_);
  links_[code] = std::move(link);
}

std::optional<LiveRoutesState::ResolvedLink> LiveRoutesState::link(const std::string& code) const {
  std::lock_guard lock(mutex_);
  const auto it = links_.find(code);
  if (it == links_.end()) return std::nullopt;
  return it->second;
}

std::string widget_page_path(const std::string& view_type) {
  static const std::map<std::string, std::string> kPaths{
      {"main", "/widget_page/index.html"},
      {"leaderboard", "/widget_leaderboard/index.html"},
      {"effect", "/widget_pk_effect/index.html"},
      {"user_rank", "/widget_user_rank/index.html"},
      {"solo_celebrate", "/widget_page/index.html?celebrate=1"},
      {"leaderboard_live", "/widget_leaderboard/index.html?live=1"},
      {"user_rank_live", "/widget_user_rank/index.html?live=1"},
      // The Extras page's tools.
      {"voting_tool", "/widget_votes_tool/index.html"},
      {"lucky_draw", "/widget_lucky_draw/index.html"},
      {"like_board", "/widget_like_board/index.html"},
      {"profile_border", "/widget_profile_border/index.html"},
      {"fountain", "/widget_fountain/index.html"},
      {"label_printer", "/widget_label_printer/index.html"},
      {"timer", "/widget_timer/index.html"},
      {"gift_rank", "/widget_gift_rank/index.html"},
      {"interaction_goal", "/widget_interaction_goal/index.html"},
      {"check_in", "/widget_check_in/index.html"},
      {"merge_rank", "/widget_merge_rank/index.html"},
      {"lucky_fans", "/widget_lucky_fans/index.html"},
  };
  const auto it = kPaths.find(view_type);
  return it == kPaths.end() ? std::string() : it->second;
}

void add_live_routes(FakeVendorService& vendor, LiveRoutesState& state) {
  vendor.on("GET", "/api/live-client/liveUserData", [&state](const VendorCall& call) {
    const auto room = state.room(query_value(call, "hostName"));
    // An unknown host gets the same answer as a known room that is not live: liveOnline false,
    // userStatus 4 and no roomInfo.
    nlohmann::json data{{"liveOnline", false}, {"userStatus", 4}};
    if (room) {
      data["liveOnline"] = room->live;
      data["userStatus"] = room->live ? 2 : 4;
      if (room->live) data["roomInfo"] = {{"roomId", room->room_id}};
    }
    return VendorReply::ok(std::move(data));
  });
  vendor.on("GET", "/api/live-client/liveConnectionData", [&state](const VendorCall& call) {
    const std::string id = query_value(call, "roomId");
    const auto room = state.room_by_id(id);
    nlohmann::json data{{"roomId", id}, {"websocketUrl", ""}, {"websocketCookies", ""}};
    // An unknown or offline room still gets an OK answer that echoes the id; only the empty
    // websocketUrl shows that there is no push address.
    if (room && room->live) data["websocketUrl"] = room->push_url;
    return VendorReply::ok(std::move(data));
  });
  add_widget_link_route(vendor, state);
}

void add_widget_link_route(FakeVendorService& vendor, LiveRoutesState& state) {
  FakeVendorService* self = &vendor;
  vendor.on("POST", "/api/runtime-links/resolve", [&state, self](const VendorCall& call) {
    const nlohmann::json body = call.json();
    if (!body.is_object() || !body.contains("items") || !body["items"].is_array())
      return VendorReply::fail("items required", 400);
    std::string origin = state.widget_origin();
    // Both origins are read on each request, not at registration, so a later set_widget_origin
    // applies to the next resolve.
    if (origin.empty()) origin = self->base_url();
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : body["items"]) {
      const std::string path = item.is_object() ? widget_page_path(item.value("viewType", "")) : std::string();
      // A non-object item has an empty path, which ends the test before item.value, a call that
      // throws on non-objects. One bad item refuses the whole request, while codes given to the
      // items before it stay in launch_codes().
      if (path.empty() || !item.value("resourceId", nlohmann::json()).is_string())
        return VendorReply::fail("unknown view type", 400);
      const std::string code = state.next_launch_code();
      state.remember_link(code, {item.value("viewType", ""), item["resourceId"].get<std::string>()});
      // Some page paths already carry a query: "solo_celebrate" ends in
      // "?celebrate=1&code=lc000001", while "main" ends in "?code=lc000001".
      const std::string url = origin + path + (path.find('?') == std::string::npos ? "?" : "&") + "code=" + code;
      items.push_back({{"url", url}, {"launchCode", code}});
    }
    return VendorReply::ok({{"items", std::move(items)}});
  });
}

}  // namespace zelto::testing
