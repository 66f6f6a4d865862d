/*
 * Looks up the profile of a TikTok or Douyin streamer and the gifts available in a live room, and
 * offers both as commands. Each command turns its payload into a request object, then tries its
 * sources one after another and returns the first usable result. A source reports failure by an
 * empty optional or an error text, never by ending the lookup, so the next one gets its turn.
 * Public web pages and services come first for TikTok profiles and for all gift lists, the
 * product's server last; Douyin profiles come from the server alone. An access token goes out only
 * after the check on the server address.
 */
#include "commands/tiktok_live_commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "core/http/http_body_text.hpp"
#include "core/http/http_client.hpp"
#include "core/http/url_encoding.hpp"
#include "core/json/access.hpp"
#include "core/text.hpp"
#include "device/device_info.hpp"
#include "app_context/dev_vendor.hpp"
#include "live/live_dev_settings.hpp"
#include "live_collector/gift_catalogue.hpp"
#include "live_collector/live_user_data.hpp"
#include "live_collector/proxy_client.hpp"
#include "live_collector/tiktok_room.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <initializer_list>
#include <utility>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
    "Safari/537.36";
constexpr char kMissingHostName[] = "Missing hostName";
constexpr char kDouyinProfileNotFound[] = "资料获取失败，请检查抖音 secUid 是否正确(或主播未开播)";
constexpr char kTiktokProfileNotFound[] = "头像获取失败，请检查TikTokId是否正确";
// Set on each request separately. A gift lookup can send up to four requests in turn, so the whole
// command may take several times this long.
constexpr auto kRequestLimit = 30s;

std::string with_query(std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : pairs) {
    url += sep;
    sep = '&';
    url += http::form_encode(key);
    url += '=';
    url += http::form_encode(value);
  }
  return url;
}

// Reduces what a user typed to the bare handle. " @@ host " becomes "@@ host", then " host", then
// "host"; the second trim is needed for a space after the signs. Input of nothing but @ signs
// gives an empty string, which the caller must check.
std::string clean_handle(std::string_view text) {
  std::string_view cleaned = text::trim(text);
  while (!cleaned.empty() && cleaned.front() == '@') cleaned.remove_prefix(1);
  return std::string(text::trim(cleaned));
}

std::string status_text(unsigned status) {
  return std::to_string(status) + " " + std::string(http::reason_phrase(status));
}

// Sends one request with the caller's clock. The operation is built before
// the co_await so that no temporary lives in the awaiting expression.
asio::awaitable<Result<http::Response>> send(const http::Client& client, http::Request& request, const Clock& clock) {
  // The request is moved from here, so a caller has to fill a new one before sending again.
  auto op = client.send(std::move(request), clock);
  auto response = co_await std::move(op);
  co_return response;
}

// --- Anchor profile ----------------------------------------------------------

Json profile_answer(std::string userId, std::string uniqueId, std::string nickname, std::string avatarUrl) {
  return Json{{"data",
               {{"avatarUrl", std::move(avatarUrl)},
                {"nickname", std::move(nickname)},
                {"uniqueId", std::move(uniqueId)},
                {"userId", std::move(userId)}}},
              {"success", true}};
}

// Builds the answer from a user object, whichever source it came from. A user without an avatar
// counts as not found, which sends the caller on to its next source.
std::optional<Json> profile_from_user(const Json& user, const std::string& tiktok_id) {
  std::string avatar = collector::pick_avatar_url(user);
  if (avatar.empty()) return std::nullopt;
  std::string userId = collector::find_first_json_key(user, {"id", "userId"});
  std::string uniqueId = collector::find_first_json_key(user, {"uniqueId", "unique_id"});
  // These two fallbacks depend on their order: a missing unique id becomes the handle that was
  // asked for, and a missing nickname then takes that unique id. The nickname can therefore end up
  // as the handle.
  if (uniqueId.empty()) uniqueId = tiktok_id;
  std::string nickname = collector::find_first_json_key(user, {"nickname", "displayName", "name"});
  if (nickname.empty()) nickname = uniqueId;
  return profile_answer(std::move(userId), std::move(uniqueId), std::move(nickname), std::move(avatar));
}

// Loads the public profile page and reads the user from the JSON embedded in it. Every failure,
// from a bad proxy to a page without user data, gives an empty result and no reason.
asio::awaitable<std::optional<Json>> profile_from_page(const std::string& tiktok_id, const TiktokLiveRequest& req,
                                                       const TiktokLiveSettings& settings) {
  const auto& ctx = settings.collector;
  // The handle is encoded as one path segment, so a slash or question mark in it cannot change
  // which page is asked for.
  std::string url = "https://" + ctx.tiktok_web_host + "/@" + http::encode_path_segment(tiktok_id);
  if (!boost::urls::parse_absolute_uri(url)) co_return std::nullopt;
  auto client = collector::build_collector_proxy_client(req.api_proxy_url, ctx);
  if (!client.ok()) co_return std::nullopt;
  http::Request request;
  request.url = std::move(url);
  request.headers = {
      {"Cache-Control", "no-cache"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"User-Agent", std::string(kUserAgent)},
      {"Accept-Language", "en-US,en;q=0.9"},
  };
  request.timeout = kRequestLimit;
  auto response = co_await send(*client, request, *ctx.clock);
  if (!response.ok() || response->status < 200 || response->status > 299) co_return std::nullopt;
  // The declared content type is passed on to the decoding of the body; without the header an
  // empty string takes its place.
  const std::string* content_type = response->header("Content-Type");
  const std::string text = http::decode_body_text(response->body, content_type ? *content_type : std::string());
  auto root = collector::extract_rehydration_json(text);
  if (!root) co_return std::nullopt;
  // The result is a pointer, so root has to stay alive until the answer has been built from it.
  const Json* user = collector::parse_user_detail_page(*root);
  if (!user) co_return std::nullopt;
  co_return profile_from_user(*user, tiktok_id);
}

// Uses the user object in the room info. This can still find a profile when the page gave none,
// and it goes through the same avatar rule.
asio::awaitable<std::optional<Json>> profile_from_room(const std::string& tiktok_id, const TiktokLiveRequest& req,
                                                       const TiktokLiveSettings& settings) {
  auto op = collector::fetch_tiktok_room_info(tiktok_id, req.api_proxy_url, settings.collector);
  auto data = co_await std::move(op);
  if (!data || !data->is_object()) co_return std::nullopt;
  auto user = data->find("user");
  if (user == data->end()) co_return std::nullopt;
  co_return profile_from_user(*user, tiktok_id);
}

// Asks the product's server for the profile. A blank token skips the transport check, since there
// is nothing secret to carry, while a real token needs https or a loopback address. An empty
// server address fails that check too, so with a token present nothing is sent.
asio::awaitable<std::optional<Json>> profile_from_server(const TiktokLiveRequest& req, const std::string& platform,
                                                         const TiktokLiveSettings& settings,
                                                         const std::string& device_id) {
  // The token goes only where it cannot be read on the way.
  if (!text::trim(req.authorization).empty() && !token_transport_allowed(req.server_base_url)) co_return std::nullopt;
  // The target goes out as it was typed apart from outer spaces, so a TikTok name still has its
  // leading @ signs here, unlike in the page and room lookups.
  auto op = collector::fetch_server_user_profile(req.target, req.authorization, req.server_base_url, platform,
                                                 device_id, req.api_proxy_url, settings.collector);
  auto profile = co_await std::move(op);
  if (!profile) co_return std::nullopt;
  co_return profile_answer(std::move(profile->user_id), std::move(profile->unique_id), std::move(profile->nickname),
                           std::move(profile->avatar_url));
}

// --- Gift catalogue ----------------------------------------------------------

struct RoomCandidate {
  // Empty asks for the platform's default gift table, and the request then leaves the room out.
  std::string room_id;
  // Ends up as the degraded flag of the answer and as a mark in the error notes.
  bool fallback = false;
};

// Asks the platform's own gift list without the product's server or its token. A list that arrives
// but holds no gift to show is still a success, so the caller tries nothing further.
asio::awaitable<Result<std::vector<Json>>> direct_gift_list(const RoomCandidate& candidate,
                                                            const TiktokLiveRequest& req,
                                                            const TiktokLiveSettings& settings) {
  const auto& ctx = settings.collector;
  const bool douyin = req.douyin();
  // Names the website for the Referer and Origin headers. On Douyin it is also the host of the
  // request, while TikTok serves the list from a separate webcast host.
  const std::string web_origin = "https://" + (douyin ? ctx.douyin_live_web_host : ctx.tiktok_web_host);
  std::string url = "https://" + (douyin ? ctx.douyin_live_web_host : settings.tiktok_webcast_host) +
                    "/webcast/gift/list/";
  if (!text::trim(candidate.room_id).empty()) url = with_query(std::move(url), {{"room_id", candidate.room_id}});
  if (douyin) {
    url = with_query(std::move(url), {{"aid", "6383"}, {"app_name", "douyin_web"}});
  } else {
    // The browser version repeats the User-Agent constant, so the query and the header describe
    // the same browser.
    url = with_query(std::move(url), {{"aid", "1988"},
                                      {"app_language", "en-US"},
                                      {"app_name", "tiktok_web"},
                                      {"browser_language", "en"},
                                      {"browser_name", "Mozilla"},
                                      {"browser_online", "true"},
                                      {"browser_platform", "Win32"},
                                      {"browser_version", kUserAgent},
                                      {"channel", "tiktok_web"},
                                      {"cookie_enabled", "true"},
                                      {"device_platform", "web_pc"},
                                      {"focus_state", "true"},
                                      {"from_page", ""},
                                      {"history_len", "4"},
                                      {"is_fullscreen", "false"},
                                      {"is_page_visible", "true"},
                                      {"os", "windows"},
                                      {"screen_height", "1152"},
                                      {"screen_width", "2048"},
                                      {"webcast_language", "en-US"}});
  }
  auto client = collector::build_collector_proxy_client(req.api_proxy_url, ctx);
  // Only the outermost message goes into a note.
  if (!client.ok()) co_return fail(client.error().substr(0, client.error().find(": ")));
  http::Request request;
  request.url = std::move(url);
  request.headers = {
      {"Cache-Control", "no-cache"},
      {"Accept", "*/*"},
      {"User-Agent", std::string(kUserAgent)},
      {"Referer", web_origin + "/"},
      {"Origin", web_origin},
      {"Accept-Language", douyin ? "zh-CN,zh;q=0.9" : "en-US,en;q=0.9"},
  };
  request.timeout = kRequestLimit;
  auto response = co_await send(*client, request, *ctx.clock);
  if (!response.ok()) co_return fail("请求 webcast/gift/list 失败");
  if (response->status < 200 || response->status > 299) co_return fail("gift API 返回非 2xx: " + status_text(response->status));
  // Parsing runs without exceptions; bad JSON comes back as a discarded value and is turned into
  // an error text below.
  const Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) co_return fail("解析 gift/list 响应失败");
  // Points into body, and stays null unless the answer is an object whose data is an object whose
  // gifts is an array. One check then covers every wrong shape.
  const Json* gifts = nullptr;
  if (body.is_object())
    if (auto data = body.find("data"); data != body.end() && data->is_object())
      if (auto list = data->find("gifts"); list != data->end() && list->is_array()) gifts = &*list;
  if (!gifts) co_return fail("gift API 返回缺少 data.gifts");
  co_return collect_available_gifts(*gifts, douyin);
}

// Asks the product's server for the same list. The caller comes here only when both a server
// address and a token are present, so the transport check below is made without looking at the
// token first.
asio::awaitable<Result<std::vector<Json>>> server_gift_list(const RoomCandidate& candidate,
                                                            const TiktokLiveRequest& req,
                                                            const TiktokLiveSettings& settings,
                                                            const std::string& device_id) {
  std::string url = req.server_base_url + "/api/live-client/giftList";
  // The base address is free text from the payload, so the joined URL must parse as absolute
  // before anything is built from it.
  if (auto parsed = boost::urls::parse_absolute_uri(url); !parsed) co_return fail(parsed.error().message());
  if (!token_transport_allowed(url))
    co_return fail("refusing to send the access token over an insecure connection: " + http::redact_url(url));
  const std::string_view room = text::trim(candidate.room_id);
  // The platform is sent in the caller's own spelling, for example DouYin, whereas the profile
  // lookup sends a fixed lower-case name.
  url = room.empty() ? with_query(std::move(url), {{"platform", req.platform}})
                     : with_query(std::move(url), {{"roomId", room}, {"platform", req.platform}});
  auto built = collector::build_product_request(req.api_proxy_url, "GET", std::move(url), req.authorization,
                                                device_id, settings.collector);
  // Cuts the message at the first colon followed by a space, so "a: b: c" becomes "a". If there is
  // none, find returns npos and substr keeps the whole text.
  if (!built.ok()) co_return fail(built.error().substr(0, built.error().find(": ")));
  built->request.timeout = kRequestLimit;
  auto response = co_await send(built->client, built->request, *settings.collector.clock);
  if (!response.ok()) co_return fail("请求服务端礼物目录失败");
  // The body is read before the status: an answer that is not JSON fails
  // the same whatever its status.
  const Json body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) co_return fail("解析服务端礼物目录响应失败");
  // An answer is refused for a status outside 200 to 299 or for a success field that is the
  // boolean false. A missing success field, or one of another type, does not count against it.
  bool refused = response->status < 200 || response->status > 299;
  if (body.is_object())
    if (auto success = body.find("success"); success != body.end() && success->is_boolean() && !success->get<bool>())
      refused = true;
  if (refused) co_return fail("服务端礼物目录 HTTP " + status_text(response->status) + ": " + body.dump());
  // The server puts the array directly in data, one level higher than the platform's own answer
  // with data.gifts.
  const Json* data = nullptr;
  if (body.is_object())
    if (auto it = body.find("data"); it != body.end() && it->is_array()) data = &*it;
  if (!data) co_return fail("服务端礼物目录响应缺少 data 数组");
  co_return collect_available_gifts(*data, req.douyin());
}

Json gifts_answer(std::vector<Json> entries, bool degraded) {
  return Json{{"data", Json(std::move(entries))}, {"degraded", degraded}, {"success", true}};
}

}  // namespace

// Compares without regard to case, because the platform keeps the spelling of the payload. Any
// other name, such as douyinx, is handled along the TikTok path.
bool TiktokLiveRequest::douyin() const { return text::ascii_iequals(platform, "douyin"); }

// Accepts a bare string, which is the target alone, or an object with named fields; anything else
// gives a request with its defaults. Nothing is reported as an error here, so callers have to test
// for an empty target themselves.
TiktokLiveRequest read_tiktok_live_request(const Json& payload, std::string_view target_key) {
  TiktokLiveRequest req;
  if (payload.is_string()) {
    req.target = std::string(text::trim(payload.get_ref<const std::string&>()));
    return req;
  }
  if (!payload.is_object()) return req;
  req.target = json::trimmed_text(json::member(payload, target_key)).value_or("");
  // A blank platform must not overwrite the default that the request object starts with.
  if (auto platform = json::trimmed_text(json::member(payload, "platform")); platform && !platform->empty()) req.platform = *platform;
  bool use_proxy = false;
  if (auto it = payload.find("useProxy"); it != payload.end() && it->is_boolean()) use_proxy = it->get<bool>();
  // Both conditions must hold: the switch is the boolean true and the address is not blank.
  // Otherwise the optional stays empty, and an address given with the switch off is ignored.
  if (auto proxy = json::trimmed_text(json::member(payload, "apiProxyUrl")); use_proxy && proxy && !proxy->empty())
    req.api_proxy_url = std::move(*proxy);
  req.server_base_url = json::trimmed_text(json::member(payload, "serverBaseUrl")).value_or("");
  req.authorization = json::trimmed_text(json::member(payload, "authorization")).value_or("");
  return req;
}

// Decides whether an access token may go to this URL. Any https host passes, and http only if it
// stays on this machine. Text that does not parse as an absolute URL is refused, and no name is
// looked up.
bool token_transport_allowed(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  if (parsed->scheme_id() == boost::urls::scheme::https) return true;
  if (parsed->scheme_id() != boost::urls::scheme::http) return false;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4: return parsed->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: return parsed->host_ipv6_address().is_loopback();
    // The whole host has to match, so a longer name that merely starts with localhost is refused.
    case boost::urls::host_type::name: return text::ascii_iequals(parsed->encoded_host(), "localhost");
    default: return false;
  }
}

// Both gift sources end here, so their entries have the same shape and keep the order of the
// input. A value that is not an array gives an empty list.
std::vector<Json> collect_available_gifts(const Json& items, bool douyin) {
  std::vector<Json> out;
  if (!items.is_array()) return out;
  out.reserve(items.size());
  for (const Json& item : items)
    if (collector::is_gift_displayed_on_panel(douyin, item)) out.push_back(collector::map_gift_list_entry(item));
  return out;
}

// For TikTok the page, the room and the server are asked in that order, and the first profile
// found is the answer. Only a missing target and the final failure produce an error message; what
// went wrong at each source is not passed on.
asio::awaitable<Json> tiktok_user_resolve_profile(const Json& payload, const TiktokLiveSettings& settings,
                                                 const std::string& device_id) {
  const TiktokLiveRequest req = read_tiktok_live_request(payload, "hostName");
  if (req.target.empty()) co_return failure_answer(kMissingHostName);

  // Douyin has a single source, the server, so without a usable address there is nothing else to
  // try.
  if (req.douyin()) {
    // Named instead of written in the call, because the awaited helper takes it by reference.
    const std::string platform = "douyin";
    auto found = co_await profile_from_server(req, platform, settings, device_id);
    if (found) co_return std::move(*found);
    co_return failure_answer(kDouyinProfileNotFound);
  }

  // A target such as "@@" is not empty but cleans to nothing. The page and room lookups are then
  // skipped, and only the server is asked.
  const std::string tiktok_id = clean_handle(req.target);
  if (!tiktok_id.empty()) {
    if (auto found = co_await profile_from_page(tiktok_id, req, settings)) co_return std::move(*found);
    if (auto found = co_await profile_from_room(tiktok_id, req, settings)) co_return std::move(*found);
  }
  const std::string platform = "tiktok";
  if (auto found = co_await profile_from_server(req, platform, settings, device_id)) co_return std::move(*found);
  co_return failure_answer(kTiktokProfileNotFound);
}

// Tries the room first and then the default table, and for each of them the platform before the
// server. All four attempts failing gives an answer that lists every reason.
asio::awaitable<Json> tiktok_live_get_available_gifts(const Json& payload, const TiktokLiveSettings& settings,
                                                     const std::string& device_id) {
  const TiktokLiveRequest req = read_tiktok_live_request(payload, "roomId");
  // Both values are needed; with only one of them the server is left out and the platform is the
  // only source.
  const bool server_fallback = !req.server_base_url.empty() && !req.authorization.empty();
  std::vector<RoomCandidate> candidates;
  if (!req.target.empty()) candidates.push_back({req.target, false});
  // The default table is the last candidate, and the only one when no room was given. The list is
  // therefore never empty, and an answer without a room id is marked degraded.
  candidates.push_back({"", true});

  std::string notes;
  // Joins the reasons with semicolons, each led by its source: 直连 for the direct request, 服务端兜底
  // for the server, with (默认表) added for the default table. Two failures without a server read as
  // "直连: a;直连(默认表): b".
  auto note = [&notes](std::string_view source, const RoomCandidate& candidate, const std::string& error) {
    if (!notes.empty()) notes += ';';
    notes += source;
    if (candidate.fallback) notes += "(默认表)";
    notes += ": ";
    notes += error;
  };
  for (const RoomCandidate& candidate : candidates) {
    auto direct = co_await direct_gift_list(candidate, req, settings);
    if (direct.ok()) co_return gifts_answer(std::move(*direct), candidate.fallback);
    note("直连", candidate, direct.error());
    if (!server_fallback) continue;
    auto server = co_await server_gift_list(candidate, req, settings, device_id);
    if (server.ok()) co_return gifts_answer(std::move(*server), candidate.fallback);
    note("服务端兜底", candidate, server.error());
  }
  // At least one direct attempt has failed by now, so the message is never empty.
  co_return failure_answer(notes);
}

namespace {

// Settings registered as a service replace the defaults entirely, including their clock. Otherwise
// the app's clock is filled in, since every request sent here reads the time through that pointer.
TiktokLiveSettings settings_for(const CommandContext& ctx) {
  if (auto registered = ctx.app->services().get<TiktokLiveSettings>()) return *registered;
  TiktokLiveSettings settings;
  settings.collector.clock = &ctx.app->clock();
  return settings;
}

using Lookup = asio::awaitable<Json> (*)(const Json&, const TiktokLiveSettings&, const std::string&);

// Both commands: a missing payload reads as null.
template <Lookup lookup>
asio::awaitable<CommandAnswer> lookup_command(CommandContext ctx, Args args) {
  // Settings, payload and device id are kept as locals of this coroutine, because the lookup holds
  // references to them for as long as it is suspended.
  const TiktokLiveSettings settings = settings_for(ctx);
  const Json* given = args.optional_json("payload");
  const Json payload = given ? *given : Json();
  const std::string device_id = current_device_id();
  Json answer = co_await lookup(payload, settings, device_id);
  co_return answer;
}

}  // namespace

// Both commands take one optional JSON argument and differ only in the lookup given to the
// template. A call without a payload therefore reaches the lookup as null and is answered there.
void add_tiktok_live_commands(CommandTable& table) {
  const std::vector<ArgSpec> payload{{"payload", ArgKind::json_optional}};
  table.add({"tiktok_user_resolve_profile", RunMode::task, payload, {}, lookup_command<tiktok_user_resolve_profile>});
  table.add(
      {"tiktok_live_get_available_gifts", RunMode::task, payload, {}, lookup_command<tiktok_live_get_available_gifts>});
}

// Gives settings that send the TikTok requests to a development host, or nothing when the
// environment names none. One host stands in for both the website and the webcast service.
std::optional<TiktokLiveSettings> tiktok_live_development_settings(const collector::EnvLookup& env) {
  const auto host = development_tiktok_web_host(env);
  if (!host) return std::nullopt;
  TiktokLiveSettings settings;
  settings.collector.tiktok_web_host = *host;
  settings.tiktok_webcast_host = *host;
  // The extra certificate is read only after a host was found and when the variable is not empty,
  // so on its own the variable has no effect.
  if (const auto file = env("ZELTO_DEV_CA_FILE"); file && !file->empty())
    settings.collector.extra_ca_pem = read_pem_certificate(*file);
  return settings;
}


}  // namespace zelto::app
