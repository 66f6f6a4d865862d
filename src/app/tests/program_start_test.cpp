/*
 * Checks the helpers that run around program start: judging a web runtime query, choosing the
 * notice's language and text, raising the descriptor limit, building the context on another thread
 * and bringing the main window back. The first two work mainly from tables of inputs and expected
 * answers. The descriptor test changes a limit of its own process, so it saves the old values
 * first and restores them last. The window test runs on the fixture's headless shell and reads the
 * calls its window recorded.
 */
#include "app/program_start.hpp"

#include "app_context/generated_context.hpp"
#include "app_context/main_window.hpp"

#include "shell/gtk_shell.hpp"
#include "app_context/tests/test_support.hpp"

#include <algorithm>
#include <limits>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

namespace zelto::app {
namespace {

TEST(WebRuntimeCheck, CountsFailedEmptyAndBlankAnswersAsMissing) {
  struct Row {
    shell::WebRuntimeQuery query;
    bool missing;
  };
  // A failed query counts as missing even with a version beside it, while blanks around a real
  // version do no harm.
  const Row rows[] = {
      {{true, "2.50.6"}, true}, {{false, std::nullopt}, true}, {{false, ""}, true},
      {{false, " \t\n"}, true}, {{false, "2.50.6"}, false},     {{false, " 2.40 "}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(web_runtime_missing(row.query), row.missing) << row.query.version.value_or("-");
  // This asks the machine itself, so the test needs the web runtime installed where it runs.
  EXPECT_FALSE(web_runtime_missing(shell::query_web_runtime()));
}

TEST(WebRuntimeNotice, SpeaksChineseForAnyChineseInterfaceLanguage) {
  using L = NoticeLanguage;
  struct Row {
    std::optional<std::string> language, lc_all, lc_messages, lang;
    L expected;
  };
  // The rows also fix the precedence: zh_HK:en wins over an English lang, and en_GB in lc_all wins
  // over zh_CN in both variables after it. zu_ZA shows that a leading z is not enough.
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt, "zh_CN.UTF-8", L::chinese},
      {std::nullopt, std::nullopt, std::nullopt, "zh_TW.UTF-8", L::chinese},
      {"zh_HK:en", std::nullopt, std::nullopt, "en_US.UTF-8", L::chinese},
      {"", "zh_SG", std::nullopt, "en_US.UTF-8", L::chinese},
      {std::nullopt, "en_GB.UTF-8", "zh_CN", "zh_CN", L::english},
      {std::nullopt, std::nullopt, std::nullopt, "zu_ZA", L::english},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, L::english},
      {std::nullopt, std::nullopt, std::nullopt, "C", L::english},
  };
  for (const auto& row : rows)
    EXPECT_EQ(notice_language_from(row.language, row.lc_all, row.lc_messages, row.lang), row.expected)
        << row.lang.value_or("-");
}

TEST(WebRuntimeNotice, HasThreeParagraphsAndThePageAfterALineBreak) {
  for (auto language : {NoticeLanguage::chinese, NoticeLanguage::english}) {
    auto notice = web_runtime_notice(language);
    auto first = notice.body.find("\n\n");
    // With no break at all, first is npos and first + 2 wraps round to 1, so second is npos too
    // and one assertion covers both.
    auto second = notice.body.find("\n\n", first + 2);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(notice.body.find("\n\n", second + 2), std::string::npos);
    EXPECT_EQ(notice.body.substr(notice.body.rfind('\n')), "\nhttps://webkitgtk.org/");
  }
  EXPECT_EQ(web_runtime_notice(NoticeLanguage::chinese).caption, "缺少 WebKitGTK 组件");
  EXPECT_EQ(web_runtime_notice(NoticeLanguage::english).caption, "WebKitGTK Runtime required");
}

TEST(DescriptorLimit, IsRaisedFromADesktopsSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const std::uint64_t hard =
      before.rlim_max == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(before.rlim_max);
  // A desktop session's soft limit sits below the hard one (1,024 on most).
  rlimit lowered = before;
  // Half the hard limit keeps the soft one below it, so there is something to raise: a hard limit
  // of 1,024 gives 512. The hard limit stays untouched, as an unprivileged process could not raise
  // it again.
  lowered.rlim_cur = before.rlim_max == RLIM_INFINITY ? 1024 : std::min<rlim_t>(1024, before.rlim_max / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(app::raise_descriptor_limit(), hard);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  // At the hard limit already, it stays there.
  EXPECT_EQ(app::raise_descriptor_limit(), hard);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST(LargeStack, BuildsOnAThreadOfItsOwnWithEightMebibytes) {
  std::size_t stack = 0;
  pthread_t builder{};
  auto built = build_on_large_stack([&]() -> Result<GeneratedContext> {
    pthread_attr_t attr;
    // Reads the running thread's actual attributes; a freshly initialised attr would give only the
    // defaults.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    builder = pthread_self();
    return build_generated_context({});
  });
  ASSERT_TRUE(built.ok());
  ASSERT_TRUE(built->ok()) << built->error();
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_FALSE(pthread_equal(builder, pthread_self()));

  // A builder's own failure stays in the inner result: the outer one is still ok, and the message
  // arrives unchanged.
  auto failed = build_on_large_stack([]() -> Result<GeneratedContext> { return fail("no assets"); });
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->error(), "no assets");
}

TEST(SecondStart, BringsTheMainWindowBackInOrder) {
  testing::AppFixture f("start");
  shell::ShellConfig config;
  config.main_window.label = "main";
  config.single_instance = false;
  f.shell.start(std::move(config), {});
  focus_main_window(f.shell);
  // The whole list is compared, so an extra call or another order fails too.
  EXPECT_EQ(f.shell.window("main")->state().calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  ASSERT_TRUE(f.shell.window("main")->destroy().ok());
  f.shell.drain();
  focus_main_window(f.shell);  // no main window: nothing happens
}

}  // namespace
}  // namespace zelto::app
