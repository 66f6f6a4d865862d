// The collector log's request rules that need no server: the Authorization
// value, which errors are retried, and the connection ids.
#include "collector_log/collector_log_service.hpp"
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zelto::app {
namespace {

// The rows cover trimming, which also takes the ideographic space U+3000, and a prefix in any
// letter case, which is kept as written. The prefix counts only with its space: "Bearerabc" is a
// token and gets one. Blank input gives an empty value, not a bare "Bearer".
TEST(CollectorLogRequest, TheAuthorizationValueCarriesOneBearerPrefix) {
  struct Row {
    const char* token;
    const char* expected;
  };
  for (const Row& row : {Row{" tok-1 ", "Bearer tok-1"}, Row{"bearer abc", "bearer abc"},
                         Row{"BEARER abc", "BEARER abc"}, Row{"Bearerabc", "Bearer Bearerabc"}, Row{" \u3000 ", ""},
                         Row{"", ""}})
    EXPECT_EQ(collector_log_authorization(row.token), row.expected) << row.token;
}

TEST(CollectorLogRequest, TransportErrorsAndServerTroubleAreRetriedButNotRefusals) {
  // Besides the 5xx statuses, 408 and 429 are retried. 599 here and 600 below mark the upper end,
  // and a number with a plus sign still parses.
  for (const char* retried : {"network: timed out after 5s", "HTTP 503 Service Unavailable",
                              "HTTP 500 Internal Server Error", "HTTP 429 Too Many Requests", "HTTP 408 Request Timeout",
                              "HTTP 599 <unknown status code>", "HTTP +502 Bad Gateway"})
    EXPECT_TRUE(is_retryable_collector_log_error(retried)) << retried;
  // A status without a number is final, and so is the local refusal, which a second try could not
  // change.
  for (const char* final_error : {"HTTP 404 Not Found", "HTTP 403 Forbidden", "HTTP 401 Unauthorized",
                                  "HTTP 600 x", "HTTP abc", "refusing to send the access token over an insecure "
                                                            "connection: http://example.org"})
    EXPECT_FALSE(is_retryable_collector_log_error(final_error)) << final_error;
}

TEST(CollectorLogRequest, ConnectionIdsAreFreshVersionFourUuids) {
  // The third group must start with the version digit 4 and the fourth with the variant digit 8,
  // 9, a or b; uppercase fails.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = random_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set folds duplicates, so a single repeated id would leave fewer than 50.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace zelto::app
