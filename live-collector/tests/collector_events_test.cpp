/*
 * Checks the helpers around collector events: close reason texts, the choice of a proxy, the
 * counting of decode failures, duration texts and the running maximum. Most cases are tables of
 * input and expected result, so a new case is one more row. Environment variables come from a map
 * in the row and not from the process, which keeps the results the same on every machine.
 */
#include "live_collector/collector_events.hpp"

#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

#include <map>

namespace zelto::collector {
namespace {

using namespace std::chrono_literals;

// The mapping is not reversible: EndOfStream shares its text with RemoteClose, and ConnectionStale
// with WsStale.
TEST(CollectorCloseReason, ReportsUnderTheSessionTexts) {
  const std::pair<CollectorCloseReason, std::string_view> rows[] = {
      {WsStale{}, "WS_STALE"},
      {RemoteClose{1000, "bye"}, "REMOTE_CLOSE"},
      {WsError{}, "WS_ERROR"},
      {EndOfStream{}, "REMOTE_CLOSE"},
      {SwitchedRoom{"42"}, "SWITCHED_ROOM"},
      {StreamEnded{}, "STREAM_ENDED"},
      {ConnectionStale{}, "WS_STALE"},
  };
  for (const auto& [reason, text] : rows) EXPECT_EQ(close_reason_text(reason), text);
}

TEST(CollectorConnectArgs, WsProxyUrlCountsOnlyWhenNotBlank) {
  CollectorConnectArgs args;
  EXPECT_EQ(args.ws_proxy_url(), std::nullopt);
  args.proxy = ProxySettings{"http://api", std::nullopt};
  EXPECT_EQ(args.ws_proxy_url(), std::nullopt);
  // The ideographic space takes several bytes in UTF-8, so a trim that looks at single ASCII
  // characters would miss it.
  args.proxy->ws_proxy_url = " \t\u3000";
  EXPECT_EQ(args.ws_proxy_url(), std::nullopt) << "blanks, the ideographic space included";
  args.proxy->ws_proxy_url = "  http://127.0.0.1:8080 ";
  EXPECT_EQ(args.ws_proxy_url(), "http://127.0.0.1:8080");
}

TEST(SystemProxyForHost, UsesOnlyAnHttpProxyForNonLoopbackHosts) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string host;
    std::optional<std::string> expected;
  } rows[] = {
      {{{"https_proxy", "http://10.0.0.1:3128"}}, "push.example.com", "http://10.0.0.1:3128"},
      {{{"HTTPS_PROXY", "10.0.0.1:3128"}}, "push.example.com", "http://10.0.0.1:3128"},
      {{{"all_proxy", "http://u:p@10.0.0.1:3128"}}, "push.example.com", "http://u:p@10.0.0.1:3128"},
      {{{"http_proxy", "http://10.0.0.1:3128"}}, "push.example.com", std::nullopt},
      {{{"https_proxy", "https://10.0.0.1:3128"}}, "push.example.com", std::nullopt},
      {{{"https_proxy", "socks5://10.0.0.1:1080"}}, "push.example.com", std::nullopt},
      {{{"https_proxy", "http://10.0.0.1:3128"}}, "LocalHost", std::nullopt},
      {{{"https_proxy", "http://10.0.0.1:3128"}}, "127.0.0.2", std::nullopt},
      {{{"https_proxy", "http://10.0.0.1:3128"}}, "[::1]", std::nullopt},
      {{{"https_proxy", "http://10.0.0.1:3128"}, {"no_proxy", "example.com"}}, "push.example.com", std::nullopt},
      {{{"https_proxy", "http://10.0.0.1:3128"}, {"NO_PROXY", ".other.org, 10.0.0.0/8"}}, "10.2.3.4", std::nullopt},
      {{{"https_proxy", "http://10.0.0.1:3128"}, {"no_proxy", "ample.com"}}, "push.example.com",
       "http://10.0.0.1:3128"},
      {{}, "push.example.com", std::nullopt},
  };
  for (const auto& row : rows) {
    // The lambda captures row by reference and is used only within the same pass of the loop.
    EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(system_proxy_for_host(row.host, 443, env), row.expected) << row.host;
  }
}

TEST(PostDecodeFailure, CountsEveryFailureEvenWhenTheChannelIsFullOrClosed) {
  std::atomic<std::uint64_t> failures{0};
  CollectorCounters counters;
  counters.container_decode_failures = &failures;
  // With a capacity of one, the first event fills the channel, so the second is dropped yet still
  // counted.
  auto [tx, rx] = bounded_channel<CollectorEvent>(1);
  post_decode_failure(tx, "first", counters);
  post_decode_failure(tx, "dropped: the channel is full", counters);
  EXPECT_EQ(failures.load(), 2u);
  auto first = rx.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<DecodeFailure>(*first).text, "first");
  EXPECT_FALSE(rx.try_recv().has_value());
  // The channel is empty by now, so it is the close and not a lack of room that drops the next
  // event.
  rx.close();
  post_decode_failure(tx, "dropped: the session is gone", counters);
  EXPECT_EQ(failures.load(), 3u);
}

// The unit is the largest that leaves at least one whole: 1500us becomes "1.5ms", while 850ms
// stays below a second. Zero is written in nanoseconds.
TEST(DurationText, WritesTheUnitThatFits) {
  const std::pair<Duration, std::string_view> rows[] = {
      {35200ms, "35.2s"}, {850ms, "850ms"}, {120s, "120s"}, {1500us, "1.5ms"}, {12us, "12µs"}, {0ns, "0ns"},
  };
  for (const auto& [d, text] : rows) EXPECT_EQ(duration_text(d), text);
}

// 5 is below the stored 10 and changes nothing; 25 replaces it.
TEST(RaiseMax, KeepsTheLargestValue) {
  std::atomic<std::uint64_t> gap{10};
  raise_max(gap, 5);
  EXPECT_EQ(gap.load(), 10u);
  raise_max(gap, 25);
  EXPECT_EQ(gap.load(), 25u);
}

}  // namespace
}  // namespace zelto::collector
