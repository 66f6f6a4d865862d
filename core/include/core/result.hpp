#pragma once
// Result<T>: a value or an error text. Operations that can fail return one;
// exceptions never cross a module boundary.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelto {

/// The error side of a Result: the user- or log-facing text.
struct Failure {
  std::string message;
};

/// Builds the error side of any Result: `return fail("invalid payload");`
inline Failure fail(std::string message) { return Failure{std::move(message)}; }

/// A value of T or an error text.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Failure> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  /// The error with `prefix` in front, as a Failure for any Result type.
  Failure failure(std::string_view prefix = {}) const {
    std::string text(prefix);
    text += error();
    return Failure{std::move(text)};
  }

 private:
  std::variant<T, std::string> state_;
};

/// Success or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.message)) {}

  static Result success() { return Result(); }

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const {
    assert(!ok());
    return *error_;
  }
  Failure failure(std::string_view prefix = {}) const {
    std::string text(prefix);
    text += error();
    return Failure{std::move(text)};
  }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace zelto
