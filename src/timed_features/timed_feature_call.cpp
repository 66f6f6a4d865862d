/*
 * Sends one JSON request and turns its failures, from absent credentials to an unparsable body,
 * into a failed Result. call_timed_feature_server derives URL and headers from the credentials,
 * sends, and then judges the parsed answer by HTTP status first and by its "success" flag second.
 * The two string helpers prepare URL parts; the route is appended to the root unchanged.
 */
#include "timed_features/timed_feature_call.hpp"

#include "device/device_info.hpp"

#include <chrono>

namespace zelto::app {

using Json = nlohmann::json;

std::string timed_feature_api_root(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string root(base);
  // The size test must come first: for a shorter base, size() - 4 wraps around and substr throws.
  // "host/api//" gives "host/api", "host" gives "host/api", and an empty base gives "/api".
  if (base.size() < 4 || base.substr(base.size() - 4) != "/api") root += "/api";
  return root;
}

std::string encode_timed_feature_id(std::string_view id) {
  static const char* hex = "0123456789ABCDEF";
  // "." and ".." alone would be taken as steps through the path.
  const bool dots_only = id == "." || id == "..";
  std::string out;
  // The bytes must be unsigned, since a negative char would index hex out of range. Byte 0xE9
  // becomes "%E9": 0xE9 >> 4 is 14, 0xE9 & 15 is 9.
  for (unsigned char c : id) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            (c == '.' && !dots_only) || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// client and clock are held by reference across the send, so they must outlive the whole exchange;
// credentials is read only before it.
boost::asio::awaitable<Result<Json>> call_timed_feature_server(const http::Client& client, const Clock& clock,
                                                              std::string method, std::string route,
                                                              std::optional<Json> body,
                                                              const TimedFeatureCredentials* credentials) {
  if (!credentials) co_return fail(std::string(kTimedFeatureNoCredentials));
  auto built = build_request_with_device_id(std::move(method), timed_feature_api_root(credentials->server_base_url) +
                                                                   route,
                                            credentials->access_token);
  if (!built.ok()) co_return fail(built.error());
  http::Request request;
  request.method = built->method;
  request.url = built->url;
  for (auto& [name, value] : built->headers) request.headers.push_back({name, value});
  request.timeout = std::chrono::seconds(10);
  if (body) {
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw out of
    // the coroutine.
    request.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  auto sent = co_await client.send(std::move(request), clock);
  if (!sent.ok()) co_return fail(sent.error());
  // Parsed before the status is looked at, so an error status with an HTML body reports the
  // decoding error.
  Json answer = Json::parse(sent->body, nullptr, false);
  if (answer.is_discarded()) co_return fail("error decoding response body: expected JSON");
  auto error_text = [&answer]() -> std::string {
    const Json& error = member_or_null(answer, "error");
    if (error.is_string() || error.is_number()) return read_text(error);
    return {};
  };
  if (sent->status < 200 || sent->status > 299) co_return fail(error_text());
  // A 2xx status is not enough: "success" must be the boolean true, so 1 or "true" counts as
  // failure.
  if (is_true_field(answer, "success")) {
    Json data = member_or_null(answer, "data");
    co_return data;
  }
  co_return fail(error_text());
}

}  // namespace zelto::app
