#pragma once
// The timed features' request to the vendor service: the API root derived
// from the base URL, the bearer and device-id headers, a 10-second limit on
// the whole exchange and the answer envelope {"success", "data", "error"}.
// The answer's "data" (null when absent) or the error text; never retried.

#include "timed_features/timed_feature_actor.hpp"
#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

/// "运行态凭证未就绪": the feature has no credentials.
inline constexpr std::string_view kTimedFeatureNoCredentials = "运行态凭证未就绪";

/// The base URL without its trailing "/", followed by "/api" unless it ends so already.
std::string timed_feature_api_root(std::string_view server_base_url);

/// An id as one URL path segment: every byte but the unreserved ones
/// percent-encoded, and the dots of "." and "..".
std::string encode_timed_feature_id(std::string_view id);

/// One request; null credentials fail at once with kTimedFeatureNoCredentials.
boost::asio::awaitable<Result<nlohmann::json>> call_timed_feature_server(const http::Client& client,
                                                                        const Clock& clock, std::string method,
                                                                        std::string route,
                                                                        std::optional<nlohmann::json> body,
                                                                        const TimedFeatureCredentials* credentials);

}  // namespace zelto::app
