#include "shell/headless_shell.hpp"

#include "shell/capabilities.hpp"
#include "shell/shell_base.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace zelto::shell {
namespace {

using nlohmann::json;

// What a page's bridge does with the deliveries of events sent as JSON text:
// builds each text from the pieces it holds of the event and the new ones.
struct Page {
  struct Held {
    std::uint64_t epoch = 0;
    std::vector<std::string> pieces;
  };
  std::map<std::string, Held> held;
  std::vector<std::string> texts;   // every text it built, in order
  std::vector<std::uint64_t> missed;  // epochs of differences it could not build

  void take(const std::string& script) {
    static const std::string prefix = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatchPieces(";
    ASSERT_EQ(script.compare(0, prefix.size(), prefix), 0) << script;
    const json args = json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]");
    const std::string event = args[0];
    const auto epoch = args[1].get<std::uint64_t>();
    const bool whole = args[2];
    auto it = held.find(event);
    if (!whole && (it == held.end() || it->second.epoch != epoch)) return missed.push_back(epoch);
    std::vector<std::string> pieces;
    for (const auto& step : args[3]) {
      if (step[0].is_number()) {
        for (std::size_t k = step[0], n = step[1]; n-- > 0; ++k) pieces.push_back(it->second.pieces.at(k));
      } else {
        for (const auto& piece : step) pieces.push_back(piece);
      }
    }
    std::string text;
    for (const auto& piece : pieces) text += piece;
    held[event] = {epoch, std::move(pieces)};
    texts.push_back(std::move(text));
  }
};

ShellConfig main_config() {
  ShellConfig config;
  config.main_window.label = "main";
  config.single_instance = false;
  config.access = builtin_access_policy();
  return config;
}

std::string entries(int from, int to, const std::string& tail = "") {
  std::string list;
  for (int i = from; i < to; ++i) list += (list.empty() ? "" : ",") + json{{"id", i}, {"name", "viewer " + std::to_string(i)}}.dump();
  return "{\"count\":" + std::to_string(to - from) + ",\"list\":[" + list + "]" + tail + "}";
}

TEST(TextDeliveries, PagesBuildEveryTextExactlyFromThePiecesTheyHold) {
  // Each row is the next state the page is sent.
  const std::vector<std::string> states = {
      entries(0, 40),
      entries(0, 41),                                           // one more entry
      entries(0, 41, ",\"clock\":{\"at\":2}"),                  // a change at the end
      entries(1, 41, ",\"clock\":{\"at\":2}"),                  // the first entry gone
      entries(1, 41, ",\"clock\":{\"at\":2}") + "",             // the same again
      "{\"list\":[{\"n\":\"a},{b\"},{\"n\":\"名前},\"},{\"id\":1}]}",  // "}," inside texts, not ASCII
      "{\"a\":1}",                                              // one piece only
      entries(0, 41),                                           // back to an earlier text
  };
  HeadlessShell shell;
  shell.start(main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  for (const auto& state : states) ASSERT_TRUE(shell.emit_json_text("runtime-state", state).ok());
  Page page;
  for (const auto& script : shell.page_scripts("main")) page.take(script);
  EXPECT_EQ(page.texts, states);
  EXPECT_TRUE(page.missed.empty());
}

TEST(TextDeliveries, ALongListGainingOneEntryCarriesOnlyThatEntry) {
  HeadlessShell shell;
  shell.start(main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  const std::string before = entries(0, 3000), after = entries(0, 3001);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", before).ok());
  ASSERT_TRUE(shell.emit_json_text("runtime-state", after).ok());
  const auto scripts = shell.page_scripts("main");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_GT(scripts[0].size(), before.size());
  // The changed count and the list's old and new last entries.
  EXPECT_LT(scripts[1].size(), after.size() / 100) << scripts[1];
  EXPECT_NE(scripts[1].find("[1,2998]"), std::string::npos) << scripts[1];
  EXPECT_NE(scripts[1].find("viewer 3000"), std::string::npos);
}

TEST(TextDeliveries, APageThatLoadsAnewGetsTheWholeTextAgain) {
  HeadlessShell shell;
  shell.start(main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", entries(0, 5)).ok());
  Page old_page;
  old_page.take(shell.page_scripts("main").at(0));
  ASSERT_EQ(old_page.texts.size(), 1u);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", entries(0, 6)).ok());

  // A new page of the window gets the difference meant for the old one: it
  // asks for the whole text of that epoch and builds the same state.
  Page page;
  page.take(shell.page_scripts("main").at(1));
  ASSERT_EQ(page.missed.size(), 1u);
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}, {"missed", page.missed[0]}}).ok);
  page.take(shell.page_scripts("main").at(2));
  EXPECT_EQ(page.texts, std::vector<std::string>{entries(0, 6)});
  // Asking again for that epoch sends nothing: a whole text went out since.
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}, {"missed", page.missed[0]}}).ok);
  EXPECT_EQ(shell.page_scripts("main").size(), 3u);

  // A page that starts listening gets the next text whole, in a new epoch.
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", entries(0, 7)).ok());
  Page reloaded;
  reloaded.take(shell.page_scripts("main").at(3));
  EXPECT_EQ(reloaded.texts, std::vector<std::string>{entries(0, 7)});
  ASSERT_TRUE(shell.emit_json_text("runtime-state", entries(0, 8)).ok());
  reloaded.take(shell.page_scripts("main").at(4));
  EXPECT_EQ(reloaded.texts.back(), entries(0, 8));
}

}  // namespace
}  // namespace zelto::shell
