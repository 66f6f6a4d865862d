/*
 * Calls the window, webview, opener and dialog plugins of a headless shell by command name and
 * checks both the answer and the trace left in the shell: window state, opened URLs, recorded
 * dialogs. The label passed to a call decides which window it acts on. The last test exercises
 * SaveGrants directly, without a shell.
 */
#include "shell/headless_shell.hpp"

#include "fake_policy.hpp"

#include <gtest/gtest.h>

namespace zelto::shell {
namespace {

using nlohmann::json;

struct PluginFixture {
  // The scope entries are prefixes, so by default https and mailto links pass while http ones do
  // not. A test can pass its own list.
  explicit PluginFixture(std::vector<std::string> scope = {"https://", "mailto:"})
      : policy(std::make_shared<testing::FakePolicy>(std::move(scope))) {
    ShellConfig config;
    config.main_window.label = "main";
    config.single_instance = false;
    config.access = policy;
    shell.start(config, {});
  }
  std::shared_ptr<testing::FakePolicy> policy;
  HeadlessShell shell;
};

TEST(WindowPlugin, ActsOnTheCallingWindow) {
  PluginFixture f;
  WindowConfig preview_config;
  preview_config.label = "widget-preview";
  ASSERT_TRUE(f.shell.create_window(preview_config).ok());
  // The handle is taken before the commands run, because the last one is close and the state is
  // still read afterwards.
  auto preview = f.shell.window("widget-preview");
  // The order matters for the recorded calls: internal_toggle_maximize is logged as a plain
  // toggle_maximize, so that name is expected twice, and the two toggles cancel out.
  for (const char* command : {"minimize", "toggle_maximize", "start_dragging", "internal_toggle_maximize", "close"})
    EXPECT_TRUE(f.shell.call("widget-preview", std::string("plugin:window|") + command).ok) << command;
  EXPECT_EQ(preview->state().calls, (std::vector<std::string>{"minimize", "toggle_maximize", "start_dragging",
                                                               "toggle_maximize", "close"}));
  EXPECT_FALSE(preview->state().maximized);  // toggled twice
  // The main window must stay untouched by commands that came from the preview.
  EXPECT_TRUE(f.shell.window("main")->state().calls.empty());

  EXPECT_EQ(f.shell.call("main", "plugin:window|is_maximized").json(), false);
  ASSERT_TRUE(f.shell.call("main", "plugin:window|internal_toggle_maximize").ok);
  EXPECT_EQ(f.shell.call("main", "plugin:window|is_maximized").json(), true);
  EXPECT_EQ(f.shell.call("main", "plugin:window|set_size").body, "Command plugin:window|set_size not found");
}

TEST(WebviewPlugin, TogglesTheDeveloperToolsOfTheCallingWindow) {
  PluginFixture f;
  ASSERT_TRUE(f.shell.call("main", "plugin:webview|internal_toggle_devtools").ok);
  EXPECT_TRUE(f.shell.window("main")->state().devtools);
  ASSERT_TRUE(f.shell.call("main", "plugin:webview|internal_toggle_devtools").ok);
  EXPECT_FALSE(f.shell.window("main")->state().devtools);
  // A label without a window gives an error that names it.
  EXPECT_EQ(f.shell.call("gone", "plugin:webview|internal_toggle_devtools").body, "window not found: gone");
}

TEST(OpenerPlugin, OpensOnlyLinkUrlsInsideTheScope) {
  PluginFixture f;
  EXPECT_TRUE(f.shell.call("main", "plugin:opener|open_url", json{{"url", "https://example.org/a"}}).ok);
  EXPECT_TRUE(f.shell.call("main", "plugin:opener|open_url", json{{"url", "mailto:a@example.org"}}).ok);
  struct Row {
    const char* url;
  } refused[] = {{"http://example.org/"}, {"file:///etc/passwd"}, {"https:nothing"}};
  for (const auto& row : refused) {
    auto answer = f.shell.call("main", "plugin:opener|open_url", json{{"url", row.url}});
    EXPECT_EQ(answer.body, std::string("url not allowed: ") + row.url);
  }
  // The refused URLs must be missing here, so they were stopped before the opener.
  EXPECT_EQ(f.shell.opened_urls(), (std::vector<std::string>{"https://example.org/a", "mailto:a@example.org"}));
  EXPECT_EQ(f.policy->asked().front(), "main plugin:opener|open_url https://example.org/a");
  EXPECT_EQ(f.shell.call("main", "plugin:opener|open_url", json{{"link", "x"}}).body, "missing text argument `url`");
}

TEST(DialogPlugin, PassesTheOptionsAndAnswersTheChoice) {
  PluginFixture f;
  // One answer for each dialog below, in call order: cancelled, one path, two paths, and one path
  // for save. Adding or moving a call means changing this list too.
  std::vector<FileDialogAnswer> answers{std::nullopt, std::vector<std::string>{"/tmp/a"},
                                        std::vector<std::string>{"/tmp/a", "/tmp/b"}, std::vector<std::string>{"/tmp/c"}};
  std::size_t next = 0;
  f.shell.set_file_dialog_hook([&](const FileDialogRequest&) { return answers.at(next++); });

  json open_options = {{"title", "Pick"},
                       {"defaultPath", "/tmp"},
                       {"filters", json::array({{{"name", "Sheets"}, {"extensions", {"xlsx", "csv"}}}})},
                       {"directory", true},
                       {"multiple", true}};
  // A cancelled dialog answers null, even when several files could have been chosen.
  EXPECT_EQ(f.shell.call("main", "plugin:dialog|open", json{{"options", open_options}}).json(), nullptr);
  // Options may be left out altogether. Without `multiple` the answer is a bare text and not a
  // list of one.
  EXPECT_EQ(f.shell.call("main", "plugin:dialog|open").json(), "/tmp/a");
  // With `multiple` set the paths come back as a list, in the order the dialog gave them.
  EXPECT_EQ(f.shell.call("main", "plugin:dialog|open", json{{"options", {{"multiple", true}}}}).json(),
            (json{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(f.shell.call("main", "plugin:dialog|save", json{{"options", {{"defaultPath", "out.xlsx"}}}}).json(),
            "/tmp/c");

  auto asked = f.shell.file_dialogs();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::open);
  EXPECT_EQ(asked[0].window_label, "main");
  EXPECT_EQ(asked[0].title, "Pick");
  EXPECT_EQ(asked[0].default_path, "/tmp");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "Sheets");
  EXPECT_EQ(asked[0].filters[0].extensions, (std::vector<std::string>{"xlsx", "csv"}));
  EXPECT_TRUE(asked[0].directory && asked[0].multiple);
  // The second call sent no options, so both flags must fall back to false.
  EXPECT_FALSE(asked[1].directory || asked[1].multiple);
  EXPECT_EQ(asked[3].kind, FileDialogRequest::Kind::save);
  EXPECT_EQ(asked[3].default_path, "out.xlsx");

  // Without a hook the user cancels.
  f.shell.set_file_dialog_hook(nullptr);
  EXPECT_EQ(f.shell.call("main", "plugin:dialog|save").json(), nullptr);
}

TEST(DialogPlugin, RefusesMalformedOptions) {
  PluginFixture f;
  // Each row breaks one rule. In the list "csv", "../../.bashrc" the good first entry does not
  // save the bad second one, and "tar.gz" fails because a dot is neither a letter nor a digit.
  struct Row {
    json options;
    const char* error;
  } rows[] = {
      {json::array(), "invalid dialog options: `options` must be an object"},
      {{{"title", 3}}, "invalid dialog options: `title` must be a text"},
      {{{"filters", "xlsx"}}, "invalid dialog options: `filters` must be a list"},
      {{{"filters", json::array({{{"name", "x"}}})}}, "invalid dialog options: a filter needs `name` and `extensions`"},
      {{{"filters", json::array({{{"name", "x"}, {"extensions", {1}}}})}},
       "invalid dialog options: an extension must be a text"},
      {{{"filters", json::array({{{"name", "x"}, {"extensions", {"csv", "../../.bashrc"}}}})}},
       "invalid dialog options: an extension must be 1 to 16 letters or digits"},
      {{{"filters", json::array({{{"name", "x"}, {"extensions", {"a/b"}}}})}},
       "invalid dialog options: an extension must be 1 to 16 letters or digits"},
      {{{"filters", json::array({{{"name", "x"}, {"extensions", {""}}}})}},
       "invalid dialog options: an extension must be 1 to 16 letters or digits"},
      {{{"filters", json::array({{{"name", "x"}, {"extensions", {"tar.gz"}}}})}},
       "invalid dialog options: an extension must be 1 to 16 letters or digits"},
      {{{"multiple", "yes"}}, "invalid dialog options: `multiple` must be a boolean"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(f.shell.call("main", "plugin:dialog|open", json{{"options", row.options}}).body, row.error)
        << row.options.dump();
  // The options are checked before a dialog is asked for, so no row leaves a recorded request.
  EXPECT_TRUE(f.shell.file_dialogs().empty());
}

// A grant covers the chosen path itself or that path with a dot and one of its extensions, and a
// single successful take uses it up.
TEST(SaveGrants, GrantEachChosenPathOnce) {
  SaveGrants grants;
  grants.grant("/home/u/report", {"xlsx"});
  grants.grant("/home/u/list.csv", {"csv"});
  // These three fail without using up the grant: a foreign extension, a dot with nothing after it,
  // and a path never chosen. The take of report.xlsx below still succeeds.
  EXPECT_FALSE(grants.take("/home/u/report.txt"));
  EXPECT_FALSE(grants.take("/home/u/report."));
  EXPECT_FALSE(grants.take("/home/u/other"));
  // The page may add the filter's extension the user left out.
  EXPECT_TRUE(grants.take("/home/u/report.xlsx"));
  // Taking report.xlsx spent the whole grant, so the bare path that was chosen is refused as well.
  EXPECT_FALSE(grants.take("/home/u/report"));
  // Here the chosen path already ends in the extension, and it is accepted as it stands, once.
  EXPECT_TRUE(grants.take("/home/u/list.csv"));
  EXPECT_FALSE(grants.take("/home/u/list.csv"));
}

}  // namespace
}  // namespace zelto::shell
