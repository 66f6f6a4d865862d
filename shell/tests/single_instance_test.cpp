/*
 * Claims one application id in one directory three times in a row. The first claim gets a guard,
 * the second hands its arguments and working directory to the first one's callback, and the third,
 * made after that guard is reset, gets a guard again.
 */
#include "shell/single_instance.hpp"

#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>

namespace zelto::shell {
namespace {

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time from meeting each
  // other's claims.
  fs::path dir = fs::temp_directory_path() / ("single-instance-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::promise<SecondStart> received;
  auto first = claim_single_instance(dir.string(), "com.test.app", SecondStart{{"first"}, "/"},
                                     [&](SecondStart s) { received.set_value(std::move(s)); });
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->guard);
  EXPECT_FALSE(first->handed_over);

  auto second = claim_single_instance(dir.string(), "com.test.app", SecondStart{{"zelto-desk", "--x"}, "/work"},
                                      [](SecondStart) { ADD_FAILURE() << "the second start must not listen"; });
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->guard);
  auto start = received.get_future();
  // The wait is bounded, so a hand-over that never arrives fails the test instead of blocking in
  // get() for good.
  ASSERT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto got = start.get();
  EXPECT_EQ(got.args, (std::vector<std::string>{"zelto-desk", "--x"}));
  EXPECT_EQ(got.cwd, "/work");

  // Once the first instance ends, the next start is the first again.
  first->guard.reset();
  auto third = claim_single_instance(dir.string(), "com.test.app", SecondStart{}, [](SecondStart) {});
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->guard);
  third->guard.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelto::shell
