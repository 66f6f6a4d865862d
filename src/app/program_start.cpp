#include "app/program_start.hpp"

#include "app_context/app.hpp"
#include "browser_collector/collect_bridge.hpp"
#include "app_context/generated_context.hpp"
#include "app_context/main_window.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "app/service_setup.hpp"
#include "app/shutdown.hpp"
#include "app/ui_assets.hpp"
#include "live/live_dev_settings.hpp"
#include "update/updater.hpp"
#include "core/allocator.hpp"
#include "core/log/console.hpp"
#include "core/log/log.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/opener.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

namespace zelto::app {

bool web_runtime_missing(const shell::WebRuntimeQuery& query) {
  if (query.failed || !query.version) return true;
  return text::trim_ascii(*query.version).empty();
}

NoticeLanguage notice_language_from(std::optional<std::string> language, std::optional<std::string> lc_all,
                                    std::optional<std::string> lc_messages, std::optional<std::string> lang) {
  for (const auto* value : {&language, &lc_all, &lc_messages, &lang}) {
    if (!*value || (*value)->empty()) continue;
    const std::string& text = **value;
    // LANGUAGE may list several ("zh_CN:en"); the first one is the primary.
    return text.size() >= 2 && (text[0] == 'z' || text[0] == 'Z') && (text[1] == 'h' || text[1] == 'H') &&
                   (text.size() == 2 || text[2] == '_' || text[2] == '-' || text[2] == '.' || text[2] == ':' ||
                    text[2] == '@')
               ? NoticeLanguage::chinese
               : NoticeLanguage::english;
  }
  return NoticeLanguage::english;
}

NoticeLanguage notice_language() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  return notice_language_from(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
}

WebRuntimeNotice web_runtime_notice(NoticeLanguage language) {
  constexpr const char* kPage = "https://webkitgtk.org/";
  if (language == NoticeLanguage::chinese) {
    return {"缺少 WebKitGTK 组件",
            std::string("客户端界面需要 WebKitGTK 运行时,当前系统没有安装(精简安装的 Linux 系统常见)。\n\n"
                        "点击「确定」打开下载页面,用系统的软件包管理器安装 libwebkit2gtk-4.1-0 完成安装后,"
                        "重新打开客户端即可。\n\n"
                        "如果下载或安装失败,可以到 WebKitGTK 官方页面查看安装说明:\n") +
                kPage};
  }
  return {"WebKitGTK Runtime required",
          std::string("This app needs the WebKitGTK runtime to display its interface, but it is not installed on "
                      "this system (common on minimal Linux installations).\n\n"
                      "Click OK to open the download page. Install the package libwebkit2gtk-4.1-0 with your "
                      "system's package manager, then reopen the app.\n\n"
                      "If the download or installation fails, get the installation instructions from the official "
                      "WebKitGTK page:\n") +
              kPage};
}

shell::ShellHandlers app_handlers(const std::shared_ptr<App>& app, std::shared_ptr<const CommandTable> table,
                                  std::shared_ptr<const shell::AccessPolicy> access) {
  shell::ShellHandlers handlers;
  handlers.setup = [app](shell::AppHandle&) { init_app_services(*app); };
  handlers.window_event = [app](shell::Window& window, shell::WindowEvent event) {
    handle_window_event(*app, window, event);
  };
  handlers.run_event = [app](shell::AppHandle&, shell::RunEvent event) { handle_run_event(*app, event); };
  handlers.command = [app, table, access](shell::Invocation& invocation) {
    return handle_own_command(*table, app, *access, invocation);
  };
  handlers.second_instance = [](shell::AppHandle& shell, const shell::SecondStart&) { focus_main_window(shell); };
  return handlers;
}

ProgramSetUp set_up_program(shell::Shell& shell, Runtime& runtime, const GeneratedContext& context,
                            std::function<void()> restart) {
  ProgramSetUp setup;
  setup.app = std::make_shared<App>(shell, runtime);
  setup.table = std::make_shared<const CommandTable>(build_command_table());
  register_package_services(*setup.app, context, std::move(restart));

  // Plugins, in order. The shell brings single instance, the page's alert
  // and confirm dialogs, the event bridge, window controls and the URL
  // opener. Still to come, each with its subsystem: operating-system
  // information, the self-updater and the page's HTTP fetch. Last, the
  // "browser-collect" bridge of the collector windows.
  shell.add_plugin(browser_collect::browser_collect_plugin(browser_collect::active_collect_slot()));

  setup.config = shell_config(context);
  setup.handlers = app_handlers(setup.app, setup.table, context.access);
  // The inventory goes to the log once the services are up, so that a test
  // can hold the program's set-up against the test origin's.
  setup.handlers.setup = [app = setup.app, table = setup.table, &shell,
                          services = std::move(setup.handlers.setup)](shell::AppHandle& handle) {
    services(handle);
    const SetUpInventory inventory = set_up_inventory(*app, shell, *table);
    ZLOG_DEBUG(kSetUpLogTarget, "[App] set-up", log::kv("services", inventory.services),
               log::kv("plugins", inventory.plugins), log::kv("commands", inventory.commands));
  };
  return setup;
}

SetUpInventory set_up_inventory(App& app, const shell::Shell& shell, const CommandTable& table) {
  auto join = [](const auto& items, auto name_of) {
    std::string out;
    for (const auto& item : items) {
      if (!out.empty()) out += ',';
      out += name_of(item);
    }
    return out;
  };
  auto same = [](const std::string& name) -> const std::string& { return name; };
  return {join(app.services().names(), same), join(shell.plugin_names(), same),
          join(table.commands(), [](const CommandEntry* command) -> const std::string& { return command->name; })};
}

std::uint64_t raise_descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  if (files.rlim_cur != files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  return files.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : files.rlim_cur;
}

int run_program(int argc, char** argv) { return run_program(argc, argv, ui_asset_table()); }

int run_program(int argc, char** argv, shell::EmbeddedAssetTable pages, std::string main_window_script) {
  tune_allocator();
  // Before any thread or service opens a descriptor; the widget server
  // sizes its budget from the limit it finds.
  (void)raise_descriptor_limit();
  // 1. The web runtime comes before everything else, the instance check included.
  if (web_runtime_missing(shell::query_web_runtime())) {
    auto notice = web_runtime_notice(notice_language());
    auto answer = shell::show_standalone_message_box(
        {notice.caption, notice.body, shell::MessageBoxButtons::ok_cancel, shell::MessageBoxIcon::warning});
    if (answer == shell::MessageBoxAnswer::ok) (void)shell::launch_url(kWebRuntimeDownloadLink);
    return 0;
  }

  ContextSources sources;
  sources.assets = std::make_shared<shell::EmbeddedAssets>(pages);
  // A development run's live site stand-in is where the collector windows
  // open, so their pages' calls are granted there.
  if (auto host = development_tiktok_web_host()) sources.hosts.tiktok_host = std::move(*host);
  // An installed update restarts the program once everything has ended.
  std::error_code exe_error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", exe_error);
  bool restart = false;
  const int code = run_with_context(sources, [&](GeneratedContext context) {
    Runtime runtime;
    std::unique_ptr<shell::Shell> desktop = shell::make_gtk_shell();
    // Everything the program registers is in set_up_program, which the test
    // origin runs as well: only what belongs to this start stays here.
    ProgramSetUp setup = set_up_program(*desktop, runtime, context, [&restart, shell = desktop.get()] {
      restart = true;
      shell->request_exit(0);
    });

    shell::ShellConfig config = std::move(setup.config);
    if (!main_window_script.empty()) config.main_window.initialization_script += "\n;" + main_window_script;
    config.single_instance = true;
    for (int i = 0; i < argc; ++i) config.args.emplace_back(argv[i]);
    std::error_code ec;
    config.cwd = std::filesystem::current_path(ec).string();

    auto result = desktop->run(std::move(config), std::move(setup.handlers));
    runtime.shutdown();
    if (!result.ok()) {
      log::console_line("error while running application: " + result.error());
      return 101;
    }
    return *result;
  });
  if (restart && code == 0 && !program.empty()) {
    ::execv(program.c_str(), argv);
    log::console_line("restart after the update failed: " + std::string(std::strerror(errno)));
  }
  return code;
}

}  // namespace zelto::app
