/*
 * Connects the live room's request for a browser line to a collection session. Start-up sets the
 * slot's frame limits and registers a callable; each call builds a fresh environment from the
 * shared settings and the room API context, then awaits one session. The callable keeps a plain
 * pointer to the application, which must outlive it.
 */
#include "browser_collector/collect_service.hpp"

#include "app_context/app.hpp"
#include "browser_collector/collect_session.hpp"
#include "browser_collector/collect_windows.hpp"
#include "live/live_ws_service.hpp"
#include "shell/app_handle.hpp"

#include <memory>

namespace zelto::app {

namespace browser_collect {

namespace {

boost::asio::awaitable<std::optional<collector::RoomLiveStatus>> room_status_of(
    collector::CollectorContext context, std::optional<std::string> api_proxy_url, std::string handle) {
  auto op = collector::fetch_tiktok_room_status(std::move(handle), std::move(api_proxy_url), context);
  auto found = co_await std::move(op);
  // A failed lookup becomes "no status", which the session keeps apart from offline.
  if (!found) co_return std::nullopt;
  co_return found->second;
}

boost::asio::awaitable<Status> run_browser_line(App* app, std::shared_ptr<const BrowserCollectorSettings> settings,
                                                collector::CollectorContext context, BrowserCollectParams params,
                                                collector::CollectorEventSender events) {
  BrowserCollectEnv env;
  env.app = &app->shell();
  env.clock = &app->clock();
  env.page_origin = settings->page_origin;
  // The room API as the live room reaches it: its hosts, certificates and counters.
  env.frame_limits = context.frame_limits;
  env.counters = context.counters;
  std::optional<std::string> api_proxy;
  if (params.proxy) api_proxy = params.proxy->api_proxy_url;
  // Captures copies, so the callback does not depend on this coroutine's locals.
  env.room_status = [context, api_proxy](std::string handle) {
    return room_status_of(context, api_proxy, std::move(handle));
  };
  auto session = run_browser_collect_session(std::move(env), params.room_key, std::move(events), params.reconnect);
  Status result = co_await std::move(session);
  co_return result;
}

}  // namespace

BrowserCollector start_browser_collector(App& app, std::shared_ptr<const BrowserCollectorSettings> settings,
                                         collector::CollectorContext room_api) {
  // Must come first: the limits below and each later call dereference the settings.
  if (!settings) settings = std::make_shared<BrowserCollectorSettings>();
  active_collect_slot().set_limits(settings->limits);
  App* owner = &app;
  // Set before the lambda copies the context; a later change would not reach it.
  room_api.clock = &app.clock();
  auto line = std::make_shared<BrowserCollector>(
      [owner, settings, room_api](BrowserCollectParams params, collector::CollectorEventSender events) {
        return run_browser_line(owner, settings, room_api, std::move(params), std::move(events));
      });
  app.services().add<BrowserCollector>(line, "BrowserCollector");
  return *line;
}

}  // namespace browser_collect

}  // namespace zelto::app
