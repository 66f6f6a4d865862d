#include "core/log/log.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "log/utf8.hpp"

namespace zelto::log {
namespace detail {

// Entries are complete lines; an empty optional is the shutdown marker.
//
// Waking the writer costs the emitting thread a system call, so the writer
// lingers for a millisecond after each batch before it asks to be woken again:
// under a steady stream of lines no emitter pays for a wake-up. The writer
// takes up to kBatch lines per lock, so at most capacity + kBatch lines are
// held at once.
class LineQueue {
 public:
  using Batch = std::vector<std::optional<std::string>>;
  static constexpr std::size_t kBatch = 256;
  static constexpr std::size_t kWakeLingerAt = 4096;  // wake a lingering writer early at this fill

  explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

  bool try_push(std::string&& line) noexcept {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || items_.size() >= capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      try {
        items_.emplace_back(std::move(line));
      } catch (...) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      ++pushed_;
      if (writer_waiting_ || (writer_lingering_ && items_.size() >= kWakeLingerAt)) {
        wake = true;
        writer_lingering_ = false;
      }
    }
    if (wake) not_empty_.notify_one();
    return true;
  }

  // Waits at most `limit` for room, then queues the marker and refuses every
  // later line.
  bool push_marker(std::chrono::milliseconds limit) {
    {
      std::unique_lock lock(mutex_);
      ++room_waiters_;
      const bool room = room_.wait_for(lock, limit, [&] { return items_.size() < capacity_; });
      --room_waiters_;
      if (!room) return false;
      items_.emplace_back(std::nullopt);
      closed_ = true;
    }
    not_empty_.notify_one();
    return true;
  }

  bool wait_confirmed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ++done_waiters_;
    const bool ok = done_.wait_for(lock, limit, [&] { return confirmed_; });
    --done_waiters_;
    return ok;
  }

  bool wait_written(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = pushed_;
    ++done_waiters_;
    const bool ok = done_.wait_for(lock, limit, [&] { return written_ >= target || confirmed_; });
    --done_waiters_;
    return ok;
  }

  // Consumer side: the lines of the previous batch count as written when the
  // writer comes back for the next one. Blocks until at least one entry waits.
  void take(Batch& batch) {
    std::unique_lock lock(mutex_);
    const bool was_busy = in_hand_ > 0;
    if (was_busy) {
      written_ += in_hand_;
      in_hand_ = 0;
      if (done_waiters_ > 0) done_.notify_all();
    }
    batch.clear();
    if (items_.empty() && was_busy) {
      writer_lingering_ = true;
      not_empty_.wait_for(lock, std::chrono::milliseconds(1), [&] { return !items_.empty(); });
      writer_lingering_ = false;
    }
    if (items_.empty()) {
      writer_waiting_ = true;
      not_empty_.wait(lock, [&] { return !items_.empty(); });
      writer_waiting_ = false;
    }
    while (!items_.empty() && batch.size() < kBatch) {
      batch.push_back(std::move(items_.front()));
      items_.pop_front();
      if (!batch.back()) break;  // nothing after the marker is written
      ++in_hand_;
    }
    if (room_waiters_ > 0) room_.notify_all();
  }

  // Called by the writer when it reaches the marker: every earlier line is written.
  void confirm_shutdown() {
    {
      std::lock_guard lock(mutex_);
      written_ += in_hand_;
      in_hand_ = 0;
      confirmed_ = true;
    }
    done_.notify_all();
  }

  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_empty_, room_, done_;
  std::deque<std::optional<std::string>> items_;
  bool closed_ = false;
  bool confirmed_ = false;
  bool writer_waiting_ = false;
  bool writer_lingering_ = false;
  std::uint64_t in_hand_ = 0;
  int room_waiters_ = 0;
  int done_waiters_ = 0;
  std::uint64_t pushed_ = 0;
  std::uint64_t written_ = 0;
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace detail

namespace {

void writer_loop(const std::shared_ptr<detail::LineQueue>& queue, const LineSink& sink) {
  detail::LineQueue::Batch batch;
  batch.reserve(detail::LineQueue::kBatch);
  for (;;) {
    queue->take(batch);
    for (const auto& line : batch) {
      if (!line) {
        queue->confirm_shutdown();
        return;
      }
      if (!detail::valid_utf8(*line)) continue;
      try {
        sink(*line);
      } catch (...) {
        // A failing sink loses this line only.
      }
    }
  }
}

// Howard Hinnant's days-to-civil conversion.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void put2(char* p, unsigned v) noexcept {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// The stamp is written by hand: it is the largest share of an event's cost
// through fmt's general path. The date and time of day are kept per thread for
// the current second.
void append_timestamp(fmt::memory_buffer& out, std::int64_t unix_us) {
  std::int64_t secs = unix_us / 1000000;
  std::int64_t micros = unix_us % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  thread_local std::int64_t cached_secs = INT64_MIN;
  thread_local char cached[20];  // "2026-03-14T09:26:53."
  if (secs != cached_secs) {
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    if (rem < 0) {
      rem += 86400;
      --days;
    }
    std::int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    const auto y = static_cast<unsigned>(std::clamp<std::int64_t>(year, 0, 9999));
    put2(cached, y / 100);
    put2(cached + 2, y % 100);
    cached[4] = '-';
    put2(cached + 5, month);
    cached[7] = '-';
    put2(cached + 8, day);
    cached[10] = 'T';
    put2(cached + 11, static_cast<unsigned>(rem / 3600));
    cached[13] = ':';
    put2(cached + 14, static_cast<unsigned>(rem / 60 % 60));
    cached[16] = ':';
    put2(cached + 17, static_cast<unsigned>(rem % 60));
    cached[19] = '.';
    cached_secs = secs;
  }
  char frac[7];
  auto us = static_cast<unsigned>(micros);
  for (int i = 5; i >= 0; --i) {
    frac[i] = static_cast<char>('0' + us % 10);
    us /= 10;
  }
  frac[6] = 'Z';
  out.append(cached, cached + 20);
  out.append(frac, frac + 7);
}

std::string_view padded_level(Level level) noexcept {
  switch (level) {
    case Level::error: return " ERROR ";
    case Level::warn: return "  WARN ";
    case Level::info: return "  INFO ";
    case Level::debug: return " DEBUG ";
    case Level::trace: return " TRACE ";
  }
  return " TRACE ";
}

void append_escaped(fmt::memory_buffer& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool special = c == '"' || c == '\\' || c < 0x20 || c == 0x7f;
    if (!special) continue;
    out.append(text.data() + plain, text.data() + i);
    plain = i + 1;
    switch (c) {
      case '"': out.append(std::string_view("\\\"")); break;
      case '\\': out.append(std::string_view("\\\\")); break;
      case '\n': out.append(std::string_view("\\n")); break;
      case '\r': out.append(std::string_view("\\r")); break;
      case '\t': out.append(std::string_view("\\t")); break;
      case '\0': out.append(std::string_view("\\0")); break;
      default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c); break;
    }
  }
  out.append(text.data() + plain, text.data() + text.size());
  out.push_back('"');
}

void append_double(fmt::memory_buffer& out, double v) {
  if (std::isnan(v)) {
    out.append(std::string_view("NaN"));
    return;
  }
  const std::size_t start = out.size();
  fmt::format_to(std::back_inserter(out), "{}", v);
  if (std::isinf(v)) return;
  // Whole values keep a ".0" so they read as floats ("2.0", not "2").
  for (std::size_t i = start; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '.' || c == 'e' || c == 'E') return;
  }
  out.append(std::string_view(".0"));
}

void append_value(fmt::memory_buffer& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::text: append_escaped(out, value.text()); break;
    case Value::Kind::display: out.append(value.text()); break;
    case Value::Kind::signed_int: {
      const fmt::format_int digits(value.as_signed());
      out.append(digits.data(), digits.data() + digits.size());
      break;
    }
    case Value::Kind::unsigned_int: {
      const fmt::format_int digits(value.as_unsigned());
      out.append(digits.data(), digits.data() + digits.size());
      break;
    }
    case Value::Kind::floating: append_double(out, value.as_double()); break;
    case Value::Kind::boolean: out.append(std::string_view(value.as_bool() ? "true" : "false")); break;
  }
}

void append_fields(fmt::memory_buffer& out, std::initializer_list<Field> fields, bool first) {
  for (const Field& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(f.name);
    out.push_back('=');
    append_value(out, f.value);
  }
}

void append_spans(fmt::memory_buffer& out, const Span* span) {
  if (span == nullptr) return;
  append_spans(out, span->parent());
  out.append(span->text());
  out.push_back(':');
}

thread_local const Span* current_span = nullptr;

// The main thread's name at start-up: the name every thread inherits unless
// someone names it.
std::string read_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) buf[0] = '\0';
  return buf;
}
bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }
const std::string initial_thread_name = on_main_thread() ? read_thread_name() : std::string();

}  // namespace

bool LineWriter::try_write(std::string line) noexcept { return queue_->try_push(std::move(line)); }
std::uint64_t LineWriter::dropped() const noexcept { return queue_->dropped(); }
bool LineWriter::wait_written(std::chrono::milliseconds limit) const {
  try {
    return queue_->wait_written(limit);
  } catch (...) {
    return false;
  }
}

struct LogWriterGuard::State {
  std::thread thread;
  std::shared_ptr<detail::LineQueue> queue;
};

LogWriterGuard::LogWriterGuard(LogWriterGuard&& other) noexcept = default;
LogWriterGuard& LogWriterGuard::operator=(LogWriterGuard&& other) noexcept {
  if (this != &other) {
    shutdown();
    state_ = std::move(other.state_);
  }
  return *this;
}
LogWriterGuard::~LogWriterGuard() { shutdown(); }

void LogWriterGuard::shutdown() noexcept {
  if (!state_) return;
  std::unique_ptr<State> state = std::move(state_);
  try {
    if (!state->queue->push_marker(std::chrono::milliseconds(100))) {
      std::fputs("Failed to send shutdown signal to logging worker. Error: Timeout(..)\n", stdout);
      std::fflush(stdout);
      state->thread.detach();
      return;
    }
    // The thread holds its own reference to the queue, so it may outlive us.
    if (state->queue->wait_confirmed(std::chrono::seconds(1))) {
      state->thread.join();
    } else {
      state->thread.detach();
    }
  } catch (...) {
    if (state->thread.joinable()) state->thread.detach();
  }
}

Result<LogPipeline> start_log_writer(LineSink sink) {
  auto queue = std::make_shared<detail::LineQueue>(LineWriter::kCapacity);
  auto state = std::make_unique<LogWriterGuard::State>();
  state->queue = queue;
  try {
    state->thread = std::thread([queue, sink = std::move(sink)] { writer_loop(queue, sink); });
  } catch (const std::system_error& e) {
    return fail(std::string("failed to spawn log writer thread: ") + e.what());
  }
  LogWriterGuard guard;
  guard.state_ = std::move(state);
  return LogPipeline{LineWriter(std::move(queue)), std::move(guard)};
}

std::int64_t system_micros() noexcept {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Span::Span(std::string_view name, std::initializer_list<Field> fields) : parent_(current_span) {
  try {
    fmt::memory_buffer buf;
    buf.append(name);
    if (fields.size() != 0) {
      buf.push_back('{');
      append_fields(buf, fields, true);
      buf.push_back('}');
    }
    text_.assign(buf.data(), buf.size());
  } catch (...) {
    text_.clear();
  }
  current_span = this;
}

Span::~Span() { current_span = parent_; }

const Span* Span::current() noexcept { return current_span; }

Logger::Logger(Filter filter, LineWriter writer, MicrosClock clock)
    : filter_(std::move(filter)), writer_(std::move(writer)), clock_(clock) {}

void Logger::emit(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields) noexcept {
  thread_local fmt::memory_buffer buf;
  try {
    buf.clear();
    append_timestamp(buf, clock_());
    buf.append(padded_level(level));
    if (current_span != nullptr) {
      append_spans(buf, current_span);
      buf.push_back(' ');
    }
    buf.append(target);
    buf.append(std::string_view(": "));
    buf.append(message);
    append_fields(buf, fields, message.empty());
    buf.push_back('\n');
    writer_.try_write(std::string(buf.data(), buf.size()));
    // One huge line should not pin its memory to this thread for good.
    if (buf.capacity() > 64 * 1024) buf = fmt::memory_buffer();
  } catch (...) {
    // Out of memory while formatting: the line is lost like a full queue's.
  }
}

bool install_default_logger(std::unique_ptr<Logger> logger) noexcept {
  Logger* expected = nullptr;
  if (!detail::default_logger_slot.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    return false;
  }
  logger.release();  // lives for the rest of the process, like any thread may still emit
  return true;
}

void forward_library_record(Logger& logger, std::string_view target, Level level,
                            std::string_view message) noexcept {
  if (logger.enabled(level, target)) logger.emit(level, target, message);
}

void forward_library_record(std::string_view target, Level level, std::string_view message) noexcept {
  if (Logger* logger = default_logger()) forward_library_record(*logger, target, level, message);
}

std::string current_thread_name() {
  std::string name = read_thread_name();
  const bool main = on_main_thread();
  if (name.empty() || name == initial_thread_name) return main ? "main" : "<unnamed>";
  return name;
}

std::string location_text(std::string_view file, std::uint32_t line, std::uint32_t column) {
  return fmt::format("{}:{}:{}", file, line, column);
}

void log_panic(Logger& logger, std::optional<std::string_view> payload, std::string_view location) noexcept {
  if (!logger.enabled(Level::error, "panic")) return;
  try {
    const std::string message =
        fmt::format("panic: {}", payload ? *payload : std::string_view("<non-string payload>"));
    const std::string thread = current_thread_name();
    logger.emit(Level::error, "panic", message, {display("location", location), display("thread", thread)});
  } catch (...) {
  }
}

}  // namespace zelto::log
