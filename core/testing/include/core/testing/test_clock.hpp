#pragma once
// The start time of the tests' manual clocks.

#include <cstdint>

namespace zelto {

/// Unix milliseconds (2023-11-14), a literal every test can reason about.
inline constexpr std::int64_t kTestT0 = 1'700'000'000'000;

}  // namespace zelto
