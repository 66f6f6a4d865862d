#pragma once
// The structured logging facility: events with a level, a target, a message
// and key=value fields, formatted on the emitting thread and handed through a
// bounded queue to one writer thread.
//
//   ZLOG_INFO("zelto_desk::live_ws_service", "connected", log::kv("roomId", id));
//
// The macros check the filter before they evaluate the message and the fields,
// so a disabled event costs a filter check and nothing else; a message built
// with fmt::format inside the macro is only built when the event is enabled.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/log_filter.hpp"
#include "core/result.hpp"

namespace zelto::log {

/// One field value. Texts are written quoted with escapes, display texts as
/// they are, numbers and booleans bare. Texts are borrowed, not copied.
class Value {
 public:
  enum class Kind : std::uint8_t { text, display, signed_int, unsigned_int, floating, boolean };

  constexpr Value(Kind kind, std::string_view text) noexcept : kind_(kind), text_(text) {}
  constexpr explicit Value(std::int64_t v) noexcept : kind_(Kind::signed_int), i_(v) {}
  constexpr explicit Value(std::uint64_t v) noexcept : kind_(Kind::unsigned_int), u_(v) {}
  constexpr explicit Value(double v) noexcept : kind_(Kind::floating), d_(v) {}
  constexpr explicit Value(bool v) noexcept : kind_(Kind::boolean), b_(v) {}

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr std::string_view text() const noexcept { return text_; }
  constexpr std::int64_t as_signed() const noexcept { return i_; }
  constexpr std::uint64_t as_unsigned() const noexcept { return u_; }
  constexpr double as_double() const noexcept { return d_; }
  constexpr bool as_bool() const noexcept { return b_; }

 private:
  Kind kind_;
  std::string_view text_{};
  union {
    std::int64_t i_ = 0;
    std::uint64_t u_;
    double d_;
    bool b_;
  };
};

/// A named field of an event or a span.
struct Field {
  std::string_view name;
  Value value;
};

/// A text field, written as name="escaped text".
inline Field kv(std::string_view name, std::string_view text) noexcept {
  return {name, Value(Value::Kind::text, text)};
}
inline Field kv(std::string_view name, const char* text) noexcept {
  return kv(name, text == nullptr ? std::string_view() : std::string_view(text));
}
inline Field kv(std::string_view name, const std::string& text) noexcept {
  return kv(name, std::string_view(text));
}
/// A boolean field: true / false.
inline Field kv(std::string_view name, bool v) noexcept { return {name, Value(v)}; }
/// A number field, written as it is.
template <std::integral T>
  requires(!std::same_as<T, bool>)
Field kv(std::string_view name, T v) noexcept {
  if constexpr (std::is_signed_v<T>) {
    return {name, Value(static_cast<std::int64_t>(v))};
  } else {
    return {name, Value(static_cast<std::uint64_t>(v))};
  }
}
template <std::floating_point T>
Field kv(std::string_view name, T v) noexcept {
  return {name, Value(static_cast<double>(v))};
}
/// A field in display form: the text without quotes or escapes.
inline Field display(std::string_view name, std::string_view text) noexcept {
  return {name, Value(Value::Kind::display, text)};
}

/// A named scope on the current thread. Events emitted while it lives carry
/// "name{fields}:" in their lines, outermost span first. Spans belong to one
/// thread: do not keep one alive across a co_await.
class Span {
 public:
  explicit Span(std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  /// The innermost span of the calling thread, or nullptr.
  static const Span* current() noexcept;
  /// "name" or "name{fields}".
  const std::string& text() const noexcept { return text_; }
  const Span* parent() const noexcept { return parent_; }

 private:
  std::string text_;
  const Span* parent_;
};

/// Receives each line (line feed included) on the writer thread.
using LineSink = std::function<void(std::string_view line)>;

namespace detail {
class LineQueue;
}
struct LogPipeline;

/// Starts the writer thread over `sink`. Each line that is valid UTF-8 goes to
/// the sink; other lines are skipped. Fails only when the thread cannot start.
Result<LogPipeline> start_log_writer(LineSink sink);

/// The producer end of the bounded line queue (128,000 lines). Copies share
/// one queue. Writing never waits: without room the line is dropped and counted.
class LineWriter {
 public:
  static constexpr std::size_t kCapacity = 128000;

  /// Offers one complete line; false when it was dropped.
  bool try_write(std::string line) noexcept;
  /// Lines dropped so far (queue full or writer shut down). The application
  /// never reads it; tests and benchmarks do.
  std::uint64_t dropped() const noexcept;
  /// Waits at most `limit` until every line offered before the call is written.
  bool wait_written(std::chrono::milliseconds limit) const;

 private:
  friend Result<LogPipeline> start_log_writer(LineSink sink);
  explicit LineWriter(std::shared_ptr<detail::LineQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::LineQueue> queue_;
};

/// Owns the writer thread. Releasing it (destruction or `shutdown`) queues a
/// shutdown marker (waiting at most 100 ms for room), then waits at most 1 s
/// for the writer to write every line queued before it. Lines offered after
/// the marker are dropped. When the marker finds no room, "Failed to send
/// shutdown signal to logging worker. Error: Timeout(..)" goes to stdout.
class LogWriterGuard {
 public:
  LogWriterGuard() = default;
  LogWriterGuard(LogWriterGuard&& other) noexcept;
  LogWriterGuard& operator=(LogWriterGuard&& other) noexcept;
  ~LogWriterGuard();

  void shutdown() noexcept;

 private:
  friend Result<LogPipeline> start_log_writer(LineSink sink);
  struct State;
  std::unique_ptr<State> state_;
};

/// A running writer: its producer end and its guard.
struct LogPipeline {
  LineWriter writer;
  LogWriterGuard guard;
};

/// Unix time in microseconds; replaceable for tests.
using MicrosClock = std::int64_t (*)() noexcept;
std::int64_t system_micros() noexcept;

/// A filter plus a text output into a line queue. Lines read:
/// "2026-03-14T09:26:53.589793Z  INFO outer{a=1}:inner: target: message k=v\n".
class Logger {
 public:
  Logger(Filter filter, LineWriter writer, MicrosClock clock = &system_micros);

  bool enabled(Level level, std::string_view target) const noexcept { return filter_.enabled(level, target); }
  const Filter& filter() const noexcept { return filter_; }
  const LineWriter& writer() const noexcept { return writer_; }

  /// Formats and queues one event without checking the filter (use the macros).
  void emit(Level level, std::string_view target, std::string_view message,
            std::initializer_list<Field> fields = {}) noexcept;

 private:
  Filter filter_;
  LineWriter writer_;
  MicrosClock clock_;
};

namespace detail {
inline std::atomic<Logger*> default_logger_slot{nullptr};
}

/// The process-wide default, or nullptr before set-up (events are then not recorded).
inline Logger* default_logger() noexcept { return detail::default_logger_slot.load(std::memory_order_acquire); }

/// Installs the process-wide default once. A second install is discarded
/// (false) and the earlier default stays. An installed logger lives until exit.
bool install_default_logger(std::unique_ptr<Logger> logger) noexcept;

/// Forwards a record from a library's own logging hook into the default logger,
/// through the same filter, under the library's target.
void forward_library_record(std::string_view target, Level level, std::string_view message) noexcept;
void forward_library_record(Logger& logger, std::string_view target, Level level,
                            std::string_view message) noexcept;

/// The name of the calling thread: its own name; when it has none, "main" for
/// the process's main thread and "<unnamed>" for any other.
std::string current_thread_name();

/// "file:line:column".
std::string location_text(std::string_view file, std::uint32_t line, std::uint32_t column);

/// Records a panic (a failure that ended a thread's work) through `logger`:
/// level ERROR, target "panic", message "panic: " + payload (or
/// "<non-string payload>" without one), display fields `location` and `thread`.
void log_panic(Logger& logger, std::optional<std::string_view> payload, std::string_view location) noexcept;

}  // namespace zelto::log

/// Emits through `logger` (a Logger*) when the filter lets the event through;
/// the message and the fields are evaluated only then.
#define ZLOG_TO(logger, level, target, message, ...)                                    \
  do {                                                                                  \
    ::zelto::log::Logger* const zlog_logger_ = (logger);                                \
    const ::zelto::log::Level zlog_level_ = (level);                                    \
    const ::std::string_view zlog_target_ = (target);                                   \
    if (zlog_logger_ != nullptr && zlog_logger_->enabled(zlog_level_, zlog_target_)) {  \
      zlog_logger_->emit(zlog_level_, zlog_target_, (message), {__VA_ARGS__});          \
    }                                                                                   \
  } while (false)

#define ZLOG(level, target, message, ...) \
  ZLOG_TO(::zelto::log::default_logger(), level, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_ERROR(target, message, ...) \
  ZLOG(::zelto::log::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_WARN(target, message, ...) \
  ZLOG(::zelto::log::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_INFO(target, message, ...) \
  ZLOG(::zelto::log::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_DEBUG(target, message, ...) \
  ZLOG(::zelto::log::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define ZLOG_TRACE(target, message, ...) \
  ZLOG(::zelto::log::Level::trace, target, message __VA_OPT__(, ) __VA_ARGS__)
