#include "feature_api/feature_call.hpp"

#include "device/device_info.hpp"

#include <fmt/format.h>

#include <chrono>

namespace zelto::app {

namespace {

using namespace std::chrono_literals;

enum class Variant { check_in, timed_feature };

constexpr auto kCallTimeout = 10s;

std::string error_text(const nlohmann::json& answer, Variant variant) {
  if (!answer.is_object()) return {};
  const auto it = answer.find("error");
  if (it == answer.end()) return {};
  if (it->is_string()) {
    std::string text = it->get<std::string>();
    if (variant == Variant::timed_feature) return text;
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
  }
  if (variant == Variant::timed_feature && it->is_number()) return it->dump();
  return {};
}

boost::asio::awaitable<FeatureResult> call(const http::Client& client, const Clock& clock, Variant variant,
                                           std::string_view method, std::string_view route,
                                           std::optional<nlohmann::json> body, FeatureCredentials credentials) {
  const std::string url = feature_api_root(credentials.server_base_url) + std::string(route);
  auto prepared = build_request_with_device_id(std::string(method), url, credentials.access_token);
  if (!prepared.ok()) co_return prepared.failure();
  http::Request request;
  request.method = std::move(prepared->method);
  request.url = std::move(prepared->url);
  for (auto& [name, value] : prepared->headers) request.headers.push_back({std::move(name), std::move(value)});
  request.timeout = kCallTimeout;
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump();
  }
  auto response = co_await client.send(std::move(request), clock);
  if (!response.ok()) co_return response.failure();
  const unsigned status = response->status;
  if (variant == Variant::check_in && status >= 400 && status <= 599) co_return fail(http_status_error_text(status, url));
  auto answer = nlohmann::json::parse(response->body, nullptr, false);
  if (answer.is_discarded()) {
    co_return fail(fmt::format("error decoding response body: the answer from {} is not JSON", http::redact_url(url)));
  }
  if (variant == Variant::timed_feature && (status < 200 || status > 299)) co_return fail(error_text(answer, variant));
  if (answer.is_object()) {
    const auto success = answer.find("success");
    if (success != answer.end() && success->is_boolean() && success->get<bool>()) {
      const auto data = answer.find("data");
      co_return data == answer.end() ? nlohmann::json() : std::move(*data);
    }
  }
  co_return fail(error_text(answer, variant));
}

}  // namespace

std::string feature_api_root(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string root(base);
  if (!root.ends_with("/api")) root += "/api";
  return root;
}

std::string http_status_error_text(unsigned status, std::string_view url) {
  const char* kind = status >= 500 ? "server" : "client";
  return fmt::format("HTTP status {} error ({} {}) for url ({})", kind, status, http::reason_phrase(status), url);
}

boost::asio::awaitable<FeatureResult> call_check_in_api(const http::Client& client, const Clock& clock,
                                                        std::string_view method, std::string_view route,
                                                        std::optional<nlohmann::json> body,
                                                        const FeatureCredentials& credentials) {
  if (credentials.access_token.empty() || credentials.server_base_url.empty()) co_return fail("签到服务凭证未就绪");
  co_return co_await call(client, clock, Variant::check_in, method, route, std::move(body), credentials);
}

boost::asio::awaitable<FeatureResult> call_timer_feature_api(const http::Client& client, const Clock& clock,
                                                             std::string_view method, std::string_view route,
                                                             std::optional<nlohmann::json> body,
                                                             const FeatureCredentials* entry) {
  if (!entry) co_return fail("运行态凭证未就绪");
  co_return co_await call(client, clock, Variant::timed_feature, method, route, std::move(body), *entry);
}

boost::asio::awaitable<FeatureResult> call_timed_feature_task_api(const http::Client& client, const Clock& clock,
                                                                  std::string_view method, std::string_view route,
                                                                  std::optional<nlohmann::json> body,
                                                                  const FeatureCredentials& credentials) {
  co_return co_await call(client, clock, Variant::timed_feature, method, route, std::move(body), credentials);
}

boost::asio::awaitable<FeatureResult> call_interaction_goal_api(const http::Client& client, const Clock& clock,
                                                                std::string_view method, std::string_view route,
                                                                std::optional<nlohmann::json> body,
                                                                const FeatureCredentials& credentials) {
  if (credentials.access_token.empty() || credentials.server_base_url.empty()) co_return fail("运行态凭证未就绪");
  co_return co_await call(client, clock, Variant::timed_feature, method, route, std::move(body), credentials);
}

}  // namespace zelto::app
