#include "app/program_start.hpp"

#include "app/app.hpp"
#include "commands/command_dispatch.hpp"
#include "app/service_setup.hpp"
#include "app/shutdown.hpp"
#include "app/ui_assets.hpp"
#include "core/allocator.hpp"
#include "core/log/console.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/opener.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

Result<AppContext> build_app_context() {
  AppContext context;
  context.product_name = "ZELTO Rudi";
  context.version = "1.9.1";
  context.identifier = "com.zeltoplus.app";
  auto& main = context.main_window;
  main.label = "main";
  main.title = "ZELTO Rudi";
  main.url = "index.html";
  main.width = 1000;
  main.height = 1040;
  main.min_width = 1000;
  main.min_height = 600;
  // The test page has no title bar of its own; the real interface draws one.
  main.decorations = true;
  context.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
      "frame-src 'self' http://127.0.0.1:38521";
  context.assets = std::make_shared<shell::EmbeddedAssets>(ui_asset_table());
  return context;
}

namespace {

struct LargeStackJob {
  const std::function<Result<AppContext>()>* build;
  std::optional<Result<AppContext>> result;
};

void* run_large_stack_job(void* arg) {
  auto* job = static_cast<LargeStackJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  } catch (...) {
    job->result.emplace(fail("unknown error"));
  }
  return nullptr;
}

}  // namespace

Result<Result<AppContext>> build_on_large_stack(const std::function<Result<AppContext>()>& build) {
  LargeStackJob job{&build, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) == 0 &&
                       pthread_create(&thread, &attr, &run_large_stack_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

shell::ShellConfig shell_config(const AppContext& context) {
  shell::ShellConfig config;
  config.identifier = context.identifier;
  config.main_window = context.main_window;
  config.assets = context.assets;
  config.content_security_policy = context.content_security_policy;
  return config;
}

void focus_main_window(shell::AppHandle& shell) {
  auto main = shell.get_window("main");
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

shell::ShellHandlers app_handlers(const std::shared_ptr<App>& app, std::shared_ptr<const CommandTable> table) {
  shell::ShellHandlers handlers;
  handlers.setup = [app](shell::AppHandle&) { init_app_services(*app); };
  handlers.window_event = [app](shell::Window& window, shell::WindowEvent event) {
    handle_window_event(*app, window, event);
  };
  handlers.run_event = [app](shell::AppHandle&, shell::RunEvent event) { handle_run_event(*app, event); };
  handlers.command = [app, table](shell::Invocation& invocation) {
    return handle_own_command(*table, app, invocation);
  };
  handlers.second_instance = [](shell::AppHandle& shell, const shell::SecondStart&) { focus_main_window(shell); };
  return handlers;
}

int run_program(int argc, char** argv) {
  tune_allocator();
  // 1. The web runtime comes before everything else, the instance check included.
  if (web_runtime_missing(shell::query_web_runtime())) {
    auto notice = web_runtime_notice(notice_language());
    auto answer = shell::show_standalone_message_box(
        {notice.caption, notice.body, shell::MessageBoxButtons::ok_cancel, shell::MessageBoxIcon::warning});
    if (answer == shell::MessageBoxAnswer::ok) (void)shell::launch_url(kWebRuntimeDownloadLink);
    return 0;
  }

  auto built = build_on_large_stack(&build_app_context);
  if (!built.ok()) {
    log::console_line(built.error());
    return 101;
  }
  if (!built->ok()) {
    log::console_line("generated context failed during creation: " + built->error());
    return 101;
  }
  AppContext context = std::move(**built);

  Runtime runtime;
  std::unique_ptr<shell::Shell> desktop = shell::make_gtk_shell();
  auto app = std::make_shared<App>(*desktop, runtime);
  auto table = std::make_shared<const CommandTable>(build_command_table());

  // Plugins, in order. The shell brings single instance (below), the page's
  // alert and confirm dialogs, the event bridge, window controls and the URL
  // opener. Still to come, each with its subsystem: operating-system
  // information, the self-updater, the page's HTTP fetch, and last the
  // "browser-collect" bridge (allowed for browser_collector_caller only).

  shell::ShellConfig config = shell_config(context);
  config.single_instance = true;
  for (int i = 0; i < argc; ++i) config.args.emplace_back(argv[i]);
  std::error_code ec;
  config.cwd = std::filesystem::current_path(ec).string();

  auto result = desktop->run(std::move(config), app_handlers(app, table));
  runtime.shutdown();
  if (!result.ok()) {
    log::console_line("error while running application: " + result.error());
    return 101;
  }
  return *result;
}

}  // namespace zelto::app
