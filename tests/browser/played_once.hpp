#pragma once
// A page script played once for a whole suite whose cases each check a part
// of what it saw: `Play` runs before the first case (when Chromium is
// installed), and every case fails early with the reason when the play did
// not run, gave no result or met page problems.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

namespace zelto::testing {

inline constexpr const char* kChromiumBinary = "/usr/bin/chromium";

/// `Played` holds what the script reported: `seen` (its JSON result, with
/// the "problems" it met) and `output` (its console, for the failure text).
template <class Played, Played (*Play)()>
class PlayedOnce : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::filesystem::exists(kChromiumBinary)) run_ = std::make_unique<Played>(Play());
  }
  static void TearDownTestSuite() { run_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kChromiumBinary))
        << kChromiumBinary << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(run_);
    ASSERT_TRUE(run_->seen.is_object()) << run_->output;
    EXPECT_TRUE(run_->seen["problems"].empty()) << run_->seen["problems"].dump();
  }
  static inline std::unique_ptr<Played> run_;
};

}  // namespace zelto::testing
