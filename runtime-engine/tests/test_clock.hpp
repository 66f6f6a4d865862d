#pragma once
// The one start time of the engine tests' clocks.

#include "core/testing/test_clock.hpp"

namespace zelto::engine {

inline constexpr std::int64_t kT0 = kTestT0;

}  // namespace zelto::engine
