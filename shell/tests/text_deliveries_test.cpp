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
    static const std::string plain = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatch(";
    static const std::string prefix = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatchPieces(";
    if (script.compare(0, plain.size(), plain) == 0) {
      // The event's name, a comma, the text as it is.
      const auto text_at = script.find("\",", plain.size()) + 2;
      return texts.push_back(script.substr(text_at, script.size() - text_at - 2));
    }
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
        for (const auto& piece : step) pieces.push_back(piece.is_string() ? piece : piece.at(0));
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

// A text long enough to go in pieces.
std::string long_text(const std::string& value) {
  return "{\"pad\":\"" + std::string(ShellBase::kPiecesFrom, '.') + "\",\"value\":" + value + "}";
}

TEST(TextDeliveries, PagesBuildEveryTextExactlyFromThePiecesTheyHold) {
  // Each row is the next state the page is sent.
  // Each row is the next state the page is sent; all but two are long.
  const std::vector<std::string> states = {
      long_text(entries(0, 40)),
      long_text(entries(0, 41)),                                 // one more entry
      long_text(entries(0, 41, ",\"clock\":{\"at\":2}")),        // a change at the end
      long_text(entries(1, 41, ",\"clock\":{\"at\":2}")),        // the first entry gone
      long_text(entries(1, 41, ",\"clock\":{\"at\":2}")),        // the same again
      long_text("{\"list\":[{\"n\":\"a},{b\"},{\"n\":\"名前},\"},{\"id\":1}]}"),  // "}," inside texts, not ASCII
      long_text("{\"l\":[[{\"a\":[{\"b\":\"]}\\\"\"}]},{}],[]],\"m\":[{\"x\":1}]}"),  // lists in lists, brackets in texts
      long_text("{\"l\":[{\"n\":\"\\uFFFF1\"},{\"n\":\"\xEF\xBF\xBF\"}]}"),        // the mark pages use
      long_text("[{\"open\":[1,{\"x\":2}"),                                      // cut short
      "{\"a\":1}",                                                     // short: as it is
      long_text(entries(0, 41)),                                       // long again, after a short one
      entries(0, 2),
  };
  HeadlessShell shell;
  shell.start(main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  for (const auto& state : states) ASSERT_TRUE(shell.emit_json_text("runtime-state", state).ok());
  Page page;
  const auto scripts = shell.page_scripts("main");
  for (const auto& script : scripts) page.take(script);
  EXPECT_EQ(page.texts, states);
  EXPECT_TRUE(page.missed.empty());
  EXPECT_EQ(scripts.at(9), "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatch(\"runtime-state\",{\"a\":1});");
}

TEST(TextDeliveries, EntriesOfListsArePiecesOfTheirOwn) {
  const std::string text = R"({"a":[{"id":1,"in":[{"x":1}]},{"id":2}],"b":{"c":[{"d":"},"}]},"e":[1,2]})";
  std::vector<std::pair<std::string, bool>> pieces;
  for (const auto& piece : text_pieces(text)) pieces.emplace_back(piece.text, piece.value);
  EXPECT_EQ(pieces, (std::vector<std::pair<std::string, bool>>{{R"({"a":[)", false},
                                                               {R"({"id":1,"in":[{"x":1}]},)", true},
                                                               {R"({"id":2})", true},
                                                               {R"(],"b":{"c":[)", false},
                                                               {R"({"d":"},"})", true},
                                                               {R"(]},)", false},
                                                               {R"("e":[1,2]})", false}}));
  // A text with the mark has none.
  for (const auto& piece : text_pieces(R"({"a":[{"n":"￿"}]})")) EXPECT_FALSE(piece.value) << piece.text;
}

TEST(TextDeliveries, ALongListGainingOneEntryCarriesOnlyThatEntry) {
  HeadlessShell shell;
  shell.start(main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  const std::string before = entries(0, 3000), after = entries(0, 3001);
  ASSERT_GE(before.size(), ShellBase::kPiecesFrom);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", before).ok());
  ASSERT_TRUE(shell.emit_json_text("runtime-state", after).ok());
  const auto scripts = shell.page_scripts("main");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_GT(scripts[0].size(), before.size());
  // The changed count and the list's old and new last entries.
  EXPECT_LT(scripts[1].size(), after.size() / 100) << scripts[1];
  EXPECT_NE(scripts[1].find("[1,2999]"), std::string::npos) << scripts[1];
  EXPECT_NE(scripts[1].find("viewer 3000"), std::string::npos);
}

TEST(TextDeliveries, APageThatLoadsAnewGetsTheWholeTextAgain) {
  HeadlessShell shell;
  shell.start(main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", long_text(entries(0, 5))).ok());
  Page old_page;
  old_page.take(shell.page_scripts("main").at(0));
  ASSERT_EQ(old_page.texts.size(), 1u);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", long_text(entries(0, 6))).ok());

  // A new page of the window gets the difference meant for the old one: it
  // asks for the whole text of that epoch and builds the same state.
  Page page;
  page.take(shell.page_scripts("main").at(1));
  ASSERT_EQ(page.missed.size(), 1u);
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}, {"missed", page.missed[0]}}).ok);
  page.take(shell.page_scripts("main").at(2));
  EXPECT_EQ(page.texts, std::vector<std::string>{long_text(entries(0, 6))});
  // Asking again for that epoch sends nothing: a whole text went out since.
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}, {"missed", page.missed[0]}}).ok);
  EXPECT_EQ(shell.page_scripts("main").size(), 3u);

  // A page that starts listening gets the next text whole, in a new epoch.
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", long_text(entries(0, 7))).ok());
  Page reloaded;
  reloaded.take(shell.page_scripts("main").at(3));
  EXPECT_EQ(reloaded.texts, std::vector<std::string>{long_text(entries(0, 7))});
  ASSERT_TRUE(shell.emit_json_text("runtime-state", long_text(entries(0, 8))).ok());
  reloaded.take(shell.page_scripts("main").at(4));
  EXPECT_EQ(reloaded.texts.back(), long_text(entries(0, 8)));
}

}  // namespace
}  // namespace zelto::shell
