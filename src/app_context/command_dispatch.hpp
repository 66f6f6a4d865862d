#pragma once
// The command table and the dispatcher of the application's own commands:
// each command's run mode, its argument keys and kinds, and its handler.
// Handlers take their parsed arguments and answer JSON or an error text;
// nothing throws across the page boundary.

#include "core/result.hpp"
#include "shell/access_policy.hpp"
#include "shell/invoke.hpp"
#include "shell/page_texts.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

class App;

/// Where a command runs.
enum class RunMode {
  window,     ///< inline on the window thread, before the next invocation
  task,       ///< a task on the runtime; the dispatcher returns at once
  task_pool,  ///< a task that moves its file, process or probing work to the blocking pool
};

/// The kind of one argument.
enum class ArgKind {
  json,           ///< required, any JSON value (null included)
  json_optional,  ///< absent and null both mean not given
  text,           ///< required JSON string
  text_optional,  ///< absent or null: not given; otherwise a string
  integer,        ///< required signed 64-bit integer
};

struct ArgSpec {
  std::string key;
  ArgKind kind;
  /// The longest text the argument may hold; 0: by the key each text sits
  /// under (page_text_limit).
  std::size_t max_text = 0;
};

// The page text limits live with the bridge, which holds the pages' event
// payloads to them too.
using shell::kMaxAccessTokenBytes;
using shell::kMaxDeviceNameBytes;
using shell::kMaxPageIdBytes;
using shell::kMaxPageKeyBytes;
using shell::kMaxPageNameBytes;
using shell::kMaxPageTextBytes;
using shell::kMaxPageTokenBytes;
using shell::oversized_page_key;
using shell::oversized_page_text;
using shell::page_text_limit;

/// The arguments of one call, checked against the command's ArgSpecs.
class Args {
 public:
  Args() = default;
  explicit Args(nlohmann::json object) : object_(std::move(object)) {}

  /// A required JSON argument (null when the page sent null).
  const nlohmann::json& json(std::string_view key) const;
  /// An optional JSON argument; null pointer when not given.
  const nlohmann::json* optional_json(std::string_view key) const;
  /// Moves a JSON argument out (null when not given), for a handler that
  /// hands it on: a copy of a large payload costs as much as reading it.
  nlohmann::json take_json(std::string_view key);
  const std::string& text(std::string_view key) const;
  /// An optional text argument; null pointer when not given.
  const std::string* optional_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;

 private:
  nlohmann::json object_ = nlohmann::json::object();
};

/// Who called and through which application.
/// A handler finds its service by type in `app->services()`: the table is
/// built once (`build_command_table`), before and apart from the services,
/// and shared by every window and test set-up, whichever services they
/// start; so that lookup stays dynamic, and a handler whose service is not
/// there answers with its own error text. Services among themselves get
/// what they use as arguments from the composition root instead.
struct CommandContext {
  std::shared_ptr<App> app;
  shell::Caller caller;
  std::string command;
};

using CommandAnswer = Result<nlohmann::json>;
using WindowHandler = std::function<CommandAnswer(const CommandContext&, const Args&)>;
using TaskHandler = std::function<boost::asio::awaitable<CommandAnswer>(CommandContext, Args)>;

struct CommandEntry {
  std::string name;
  RunMode mode = RunMode::window;
  std::vector<ArgSpec> args;
  /// Set for window commands.
  WindowHandler window;
  /// Set for task and task_pool commands.
  TaskHandler task;
  /// Takes texts beyond the page text limits (file contents, log data),
  /// which it neither keeps in memory nor echoes.
  bool long_texts = false;
};

/// The table of own commands. Each area adds its commands in its own file.
class CommandTable {
 public:
  /// Adds a command; false (and nothing changes) when the name is taken.
  bool add(CommandEntry entry);
  /// The command with exactly this name, or null.
  const CommandEntry* find(std::string_view name) const;
  std::vector<const CommandEntry*> commands() const;

 private:
  std::map<std::string, CommandEntry, std::less<>> commands_;
};

/// The most values (each value, member and element counts) an argument the
/// command does not declare may hold; the page text limits hold for it too.
inline constexpr std::size_t kMaxUndeclaredArgValues = 1024;
/// The most arguments the command does not declare one call may carry; each
/// name is held to kMaxPageKeyBytes.
inline constexpr std::size_t kMaxUndeclaredArgs = 64;

/// Checks the argument body against the command's arguments, in their
/// order, then every key the command does not declare (never read, but held
/// to the page text limits, kMaxUndeclaredArgValues and kMaxUndeclaredArgs;
/// a name too long to echo is shown cut, ending in "…"); the first failing
/// one gives "invalid args `key` for command `name`: reason". The declared
/// values are moved out of `body`.
Result<Args> extract_args(const CommandEntry& entry, shell::InvokeBody body);

/// Dispatches one invocation. False when the name is not an own command
/// (the shell then answers "Command <name> not found"); otherwise the
/// command owns the invocation and answers it exactly once. The table must
/// outlive every call it started.
bool dispatch_command(const CommandTable& table, const std::shared_ptr<App>& app, shell::Invocation& invocation);

/// The shell's command handler: the access check, then dispatch_command. A
/// command from a caller `access` does not grant it to is refused with
/// "Command <name> not allowed by ACL", known or not.
bool handle_own_command(const CommandTable& table, const std::shared_ptr<App>& app, const shell::AccessPolicy& access,
                        shell::Invocation& invocation);

/// Runs `fn` on the runtime's blocking pool; an exception of the job becomes
/// the error text `prefix` + its description.
template <class Fn>
boost::asio::awaitable<Result<std::invoke_result_t<Fn>>> on_blocking_pool(const CommandContext& ctx,
                                                                         std::string prefix, Fn fn);

/// The answers of the commands that report {success}: success alone, or a
/// failure with its error text.
nlohmann::json success_answer();
nlohmann::json failure_answer(std::string error);

}  // namespace zelto::app

#include "app_context/on_blocking_pool.hpp"
