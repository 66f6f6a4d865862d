/*
 * Connects the log pipeline to the process: init_logging starts the writer, installs the default
 * logger and then hooks std::terminate, so that an uncaught exception is logged before the process
 * dies. on_terminate reports through the default logger, gives the writer a bounded wait, then
 * calls the handler that was there before, or aborts.
 */
#include "core/log/log_setup.hpp"

#include "core/log/console.hpp"
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

namespace zelto::log {
namespace {

std::atomic<std::terminate_handler> previous_terminate{nullptr};

std::optional<std::string> exception_text(std::exception_ptr ep) {
  if (!ep) return std::nullopt;
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    // A null pointer falls through to nullopt, since a std::string cannot be built from it.
    if (s != nullptr) return std::string(s);
  } catch (...) {
  }
  return std::nullopt;
}

[[noreturn]] void on_terminate() noexcept {
  try {
    const std::optional<std::string> payload = exception_text(std::current_exception());
    if (Logger* logger = default_logger()) {
      // Uncaught exceptions carry no throw site.
      log_panic(*logger, payload ? std::optional<std::string_view>(*payload) : std::nullopt, "<unknown>");
      // The process ends right after this: give the writer its chance first.
      logger->writer().wait_written(std::chrono::seconds(1));
    }
  } catch (...) {
  }
  if (std::terminate_handler previous = previous_terminate.load()) previous();
  std::abort();
}

}  // namespace

void install_crash_handler() noexcept {
  static std::once_flag once;
  // Once only: a second run would get on_terminate back as the previous handler, and on_terminate
  // would then call itself without end.
  std::call_once(once, [] { previous_terminate.store(std::set_terminate(&on_terminate)); });
}

LogWriterGuard init_logging(LogFolderResolver resolver) {
  LineSink sink = [resolver = std::move(resolver)](std::string_view line) { append_main_log_line(resolver, line); };
  auto pipeline = start_log_writer(std::move(sink));
  if (!pipeline.ok()) {
    console_line(pipeline.error());
    // _Exit runs no atexit handlers and need not flush streams, so the message is flushed first.
    std::fflush(stderr);
    std::_Exit(101);
  }
  install_default_logger(std::make_unique<Logger>(Filter::from_environment(), pipeline->writer));
  install_crash_handler();
  return std::move(pipeline->guard);
}

void log_panic(std::optional<std::string_view> payload, std::string_view location) noexcept {
  if (Logger* logger = default_logger()) log_panic(*logger, payload, location);
  // Building the text can throw on allocation, and an exception leaving a noexcept function would
  // end the process.
  try {
    const std::string text = "thread '" + current_thread_name() + "' panicked at " + std::string(location) +
                             ":\n" + std::string(payload ? *payload : "<non-string payload>") + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (...) {
  }
}

std::string location_text(const std::source_location& where) {
  return location_text(where.file_name(), where.line(), where.column());
}

}  // namespace zelto::log
