#include "core/log/log_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelto::log {
namespace {

struct FilterCase {
  const char* variable;  // nullptr: variable absent
  Level level;
  const char* target;
  bool expected;
};

TEST(LogFilter, DecidesEveryRowOfTheVariableTable) {
  const FilterCase cases[] = {
      // Absent: INFO, WARN and ERROR everywhere.
      {nullptr, Level::error, "uplink::client", true},
      {nullptr, Level::warn, "uplink::client", true},
      {nullptr, Level::info, "zelto_desk::live_ws_service", true},
      {nullptr, Level::debug, "zelto_desk::live_ws_service", false},
      {nullptr, Level::trace, "panic", false},
      // A global level plus a more specific target prefix.
      {"warn,zelto_desk::live_ws_service=debug", Level::info, "uplink::client", false},
      {"warn,zelto_desk::live_ws_service=debug", Level::warn, "uplink::client", true},
      {"warn,zelto_desk::live_ws_service=debug", Level::debug, "zelto_desk::live_ws_service", true},
      {"warn,zelto_desk::live_ws_service=debug", Level::info, "zelto_desk::live_ws_service_extra", true},
      {"warn,zelto_desk::live_ws_service=debug", Level::trace, "zelto_desk::live_ws_service", false},
      {"warn,zelto_desk::live_ws_service=debug", Level::info, "zelto_desk::runtime_service", false},
      // One unknown level word discards the whole variable.
      {"info,zelto_desk=loud", Level::info, "zelto_desk::x", true},
      {"info,zelto_desk=loud", Level::debug, "zelto_desk::x", false},
      {"debug,=info", Level::debug, "x", false},
      {"debug,a=", Level::debug, "x", false},
      {"debug,a[span]=info", Level::debug, "x", false},
      // Not valid UTF-8: the default.
      {"debug,\xff", Level::info, "x", true},
      {"debug\xc0\xaf", Level::debug, "x", false},
      // Present but empty: nothing at all, not even errors.
      {"", Level::error, "panic", false},
      {",", Level::error, "panic", false},
      // Level words in any case, and numbers.
      {"DEBUG", Level::debug, "x", true},
      {"Debug", Level::trace, "x", false},
      {"2", Level::warn, "x", true},
      {"2", Level::info, "x", false},
      {"5", Level::trace, "x", true},
      {"0", Level::error, "x", false},
      {"off", Level::error, "x", false},
      // A target alone lets every level through for it, and nothing else matches.
      {"uplink", Level::trace, "uplink::client", true},
      {"uplink", Level::error, "widget_server::state", false},
      {"info,uplink=off", Level::error, "uplink::client", false},
      {"info,uplink=off", Level::info, "widget_server::state", true},
      // The longest matching prefix decides; among equals the later one.
      {"zelto_desk=trace,zelto_desk::live=warn", Level::info, "zelto_desk::live_ws_service", false},
      {"zelto_desk=trace,zelto_desk::live=warn", Level::debug, "zelto_desk::pipeline", true},
      {"debug,info", Level::debug, "x", false},
      {"a=error,a=debug", Level::debug, "a", true},
      // Empty pieces and blanks around pieces are skipped.
      {" warn ,, uplink = debug ", Level::info, "x", false},
      {" warn ,, uplink = debug ", Level::debug, "uplink::client", true},
  };
  for (const auto& c : cases) {
    const Filter filter = Filter::from_variable(c.variable);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.expected)
        << "variable=" << (c.variable ? c.variable : "<absent>") << " level=" << level_name(c.level)
        << " target=" << c.target;
  }
}

TEST(LogFilter, NamesTheFirstBadDirective) {
  auto parsed = Filter::parse("info,zelto_desk=loud,x=nope");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "invalid log filter directive `zelto_desk=loud`");
}

TEST(LogFilter, ReportsTheMostVerboseLevelForLibraryForwarding) {
  EXPECT_EQ(Filter().max_level(), 3);
  EXPECT_EQ(Filter::from_variable("warn,uplink=trace").max_level(), 5);
  EXPECT_EQ(Filter::from_variable("").max_level(), 0);
}

}  // namespace
}  // namespace zelto::log
