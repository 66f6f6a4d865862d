/*
 * Looks up a TikTok user's room and live status, and digs user data out of a page. One path
 * queries the web API by handle and reduces the returned JSON to a room id and a status. The other
 * cuts the embedded JSON out of a page's HTML and searches a parsed root for the user object,
 * trying several known layouts. Failures along both paths come back as an empty optional, a null
 * pointer or NotFound, without a cause.
 */
#include "live_collector/tiktok_room.hpp"

#include "core/json/access.hpp"
#include "core/text.hpp"
#include "live_collector/live_user_data.hpp"
#include "live_collector/proxy_client.hpp"
#include "lookup_support.hpp"

#include <nlohmann/json.hpp>

namespace zelto::collector {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Serves as both the User-Agent header and the browser_version query parameter, so the two agree
// within a request.
constexpr std::string_view kRoomUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
    "Safari/537.36";

// Matched byte for byte, including attribute order and spacing. A page that writes the tag
// differently counts as having no embedded data.
constexpr std::string_view kRehydrationStart =
    R"(<script id="__UNIVERSAL_DATA_FOR_REHYDRATION__" type="application/json">)";

// An integer "status" member of an object member of `data`, when it fits a signed 64-bit number.
std::optional<std::int64_t> integer_status(const json& data, const char* holder) {
  return zelto::json::i64_of(zelto::json::member(zelto::json::object_member(data, holder), "status"));
}

// An empty object counts as missing, which lets the page search move on to the next candidate.
bool non_empty_object(const json& v) { return v.is_object() && !v.empty(); }

using zelto::json::member;

}  // namespace

std::string_view room_live_status_name(RoomLiveStatus status) {
  switch (status) {
    case RoomLiveStatus::Live: return "Live";
    case RoomLiveStatus::LivePaused: return "LivePaused";
    case RoomLiveStatus::Offline: return "Offline";
    case RoomLiveStatus::Preparing: return "Preparing";
    case RoomLiveStatus::NotFound: return "NotFound";
  }
  // Reached by a value outside the enumerators. With no default case above, a compiler that checks
  // switches can point out an enumerator that was added but not named.
  return "NotFound";
}

boost::asio::awaitable<std::optional<json>> fetch_tiktok_room_info(std::string unique_id,
                                                                   std::optional<std::string> api_proxy_url,
                                                                   const CollectorContext& ctx) {
  const std::string id = clean_handle(unique_id);
  // A handle with nothing left after cleaning ends here, before a client is built or a request
  // sent.
  if (id.empty()) co_return std::nullopt;
  const std::string origin = "https://" + ctx.tiktok_web_host;
  std::string url = with_query(origin + "/api-live/user/room/", {
                                                                    {"uniqueId", id},
                                                                    {"sourceType", "54"},
                                                                    {"aid", "1988"},
                                                                    {"app_language", "en-US"},
                                                                    {"app_name", "tiktok_web"},
                                                                    {"browser_language", "en"},
                                                                    {"browser_name", "Mozilla"},
                                                                    {"browser_online", "true"},
                                                                    {"browser_platform", "Win32"},
                                                                    {"browser_version", kRoomUserAgent},
                                                                    {"cookie_enabled", "true"},
                                                                    {"device_platform", "web"},
                                                                    {"did_rule", "3"},
                                                                    {"fetch_rule", "1"},
                                                                    {"focus_state", "true"},
                                                                    {"from_page", "user"},
                                                                    {"history_len", "4"},
                                                                    {"is_fullscreen", "false"},
                                                                    {"is_page_visible", "true"},
                                                                    {"resp_content_type", "json"},
                                                                    {"screen_height", "1152"},
                                                                    {"screen_width", "2048"},
                                                                });
  auto client = build_collector_proxy_client(api_proxy_url, ctx);
  // An unusable proxy setting gives the same empty result as a failed request, so callers cannot
  // tell the two apart.
  if (!client.ok()) co_return std::nullopt;
  http::Request request;
  request.url = std::move(url);
  request.headers = {
      {"Cache-Control", "max-age=0"},
      {"Accept", "application/json"},
      {"User-Agent", std::string(kRoomUserAgent)},
      {"Referer", origin + "/"},
      {"Origin", origin},
      {"Accept-Language", "en-US,en;q=0.9"},
  };
  request.timeout = 30s;
  auto response = co_await client->send(std::move(request), *ctx.clock);
  // Anything outside 200 to 299 is a failure, so a 304 or a 404 ends here without its body being
  // parsed.
  if (!response.ok() || response->status < 200 || response->status > 299) co_return std::nullopt;
  // With exceptions turned off, malformed JSON yields a discarded value instead of a throw, which
  // is why the next line tests for it.
  json body = json::parse(response->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) co_return std::nullopt;
  auto data = body.find("data");
  if (data == body.end() || !data->is_object()) co_return std::nullopt;
  // Moves the "data" object out of the local body; the members around it are dropped, including
  // any status code or message the reply carries there.
  co_return std::optional<json>(std::move(*data));
}

// The room id is required but the status is not. Data with a roomId and no readable status gives
// that id with NotFound, while data without a roomId gives nothing, even if its status says live.
boost::asio::awaitable<std::optional<std::pair<std::string, RoomLiveStatus>>> fetch_tiktok_room_status(
    std::string unique_id, std::optional<std::string> api_proxy_url, const CollectorContext& ctx) {
  auto data = co_await fetch_tiktok_room_info(unique_id, api_proxy_url, ctx);
  if (!data) co_return std::nullopt;
  std::string room_id;
  if (const json* user = member(*data, "user"); user != nullptr && user->is_object()) {
    room_id = json_value_text(member(*user, "roomId"));
  }
  if (room_id.empty()) co_return std::nullopt;
  co_return std::pair<std::string, RoomLiveStatus>(std::move(room_id), read_room_live_status(*data));
}

// The user's status wins over the room's: user 4 with liveRoom 2 gives Offline.
RoomLiveStatus read_room_live_status(const json& data) {
  if (!data.is_object()) return RoomLiveStatus::NotFound;
  std::optional<std::int64_t> status = integer_status(data, "user");
  // The fallback is for a status that is absent or not an integer, not for an unknown number. A
  // user status of 9 with a liveRoom status of 2 gives NotFound, because 9 was read and ends in
  // the default case.
  if (!status) status = integer_status(data, "liveRoom");
  if (!status) return RoomLiveStatus::NotFound;
  switch (*status) {
    case 2: return RoomLiveStatus::Live;
    case 3: return RoomLiveStatus::LivePaused;
    case 4: return RoomLiveStatus::Offline;
    case 1: return RoomLiveStatus::Preparing;
    default: return RoomLiveStatus::NotFound;
  }
}

std::optional<json> extract_rehydration_json(std::string_view page) {
  const auto start = page.find(kRehydrationStart);
  if (start == std::string_view::npos) return std::nullopt;
  const auto body_start = start + kRehydrationStart.size();
  // The search starts behind the opening tag, so closing tags of earlier scripts are not picked
  // up.
  const auto end = page.find("</script>", body_start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view body = text::trim(page.substr(body_start, end - body_start));
  // A script holding nothing but whitespace is trimmed to empty and gives no value.
  if (body.empty()) return std::nullopt;
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Returns a pointer into `root`, not a copy, so `root` has to outlive the result and stay
// unchanged while it is used. The layouts are tried from the most specific to a scan of all scope
// entries, and the first user object found wins.
const json* parse_user_detail_page(const json& root) {
  if (!non_empty_object(root)) return nullptr;
  if (const json* module = member(root, "UserModule"); module != nullptr && module->is_object()) {
    if (const json* users = member(*module, "users"); users != nullptr && users->is_object()) {
      // Here "users" is an object keyed by user, and the first entry holding an object is taken;
      // entries of other types are passed over.
      for (const auto& [key, user] : users->items()) {
        (void)key;
        if (user.is_object()) return &user;
      }
    }
  }
  const json* scope = member(root, "__DEFAULT_SCOPE__");
  if (scope == nullptr || !scope->is_object()) return nullptr;
  // Tried by name before the scan below, so this section wins even when another entry of the scope
  // also holds a user.
  if (const json* detail = member(*scope, "webapp.user-detail"); detail != nullptr && detail->is_object()) {
    if (const json* info = member(*detail, "userInfo"); info != nullptr && info->is_object()) {
      if (const json* user = member(*info, "user"); user != nullptr && user->is_object()) return user;
    }
  }
  // Each entry is tested for three layouts in turn: userInfo.user, the first element of
  // UserModule.users, and user.user.
  for (const auto& [key, value] : scope->items()) {
    (void)key;
    if (!non_empty_object(value)) continue;
    if (const json* info = member(value, "userInfo"); info != nullptr && non_empty_object(*info) && info->contains("user")) {
      // On a const value, operator[] requires the key to exist, so the contains check in the
      // condition above is needed.
      const json& user = (*info)["user"];
      if (user.is_object()) return &user;
      // A "user" that is present but not an object gives up on this entry, whereas a userInfo
      // without "user" goes on to the next layout.
      continue;
    }
    if (const json* module = member(value, "UserModule");
        module != nullptr && non_empty_object(*module) && module->contains("users")) {
      const json& users = (*module)["users"];
      // Inside a scope entry "users" is expected as an array, unlike the keyed object above. An
      // empty array falls through to the last layout, while one whose first element is not an
      // object ends this entry.
      if (users.is_array() && !users.empty()) {
        if (users.front().is_object()) return &users.front();
        continue;
      }
    }
    if (const json* outer = member(value, "user"); outer != nullptr && non_empty_object(*outer) && outer->contains("user")) {
      const json& user = (*outer)["user"];
      if (user.is_object()) return &user;
    }
  }
  return nullptr;
}

}  // namespace zelto::collector
