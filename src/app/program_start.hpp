#pragma once
// Program start: the web-runtime check and its notice, the application
// context built on a thread with an 8 MiB stack, and the shell run with the
// application's handlers.

#include "core/result.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zelto::shell {
struct WebRuntimeQuery;
}

namespace zelto::app {

class App;
class CommandTable;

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

/// What the shell needs to start the application: product identity, the
/// main window, the content-security policy and the embedded assets.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  shell::WindowConfig main_window;
  std::string content_security_policy;
  std::shared_ptr<const shell::AssetSource> assets;
};

/// The application context with the embedded user interface.
Result<AppContext> build_app_context();

/// Runs `build` on a new thread with an 8 MiB stack and waits for it.
/// Fails with "unable to create thread with 8MiB stack" when the thread
/// cannot be made.
Result<Result<AppContext>> build_on_large_stack(const std::function<Result<AppContext>()>& build);

/// The shell's configuration for `context`: identity, main window, assets
/// and policy; the rest keeps its defaults.
shell::ShellConfig shell_config(const AppContext& context);

/// A second start of the program: the window "main", when it exists, is
/// un-minimised, shown and focused, each step's failure ignored.
void focus_main_window(shell::AppHandle& shell);

/// The shell handlers of the application: set-up, window events, run
/// events, the own commands (behind the access check) and a second start.
shell::ShellHandlers app_handlers(const std::shared_ptr<App>& app, std::shared_ptr<const CommandTable> table);

/// The whole start sequence; answers the process's exit code.
int run_program(int argc, char** argv);

}  // namespace zelto::app
