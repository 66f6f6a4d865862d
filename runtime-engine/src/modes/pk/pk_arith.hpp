#pragma once
// Score sums of the PK mode wrap around on overflow (two's complement), as the
// round records have always counted them; done in unsigned arithmetic so that
// the wrap is defined.

#include <cstdint>

namespace zelto::engine::pk_arith {

inline std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
inline std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace zelto::engine::pk_arith
