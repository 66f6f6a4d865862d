// The page bridge itself (bridge_script) under node, fed what the shell
// delivers for a sequence of states: every value a listener gets must equal
// JSON.parse of the state's whole text, and list entries that stay keep the
// object parsed before (bridge_pieces_page.cjs).
#include "shell/headless_shell.hpp"

#include "shell/capabilities.hpp"
#include "shell/shell.hpp"
#include "shell/shell_base.hpp"

#include "core/json_pieces.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zelto::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

ShellConfig main_config() {
  ShellConfig config;
  config.main_window.label = "main";
  config.single_instance = false;
  config.access = builtin_access_policy();
  return config;
}

struct Entry {
  int id;
  int version;
};

std::string entry_text(const Entry& e) {
  // Texts with the characters the cutting and the page's marks look for.
  return json{{"id", e.id},
              {"name", "viewer " + std::to_string(e.id) + (e.id % 7 == 0 ? " },{ ]\"" : "") + (e.id % 11 == 0 ? " 名前" : "")},
              {"v", e.version},
              {"tags", json::array({e.id % 3, json::array({e.version}), json{{"x", "[]"}}})}}
      .dump();
}

// A list as a writer holds it: neighbouring entries in blocks, a block made
// anew only when one of its entries (or whether it ends the list) changed.
struct Segment {
  std::vector<Entry> entries;
  JsonBlockPtr block;
  bool last = false;
};

JsonBlockPtr block_of(const Segment& s, bool last) {
  std::string text;
  std::vector<std::uint32_t> ends;
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    text += entry_text(s.entries[i]);
    if (!last || i + 1 < s.entries.size()) text += ',';
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  return JsonBlock::entries(std::move(text), std::move(ends));
}

const std::string kPad(ShellBase::kPiecesFrom, '.');

JsonPieces row_of(std::vector<Segment>& list, const std::string& tail) {
  JsonPieces row;
  row.text() = "{\"pad\":\"" + kPad + "\",\"list\":[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const bool last = i + 1 == list.size();
    if (!list[i].block || list[i].last != last) list[i].block = block_of(list[i], last), list[i].last = last;
    row.add(list[i].block);
  }
  row.text() += "]" + tail + "}";
  row.finish();
  return row;
}

struct PageRun {
  int checked = -1;
  int kept = 0;
  int same_lists = 0;
  json mismatches;
  std::string output;
};

// Runs the page bridge over the shell's deliveries of `texts`; with `late`,
// its listener comes only before delivery number `late`.
PageRun run_page(HeadlessShell& shell, const std::vector<std::string>& texts, const fs::path& dir, int late = 0) {
  std::ofstream(dir / "bridge.js") << bridge_script("main", "k1");
  {
    std::ofstream deliveries(dir / "deliveries.txt");
    for (const auto& script : shell.page_scripts("main")) deliveries << script << "\n";
    std::ofstream out(dir / "texts.txt");
    for (const auto& text : texts) out << json(text).dump() << "\n";
  }
  PageRun run;
  const std::string command = std::string(ZELTO_NODE) + " " + ZELTO_BRIDGE_PAGE_JS + " " + (dir / "bridge.js").string() + " " +
                              (dir / "deliveries.txt").string() + " " + (dir / "texts.txt").string() + " " + std::to_string(late) + " 2>&1";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.output.append(buffer.data(), n);
    ::pclose(pipe);
  }
  const json result = json::parse(run.output, nullptr, false);
  if (result.is_object()) {
    run.checked = result.value("checked", -1);
    run.kept = result.value("kept", 0);
    run.same_lists = result.value("sameLists", 0);
    run.mismatches = result["mismatches"];
  }
  return run;
}

class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelto-bridge-pieces-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    shell_.start(main_config(), {});
    ASSERT_TRUE(shell_.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Emits the list's row with `tail` after the list; answers its whole text.
  std::string emit_row(std::vector<Segment>& list, const std::string& tail) {
    const JsonPieces row = row_of(list, tail);
    EXPECT_TRUE(shell_.emit_json_pieces("runtime-state", row).ok());
    return row.joined();
  }
  fs::path dir_;
  HeadlessShell shell_;
};

std::vector<Segment> segments(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<Segment> list;
  for (auto [from, to] : ranges) {
    Segment s;
    for (int i = from; i < to; ++i) s.entries.push_back({i, 0});
    list.push_back(std::move(s));
  }
  return list;
}

TEST_F(PageBridge, EachEditOfAListGivesTheValueOfTheWholeText) {
  std::vector<Segment> list = segments({{0, 50}, {50, 100}, {100, 101}});
  std::vector<std::string> texts;
  auto send = [&](const std::string& tail) {
    const JsonPieces row = row_of(list, tail);
    texts.push_back(row.joined());
    ASSERT_TRUE(shell_.emit_json_pieces("runtime-state", row).ok());
  };
  auto text = [&](const std::string& whole) {
    texts.push_back(whole);
    ASSERT_TRUE(shell_.emit_json_text("runtime-state", whole).ok());
  };
  // Each row is one edit of the state before it.
  send("");
  list.back().entries.push_back({101, 0}), list.back().block = nullptr;  // one more entry
  send("");
  send(",\"clock\":{\"at\":2}");                                          // only the text after the list
  list.push_back(segments({{102, 103}})[0]);                              // a block after the last
  send(",\"clock\":{\"at\":3}");
  list.erase(list.begin());                                               // the first block gone
  send("");
  list[0].entries[10].version = 1, list[0].block = nullptr;               // an entry in the middle changed
  send("");
  std::swap(list[0], list[1]);                                            // blocks in another order
  send(",\"n\":[[],{}]");
  list.erase(list.begin() + 1, list.end());                               // all but one block gone
  send("");
  list.clear();                                                           // the list empty
  send("");
  text("{\"pad\":\"" + kPad + "\",\"l\":[[{\"a\":[{\"b\":\"]}\\\"\"}]},{}],[]],\"m\":[{\"x\":1},{\"x\":2}]}");  // lists in lists
  text("{\"pad\":\"" + kPad + "\",\"l\":[{\"n\":\"\\uFFFF1\"},{\"n\":\"\xEF\xBF\xBF\"}]}");  // the mark the page uses
  text("{\"a\":[{\"b\":1}]}");                                            // short: as it is
  list = segments({{0, 50}, {50, 100}, {100, 101}});
  send("");                                                               // long again
  send("");                                                               // the same again

  const PageRun run = run_page(shell_, texts, dir_);
  ASSERT_EQ(run.checked, static_cast<int>(texts.size())) << run.output;
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches.dump(1);
  // One entry more keeps the 100 before it as they were parsed (the last
  // of them gained its comma, so it is parsed anew).
  EXPECT_GE(run.kept, 100) << run.output;
}

// Two lists, "a" and "b", and what follows them.
JsonPieces two_lists(std::vector<Segment>& a, std::vector<Segment>& b, const std::string& tail) {
  JsonPieces row;
  row.text() = "{\"pad\":\"" + kPad + "\",\"a\":[";
  for (auto* list : {&a, &b}) {
    if (list == &b) row.text() += "],\"b\":[";
    for (std::size_t i = 0; i < list->size(); ++i) {
      Segment& s = (*list)[i];
      const bool last = i + 1 == list->size();
      if (!s.block || s.last != last) s.block = block_of(s, last), s.last = last;
      row.add(s.block);
    }
  }
  row.text() += "]" + tail + "}";
  row.finish();
  return row;
}

TEST_F(PageBridge, AListWhoseEntriesAllStayedIsTheListOfTheValueBefore) {
  std::vector<Segment> a = segments({{0, 30}, {30, 60}});
  std::vector<Segment> b = segments({{100, 120}});
  std::vector<std::string> texts;
  auto send = [&](const std::string& tail) {
    const JsonPieces row = two_lists(a, b, tail);
    texts.push_back(row.joined());
    ASSERT_TRUE(shell_.emit_json_pieces("runtime-state", row).ok());
  };
  send("");
  b.back().entries.push_back({120, 0}), b.back().block = nullptr;  // "b" grows: "a" stays
  send("");
  send(",\"clock\":{\"at\":1}");                                   // both stay
  a[1].entries[3].version = 1, a[1].block = nullptr;               // an entry of "a" changed: "b" stays
  send("");
  const PageRun run = run_page(shell_, texts, dir_);
  ASSERT_EQ(run.checked, 4) << run.output;
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches.dump(1);
  EXPECT_EQ(run.same_lists, 4) << run.output;
}

TEST_F(PageBridge, AWholeTextWhileOneIsHeldStartsTheRowAnewAndTheEditsAfterBuildOnIt) {
  std::vector<Segment> list = segments({{0, 60}, {60, 61}});
  std::vector<std::string> texts;
  auto send = [&](const std::string& tail) { texts.push_back(emit_row(list, tail)); };
  // The page builds each row in the arrays of the row before the one it
  // holds: rows in turn, a whole text (a listener registered again) between
  // them, and edits of every kind after it.
  for (int round = 0; round < 3; ++round) {
    send("");
    list.back().entries.push_back({100 + round, 0}), list.back().block = nullptr;
    send(",\"r\":" + std::to_string(round));
    ASSERT_TRUE(shell_.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
    list[0].entries[round].version++, list[0].block = nullptr;
    send("");
    list.push_back(segments({{200 + round * 10, 205 + round * 10}})[0]);
    send("");
    list.erase(list.end() - 1);
    send(",\"gone\":true");
  }
  const PageRun run = run_page(shell_, texts, dir_);
  ASSERT_EQ(run.checked, static_cast<int>(texts.size())) << run.output;
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches.dump(1);
}

TEST_F(PageBridge, ValuesHeldBeforeAnyListenerAreParsedWhenOneComes) {
  std::vector<Segment> list = segments({{0, 40}});
  std::vector<std::string> texts;
  for (int step = 0; step < 6; ++step) {
    list.back().entries.push_back({100 + step, 0}), list.back().block = nullptr;
    const JsonPieces row = row_of(list, ",\"step\":" + std::to_string(step));
    texts.push_back(row.joined());
    ASSERT_TRUE(shell_.emit_json_pieces("runtime-state", row).ok());
  }
  // Three differences reach no listener; the fourth builds on what they held.
  const PageRun run = run_page(shell_, texts, dir_, 3);
  ASSERT_EQ(run.checked, 3) << run.output;
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches.dump(1);
}

TEST_F(PageBridge, ABlockPackedWhileThePageHoldsItIsTakenAsHeld) {
  std::vector<Segment> list = segments({{0, 200}, {200, 201}});
  std::vector<std::string> texts;
  auto send = [&](const std::string& tail) {
    const JsonPieces row = row_of(list, tail);
    texts.push_back(row.joined());
    ASSERT_TRUE(shell_.emit_json_pieces("runtime-state", row).ok());
  };
  send("");
  list[0].block = JsonBlock::packed(list[0].block);
  ASSERT_TRUE(list[0].block->is_packed());
  send(",\"t\":1");
  // The difference names the block's pieces by place: it does not read them.
  EXPECT_FALSE(list[0].block->text_held());
  const auto scripts = shell_.page_scripts("main");
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1].find("viewer 3"), std::string::npos) << scripts[1].substr(0, 300);
  const PageRun run = run_page(shell_, texts, dir_);
  ASSERT_EQ(run.checked, 2) << run.output;
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches.dump(1);
  EXPECT_EQ(run.same_lists, 1) << run.output;
}

TEST_F(PageBridge, ARandomRunOfEditsGivesTheValueOfEveryWholeText) {
  std::mt19937 rng(46);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<Segment> list = segments({{0, 40}, {40, 80}});
  int next_id = 80;
  std::vector<std::string> texts;
  for (int step = 0; step < 120; ++step) {
    switch (pick(8)) {
      case 0:
      case 1:  // the live case: entries added at the end
        if (list.empty()) list.emplace_back();
        for (int n = 1 + pick(3); n-- > 0;) list.back().entries.push_back({next_id++, 0});
        list.back().block = nullptr;
        break;
      case 2:  // a new block at the end
        list.push_back(segments({{next_id, next_id + 1 + pick(20)}})[0]);
        next_id = list.back().entries.back().id + 1;
        break;
      case 3:  // an entry changed
        if (!list.empty() && !list[0].entries.empty()) {
          auto& s = list[static_cast<std::size_t>(pick(static_cast<int>(list.size())))];
          if (!s.entries.empty()) s.entries[static_cast<std::size_t>(pick(static_cast<int>(s.entries.size())))].version++, s.block = nullptr;
        }
        break;
      case 4:  // a block gone
        if (!list.empty()) list.erase(list.begin() + pick(static_cast<int>(list.size())));
        break;
      case 5:  // two blocks merged into one written anew
        if (list.size() >= 2) {
          const auto at = static_cast<std::size_t>(pick(static_cast<int>(list.size()) - 1));
          list[at].entries.insert(list[at].entries.end(), list[at + 1].entries.begin(), list[at + 1].entries.end());
          list[at].block = nullptr;
          list.erase(list.begin() + static_cast<long>(at) + 1);
        }
        break;
      case 6:  // a whole text, cut by the shell
        texts.push_back(row_of(list, ",\"w\":" + std::to_string(step)).joined());
        ASSERT_TRUE(shell_.emit_json_text("runtime-state", texts.back()).ok());
        continue;
      default:  // nothing in the list changed
        break;
    }
    const JsonPieces row = row_of(list, pick(2) ? "" : ",\"t\":{\"step\":" + std::to_string(step) + "}");
    texts.push_back(row.joined());
    ASSERT_TRUE(shell_.emit_json_pieces("runtime-state", row).ok());
  }
  const PageRun run = run_page(shell_, texts, dir_);
  ASSERT_EQ(run.checked, static_cast<int>(texts.size())) << run.output;
  EXPECT_TRUE(run.mismatches.empty()) << run.mismatches.dump(1);
  EXPECT_GT(run.kept, 0) << run.output;
}

}  // namespace
}  // namespace zelto::shell
