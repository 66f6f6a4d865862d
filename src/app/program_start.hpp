#pragma once
// Program start: the web-runtime check and its notice, the generated
// context, the program's set-up on its shell, and the shell run with the
// application's handlers.

#include "core/result.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelto {
class Runtime;
}
namespace zelto::shell {
struct WebRuntimeQuery;
}

namespace zelto::app {

class App;
class CommandTable;
struct GeneratedContext;

/// Raises the process's soft limit of open descriptors to its hard limit,
/// so that widgets, their page requests and the remote fetches behind them
/// do not run out at a desktop's usual soft limit of 1,024. Returns the
/// soft limit in force afterwards (0 when it cannot be read).
std::uint64_t raise_descriptor_limit();

/// The runtime counts as missing when the query failed, returned no version
/// or a version of white space only.
bool web_runtime_missing(const shell::WebRuntimeQuery& query);

enum class NoticeLanguage { chinese, english };

/// Chinese when the user's interface language (LANGUAGE, else LC_ALL, else
/// LC_MESSAGES, else LANG; the first that is set and not empty) is any
/// Chinese ("zh…"); English otherwise.
NoticeLanguage notice_language_from(std::optional<std::string> language, std::optional<std::string> lc_all,
                                    std::optional<std::string> lc_messages, std::optional<std::string> lang);
NoticeLanguage notice_language();

struct WebRuntimeNotice {
  std::string caption;
  std::string body;
};
/// The notice shown when the web runtime is missing.
WebRuntimeNotice web_runtime_notice(NoticeLanguage language);
/// Where OK in the notice leads.
inline constexpr const char* kWebRuntimeDownloadLink = "https://packages.debian.org/stable/libwebkit2gtk-4.1-0";

/// The shell handlers of the application: set-up, window events, run
/// events, the own commands (behind the access check) and a second start.
shell::ShellHandlers app_handlers(const std::shared_ptr<App>& app, std::shared_ptr<const CommandTable> table,
                                  std::shared_ptr<const shell::AccessPolicy> access);

/// What the program has set up on its shell before the loop runs.
struct ProgramSetUp {
  std::shared_ptr<App> app;
  std::shared_ptr<const CommandTable> table;
  /// The shell's configuration from the context; the caller adds what only
  /// its start knows (single instance, arguments, working folder).
  shell::ShellConfig config;
  shell::ShellHandlers handlers;
};

/// The program's whole set-up on `shell`, the same for the desktop shell and
/// the test origin's headless one: the application over `shell` and
/// `runtime`, the command table, the package services (with `restart` for
/// an installed update), the plugins and the shell's handlers, whose set-up
/// runs the services and then logs set_up_inventory at debug level (target
/// kSetUpLogTarget).
ProgramSetUp set_up_program(shell::Shell& shell, Runtime& runtime, const GeneratedContext& context,
                            std::function<void()> restart);

inline constexpr const char* kSetUpLogTarget = "zelto_desk::setup";

/// What a set-up registered, each list joined with ",": the services in
/// registration order, the plugins and the own commands in name order.
struct SetUpInventory {
  std::string services;
  std::string plugins;
  std::string commands;
};
SetUpInventory set_up_inventory(App& app, const shell::Shell& shell, const CommandTable& table);

/// The whole start sequence with the embedded interface; answers the
/// process's exit code.
int run_program(int argc, char** argv);
/// The same with other embedded pages (the test programs' placeholder page)
/// and, for the test programs that drive the window, a script that runs in
/// the main window's page after its own initialization script.
int run_program(int argc, char** argv, shell::EmbeddedAssetTable pages, std::string main_window_script = {});

}  // namespace zelto::app
