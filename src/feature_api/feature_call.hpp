#pragma once
// The one call the check-in, timed-feature and interaction-goal services make
// to the vendor's feature API: a method and a route below the API root, an
// optional JSON body, the caller's credentials; the answer's "data" or an
// error text. It keeps no state and never retries: back-off and what to do
// with a failure are the callers'.
//
// The three variants differ in how credentials are checked and how a failing
// status and the answer's "error" are read:
//   check-in        both credentials non-empty, else "签到服务凭证未就绪";
//                   a 4xx/5xx status fails with the status text, body unread;
//                   a string "error" is trimmed, anything else is "".
//   timed features  the credentials entry must exist, else "运行态凭证未就绪";
//   (and its task   the body is read for every status; a non-2xx status fails
//   without check)  with "error": a string as is, a number in decimal, else "".
//   goals           both credentials non-empty, else "运行态凭证未就绪";
//                   otherwise as the timed features.

#include "core/clock.hpp"
#include "core/http/http_client.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

struct FeatureCredentials {
  std::string access_token;
  std::string server_base_url;
};

/// The base URL without its trailing '/'s, followed by "/api" unless it
/// already ends with exactly "/api".
std::string feature_api_root(std::string_view server_base_url);

/// The HTTP status text of a failing status: "HTTP status client error
/// (404 Not Found) for url (URL)", "HTTP status server error (...)".
std::string http_status_error_text(unsigned status, std::string_view url);

/// The answer's "data" (null when absent), or the error text.
using FeatureResult = Result<nlohmann::json>;

boost::asio::awaitable<FeatureResult> call_check_in_api(const http::Client& client, const Clock& clock,
                                                        std::string_view method, std::string_view route,
                                                        std::optional<nlohmann::json> body,
                                                        const FeatureCredentials& credentials);

/// `entry`: the feature's credentials, or null when there are none.
boost::asio::awaitable<FeatureResult> call_timer_feature_api(const http::Client& client, const Clock& clock,
                                                             std::string_view method, std::string_view route,
                                                             std::optional<nlohmann::json> body,
                                                             const FeatureCredentials* entry);

/// The timed-feature upload task's call: credentials as handed to the task,
/// not checked here.
boost::asio::awaitable<FeatureResult> call_timed_feature_task_api(const http::Client& client, const Clock& clock,
                                                                  std::string_view method, std::string_view route,
                                                                  std::optional<nlohmann::json> body,
                                                                  const FeatureCredentials& credentials);

boost::asio::awaitable<FeatureResult> call_interaction_goal_api(const http::Client& client, const Clock& clock,
                                                                std::string_view method, std::string_view route,
                                                                std::optional<nlohmann::json> body,
                                                                const FeatureCredentials& credentials);

}  // namespace zelto::app
