/*
 * Builds the check-in service and connects it to the app. Dependencies the caller left empty are
 * filled in first, then the actor is started with its state, and the handle is wrapped around the
 * actor's reference. The actor and the handle share one CheckInLastState, so the last state stays
 * readable after the actor has stopped. start_check_in_service adds the registration and the exit
 * flush.
 */
#include "check_in/check_in_service.hpp"
#include "app_context/dev_vendor.hpp"

#include "app_context/app.hpp"
#include "core/http/http_client.hpp"
#include "core/log/log.hpp"
#include "feature_api/feature_call.hpp"
#include "shell/app_handle.hpp"

#include <utility>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

void default_warn(std::string_view message, std::string_view field, const Json& value) {
  const std::string text(message);
  if (value.is_number_integer())
    ZLOG_WARN(kCheckInLogTarget, text, log::kv(field, value.get<std::int64_t>()));
  else if (value.is_string())
    ZLOG_WARN(kCheckInLogTarget, text, log::kv(field, value.get_ref<const std::string&>()));
  else
    ZLOG_WARN(kCheckInLogTarget, text);
}

}  // namespace

CheckInApi make_check_in_api(std::shared_ptr<const http::Client> client, const Clock& clock) {
  // Only the address is kept, so the clock must outlive the returned function; the client is kept
  // alive by the shared pointer.
  const Clock* at = &clock;
  // The captures live in the function object, not in the coroutine, so that object must exist
  // until the call has finished.
  return [client, at](std::string method, std::string route, std::optional<Json> body, std::string token,
                      std::string base_url) -> asio::awaitable<Result<Json>> {
    if (!client) co_return fail("HTTP client unavailable");
    const FeatureCredentials credentials{std::move(token), std::move(base_url)};
    auto op = call_check_in_api(*client, *at, method, route, std::move(body), credentials);
    auto answer = co_await std::move(op);
    co_return answer;
  };
}

CheckInServiceParts make_check_in_service(App& app, CheckInDeps deps) {
  // Set before the API default below, which dereferences the clock.
  if (!deps.clock) deps.clock = &app.clock();
  if (!deps.emit) {
    shell::AppHandle* shell = &app.shell();
    deps.emit = [shell](const Json& payload) { (void)shell->emit(std::string(kCheckInStateEvent), payload); };
  }
  if (!deps.api) {
    auto client = http::Client::build({.extra_ca_pem = dev_vendor_ca_pem()});
    // If the client cannot be built, the service still starts and each vendor call returns an
    // error.
    deps.api = make_check_in_api(client.ok() ? std::make_shared<const http::Client>(std::move(*client)) : nullptr,
                                 *deps.clock);
  }
  if (!deps.warn) deps.warn = default_warn;

  auto last_state = std::make_shared<CheckInLastState>();
  CheckInActorState state;
  std::optional<TickerPolicy> ticker;
  if (deps.start_ticker) ticker = kCheckInTicker;
  // The clock and the ticker choice are read before `deps` is moved into the state.
  const Clock* clock = deps.clock;
  state.deps = std::move(deps);
  state.last_state = last_state;
  auto started = CheckInActor::start(app.runtime().executor(), std::move(state), {clock, ticker, true, "check-in actor"});
  CheckInServiceParts parts;
  parts.service = std::make_shared<CheckInService>(std::move(started.ref), last_state);
  parts.actor = std::move(started.loop);
  parts.ticker = std::move(started.ticker);
  return parts;
}

CheckInServiceParts start_check_in_service(App& app, CheckInDeps deps) {
  CheckInServiceParts parts = make_check_in_service(app, std::move(deps));
  app.services().add<CheckInService>(parts.service, "CheckInService");
  app.services().add<CheckInInput>(parts.service, "CheckInInput");
  app.services().add<LiveCheckInSink>(parts.service, "LiveCheckInSink");
  // The hook holds a weak pointer so that it does not keep the service alive; the locked pointer
  // keeps it alive during the flush.
  std::weak_ptr<CheckInService> weak = parts.service;
  app.shutdown_hooks().flush_check_in = [weak]() -> asio::awaitable<void> {
    if (auto service = weak.lock()) co_await service->flush_for_exit();
  };
  return parts;
}

}  // namespace zelto::app
