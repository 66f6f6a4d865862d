#pragma once
// Process-wide set-up of the logging facility and the crash hook.

#include <optional>
#include <source_location>
#include <string_view>

#include "core/log/log.hpp"
#include "core/log/log_files.hpp"

namespace zelto::log {

/// Sets logging up once per process: a writer thread appending every line to
/// "main.log" in the folder `resolver` gives (resolved again per line), the
/// filter from ZELTO_LOG, the process-wide default logger and the crash hook.
/// A default already installed stays in charge and the new one is discarded
/// silently. If the writer thread cannot start, the process ends with code 101.
LogWriterGuard init_logging(LogFolderResolver resolver = &default_log_folder);

/// Makes the terminate handler record the uncaught exception (its what() text,
/// or "<non-string payload>") as a panic through the default logger, wait up to
/// 1 s for the line to be written, then call the handler installed before.
/// Installs once per process; later calls do nothing.
void install_crash_handler() noexcept;

/// Records a panic through the default logger (see the Logger& overload), then
/// reports it on stderr as "thread '<name>' panicked at <location>:\n<payload>\n".
void log_panic(std::optional<std::string_view> payload, std::string_view location) noexcept;

/// "file:line:column" of `where`.
std::string location_text(const std::source_location& where = std::source_location::current());

}  // namespace zelto::log
