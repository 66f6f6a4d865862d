/*
 * Looks up a live host on a configured server over HTTP and reads the JSON answers into records.
 * Both lookups take one path: check the URL, append encoded query pairs, let build_product_request
 * pair a proxy-aware client with a request, send it, then pick the answer apart.
 * fetch_live_user_data returns a text for each failure, whereas fetch_server_user_profile answers
 * nullopt for a failed request and an unusable profile alike. parse_connection_info works on JSON
 * that is already parsed and does no I/O.
 */
#include "live_collector/live_user_data.hpp"

#include "core/json/access.hpp"
#include "core/json/json_record.hpp"
#include "core/text.hpp"
#include "live_collector/proxy_client.hpp"
#include "lookup_support.hpp"

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

namespace zelto::collector {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto json_record(zelto::json::tag<RoomInfo>) {
  using namespace zelto::json;
  // A missing or null roomId reads as the default rather than as an error, so callers have to test
  // the id for emptiness even when room_info is present.
  return record<RoomInfo>("RoomInfo", field<&RoomInfo::room_id>("roomId", defaulted | null_as_default));
}

constexpr auto json_record(zelto::json::tag<LiveUserData>) {
  using namespace zelto::json;
  return record<LiveUserData>("LiveUserData", field<&LiveUserData::live_online>("liveOnline", defaulted),
                              field<&LiveUserData::user_status>("userStatus"),
                              field<&LiveUserData::room_info>("roomInfo"));
}

namespace {

bool starts_with_bearer(std::string_view token) {
  static constexpr std::string_view kBearer = "bearer ";
  // The blank belongs to the prefix, so "BEARER abc" matches while "bearerabc" does not. The size
  // test comes first so that a shorter token is never compared.
  return token.size() >= kBearer.size() && text::ascii_lower(token.substr(0, kBearer.size())) == kBearer;
}

// Parsing serves as a check only; the text comes back unchanged. The absolute-URI grammar demands
// a scheme and admits no fragment, so a base such as "host/path" fails here, before a client is
// built.
Result<std::string> checked_url(std::string text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(parsed.error().message());
  return text;
}

Failure reader_failure(const Status& st) { return fail(st.error()); }

// One text member of the connection data: a string, or null for "".
Status read_text(const json& value, std::string& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_string()) return zelto::json::invalid_type(value, "a string");
  out = value.get_ref<const json::string_t&>();
  return {};
}

// Reads either an object or a positional array. The order of `fields` is the contract: it must
// match kNames, the indexes chosen by key below, and the element order of the array form. Members
// that are absent stay empty strings, so ["7", "u"] gives room_id "7", websocket_url "u" and no
// cookies.
Result<LiveConnectionData> read_connection_data(const json& value) {
  LiveConnectionData data;
  std::string* fields[] = {&data.room_id, &data.websocket_url, &data.websocket_cookies};
  static constexpr std::string_view kNames[] = {"room_id", "websocket_url", "websocket_cookies"};
  if (value.is_object()) {
    bool seen[3] = {false, false, false};
    for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
      int index = -1;
      if (key == "roomId" || key == "room_id") index = 0;
      if (key == "websocketUrl" || key == "websocket_url") index = 1;
      if (key == "websocketCookies" || key == "websocket_cookies") index = 2;
      if (index < 0) continue;
      // Both spellings of a name share one index, so {"roomId": "1", "room_id": "2"} is refused
      // instead of letting whichever key is visited last win.
      if (seen[index]) return zelto::json::duplicate_field(kNames[index]);
      seen[index] = true;
      if (Status st = read_text(member, *fields[index]); !st.ok()) return reader_failure(st);
    }
    return data;
  }
  if (value.is_array()) {
    const auto& items = value.get_ref<const json::array_t&>();
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
      if (Status st = read_text(items[i], *fields[i]); !st.ok()) return reader_failure(st);
    }
    // Checked after the first three elements are read, so with four elements of which the first is
    // a number, the type error is the one reported.
    if (items.size() > 3) return zelto::json::invalid_length(items.size(), "fewer elements in array");
    return data;
  }
  return zelto::json::invalid_type(value, "struct LiveConnectionData");
}

// Tests for presence, not content: a null roomId counts. Only the camel-case names are looked for,
// although read_connection_data accepts both spellings.
bool names_connection_data(const json& object) {
  return object.contains("websocketUrl") || object.contains("roomId");
}

}  // namespace

Result<LiveUserData> read_live_user_data(const json& value) { return zelto::json::read<LiveUserData>(value); }

Result<std::optional<RoomInfo>> read_room_info(const json& value) {
  return zelto::json::read<std::optional<RoomInfo>>(value);
}

// Tries the answer itself, then its "data", then "data" inside that. The innermost value is read
// without asking names_connection_data, so a wrong shape there yields the reader's own error
// instead of kNotFound. For the same reason {"data": {"data": {"room_id": "5"}}} is read, while
// {"data": {"room_id": "5"}} counts as not found.
Result<LiveConnectionData> parse_connection_info(const json& answer) {
  static constexpr const char* kNotFound = "响应中找不到 liveConnectionData";
  if (!answer.is_object() || answer.empty()) return fail(kNotFound);
  if (names_connection_data(answer)) return read_connection_data(answer);
  const auto data = answer.find("data");
  if (data == answer.end()) return fail(kNotFound);
  if (data->is_object() && !data->empty() && names_connection_data(*data)) return read_connection_data(*data);
  if (!data->is_object()) return fail(kNotFound);
  const auto inner = data->find("data");
  if (inner == data->end()) return fail(kNotFound);
  return read_connection_data(*inner);
}

// Lets an id arrive as a string or a number: " 42 " and 42 both give "42". A null pointer, JSON
// null, a boolean, an array or an object gives "", which callers treat as absent.
std::string json_value_text(const json* value) {
  if (value == nullptr) return {};
  if (value->is_string()) return std::string(text::trim(value->get_ref<const json::string_t&>()));
  if (value->is_number()) return value->dump();
  return {};
}

// Builds the client first, so a bad proxy setting ends the call before the request is put
// together. A blank token leaves Authorization out; " abc " is sent as "Bearer abc", and a token
// that already has the prefix keeps its own spelling. The timeout is left for the caller to set on
// the returned request.
Result<ProductRequest> build_product_request(const std::optional<std::string>& api_proxy_url, std::string method,
                                             std::string url, std::string_view access_token,
                                             std::string_view device_id, const CollectorContext& ctx) {
  auto client = build_collector_proxy_client(api_proxy_url, ctx);
  if (!client.ok()) return fail(client.error());
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  const std::string_view token = text::trim(access_token);
  if (!token.empty()) {
    request.headers.push_back(
        {"Authorization", starts_with_bearer(token) ? std::string(token) : "Bearer " + std::string(token)});
  }
  request.headers.push_back({"Accept", "application/json"});
  if (!device_id.empty()) request.headers.push_back({"X-Device-Id", std::string(device_id)});
  return ProductRequest{std::move(*client), std::move(request)};
}

// The texts are taken by value because the coroutine still needs them after it suspends; ctx is a
// reference and must outlive the awaitable. On success the pair holds the room id and the
// liveOnline flag.
boost::asio::awaitable<Result<std::pair<std::string, bool>>> fetch_live_user_data(
    std::string server_base_url, std::string host_name, std::string platform, std::string access_token,
    std::string device_id, std::optional<std::string> api_proxy_url, const CollectorContext& ctx) {
  auto url = checked_url(server_base_url + "/api/live-client/liveUserData");
  if (!url.ok()) co_return fail(url.error());
  // An empty platform is left out of the query altogether instead of being sent as "platform=".
  std::string full = platform.empty() ? with_query(std::move(*url), {{"hostName", host_name}})
                                      : with_query(std::move(*url), {{"hostName", host_name}, {"platform", platform}});
  auto built = build_product_request(api_proxy_url, "GET", std::move(full), access_token, device_id, ctx);
  if (!built.ok()) co_return fail(built.error());
  built->request.timeout = 40s;

  auto response = co_await built->client.send(std::move(built->request), *ctx.clock);
  if (!response.ok()) co_return fail("请求 liveUserData 失败: " + response.error());
  const unsigned status = response->status;
  const bool status_ok = status >= 200 && status <= 299;

  json body;
  try {
    body = json::parse(response->body);
  } catch (const json::exception& e) {
    // An error status with a body that is not JSON (a gateway's HTML page)
    // still names its status, so that 401 and 403 are seen as authorization
    // failures.
    std::string cause = status_ok ? std::string(e.what())
                                  : "HTTP " + std::to_string(status) + " " + std::string(http::reason_phrase(status)) +
                                        ": " + e.what();
    co_return fail("解析 liveUserData 响应失败: " + cause);
  }
  // Judged only after parsing, so the message can quote the server's JSON along with the status.
  if (!status_ok) {
    co_return fail("liveUserData HTTP " + std::to_string(status) + " " + std::string(http::reason_phrase(status)) +
                   ": " + body.dump());
  }
  // The contains test must precede body["data"]: on a non-const object, operator[] would insert a
  // null for a missing key and hide its absence.
  if (!body.is_object() || !body.contains("data")) co_return fail("liveUserData 响应缺少 data");
  auto data = read_live_user_data(body["data"]);
  if (!data.ok()) co_return fail(data.error());
  // The room id decides, not the flag: liveOnline=false with room id "7" still succeeds as ("7",
  // false), and the caller weighs the flag.
  if (!data->room_info || data->room_info->room_id.empty()) {
    co_return fail(std::string("主播当前未开播或直播已结束 (anchor not live, liveOnline=") +
                   (data->live_online ? "true" : "false") + ", userStatus=" + data->user_status.value_or("-") + ")");
  }
  co_return std::pair<std::string, bool>(std::move(data->room_info->room_id), data->live_online);
}

boost::asio::awaitable<std::optional<ServerUserProfile>> fetch_server_user_profile(
    std::string host_name, std::string access_token, std::string server_base_url, std::string platform,
    std::string device_id, std::optional<std::string> api_proxy_url, const CollectorContext& ctx) {
  // `cleaned` views host_name, which lives in the coroutine's frame. The second trim removes
  // blanks that stood behind the "@": " @@ host1 " becomes "@@ host1", " host1", then "host1".
  std::string_view cleaned = text::trim(host_name);
  while (!cleaned.empty() && cleaned.front() == '@') cleaned.remove_prefix(1);
  cleaned = text::trim(cleaned);
  const std::string name(cleaned);
  const std::string_view base = text::trim(server_base_url);
  // A blank token stops this lookup before any network use, whereas the live lookup goes ahead
  // without an Authorization header.
  if (name.empty() || base.empty() || text::trim(access_token).empty()) co_return std::nullopt;

  auto url = checked_url(std::string(base) + "/api/live-client/userProfile");
  if (!url.ok()) co_return std::nullopt;
  std::string full = platform.empty() ? with_query(std::move(*url), {{"hostName", name}})
                                      : with_query(std::move(*url), {{"hostName", name}, {"platform", platform}});
  auto built = build_product_request(api_proxy_url, "GET", std::move(full), access_token, device_id, ctx);
  if (!built.ok()) co_return std::nullopt;
  built->request.timeout = 30s;

  auto response = co_await built->client.send(std::move(built->request), *ctx.clock);
  if (!response.ok() || response->status < 200 || response->status > 299) co_return std::nullopt;
  // With exceptions switched off, malformed text comes back as a discarded value, which has to be
  // tested before any other use.
  const json body = json::parse(response->body, nullptr, false);
  if (body.is_discarded()) co_return std::nullopt;
  if (body.is_object()) {
    const auto success = body.find("success");
    // Only an explicit boolean false rejects the answer; a missing "success" or one of another
    // type leaves the decision to "data".
    if (success != body.end() && success->is_boolean() && !success->get<bool>()) co_return std::nullopt;
  }
  if (!body.is_object()) co_return std::nullopt;
  const auto data = body.find("data");
  if (data == body.end() || !data->is_object()) co_return std::nullopt;
  ServerUserProfile profile;
  profile.avatar_url = json_value_text(zelto::json::member(*data, "avatarUrl"));
  // The avatar is the one member a profile cannot do without. An empty unique_id falls back to the
  // cleaned name, and the user id and nickname may stay empty.
  if (profile.avatar_url.empty()) co_return std::nullopt;
  profile.user_id = json_value_text(zelto::json::member(*data, "userId"));
  profile.unique_id = json_value_text(zelto::json::member(*data, "uniqueId"));
  if (profile.unique_id.empty()) profile.unique_id = name;
  profile.nickname = json_value_text(zelto::json::member(*data, "nickname"));
  co_return profile;
}

}  // namespace zelto::collector
