// `live_ws_resolve_live_user_data`: is a host live, and in which room.
#include "commands/live_ws_commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/runtime_commands.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

namespace zelto::app {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The payload is either a bare string, taken as the host name alone, or an object. Any other JSON
// type gives a default request. Values are copied as they stand; trimming is left to
// resolve_live_user_data.
ResolveLiveUserDataPayload read_resolve_live_user_data_payload(const Json& payload) {
  ResolveLiveUserDataPayload out;
  if (payload.is_string()) {
    out.hostName = payload.get<std::string>();
    return out;
  }
  if (!payload.is_object()) return out;
  // Returns false only for a present, non-null value that is no string. An absent or null key
  // leaves the field unset, so the defaults further on apply to it.
  auto text = [&](const char* key, std::optional<std::string>& field) {
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    field = it->get<std::string>();
    return true;
  };
  // The chain stops at the first key of the wrong type. The half-filled result does no harm,
  // because it is thrown away whole: {"hostName": "a", "platform": 5} loses the host name too.
  bool readable = text("hostName", out.hostName) && text("platform", out.platform) &&
                  text("authorization", out.authorization) && text("serverBaseUrl", out.serverBaseUrl) &&
                  text("apiProxyUrl", out.apiProxyUrl);
  // Only a real JSON boolean is accepted here; the string "true" or the number 1 makes the whole
  // payload unreadable.
  if (auto it = payload.find("useProxy"); it != payload.end() && !it->is_null()) {
    if (it->is_boolean())
      out.useProxy = it->get<bool>();
    else
      readable = false;
  }
  // A payload with a key of the wrong type counts as an empty one.
  if (!readable) return {};
  return out;
}

namespace {

// The live flag is given under two names and the room id both directly and inside roomInfo, so a
// change to either value must reach both places.
Json resolved(const std::string& room_id, bool live) {
  return Json{{"success", true},
              {"data", Json{{"roomId", room_id},
                            {"isLiveOnline", live},
                            {"liveOnline", live},
                            {"roomInfo", Json{{"roomId", room_id}}}}}};
}


bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

}  // namespace

// The payload is taken by value so that the coroutine owns it across its suspensions. Douyin is
// asked once at the given server; every other platform goes through preresolve_room_id, with one
// second try.
boost::asio::awaitable<Json> resolve_live_user_data(LiveWsServicePtr svc, ResolveLiveUserDataPayload payload) {
  std::optional<collector::ProxySettings> proxy;
  // An apiProxyUrl without useProxy set to true is ignored. With it, a blank URL ends the call
  // before the host name is even looked at.
  if (payload.useProxy == true) {
    std::string url = payload.apiProxyUrl ? trimmed(*payload.apiProxyUrl) : std::string();
    if (url.empty()) co_return failure_answer("Missing API proxy URL");
    proxy = collector::ProxySettings{url, std::nullopt};
  }
  std::string platform = payload.platform ? trimmed(*payload.platform) : std::string();
  if (platform.empty()) platform = "tiktok";
  std::string host = strip_handle_prefix(payload.hostName.value_or(""));
  if (host.empty()) co_return failure_answer("Missing hostName");
  std::string authorization = payload.authorization.value_or("");
  std::string base = payload.serverBaseUrl ? trimmed(*payload.serverBaseUrl) : std::string();

  if (is_douyin_platform(platform)) {
    // Only the Douyin branch insists on a base URL; the other one passes an empty base on to
    // preresolve_room_id.
    if (base.empty()) co_return failure_answer("Missing serverBaseUrl");
    std::string device_id = svc->device_id();
    std::optional<std::string> api = proxy ? proxy->api_proxy_url : std::nullopt;
    auto data = co_await collector::fetch_live_user_data(base, host, platform, authorization, device_id, api,
                                                         svc->settings().collector);
    if (data.ok()) co_return resolved(data->first, data->second);
    const std::string& error = data.error();
    // Not live is no failure. A refused or failed request stays a failure even
    // when its echoed body happens to name the keys.
    const bool not_live = contains(error, "未开播") ||
                          ((contains(error, "roomId") || contains(error, "liveOnline")) && !contains(error, "HTTP "));
    // This answers success with an empty room id, so callers have to read the live flag and not
    // success alone. An error naming "roomId" ends here, while "HTTP 500 roomId" is a failure.
    if (not_live) co_return resolved("", false);
    co_return failure_answer(error);
  }

  auto first = co_await preresolve_room_id(svc, host, authorization, base, platform, proxy);
  if (first.ok()) co_return resolved(first->first, first->second);
  // Only this error text earns a second try; any other one is answered at once.
  if (!contains(first.error(), "anchor not live")) co_return failure_answer(first.error());
  ZLOG_WARN(kLiveWsLogTarget, fmt::format("[LiveWs] 预解析未拿到 roomId,{}ms 后重试(host={})", 1500, host));
  co_await svc->clock().sleep_for(1500ms);
  auto second = co_await preresolve_room_id(svc, host, authorization, base, platform, proxy);
  // The second error is final, even if it says "anchor not live" again. Unlike Douyin, such a host
  // is then answered as a failure.
  if (!second.ok()) co_return failure_answer(second.error());
  ZLOG_INFO(kLiveWsLogTarget, fmt::format("[LiveWs] 预解析重试拿到 roomId(host={})", host));
  co_return resolved(second->first, second->second);
}

namespace {

boost::asio::awaitable<CommandAnswer> live_ws_resolve_live_user_data(CommandContext ctx, Args args) {
  auto svc = ctx.app->services().get<LiveWsService>();
  if (!svc) co_return fail(state_not_managed_text("state", ctx.command));
  ResolveLiveUserDataPayload payload = read_resolve_live_user_data_payload(args.json("payload"));
  Json answer = co_await resolve_live_user_data(svc, std::move(payload));
  co_return answer;
}

}  // namespace

// The empty braces before the handler are the slot for a handler that is no coroutine;
// RunMode::task uses the last slot.
void add_live_user_data_command(CommandTable& table) {
  table.add({"live_ws_resolve_live_user_data", RunMode::task, {{"payload", ArgKind::json}}, {},
             live_ws_resolve_live_user_data});
}

}  // namespace zelto::app
