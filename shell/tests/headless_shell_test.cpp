/*
 * Runs the shell without real windows: a test starts it, makes calls as the page of a named
 * window, and reads the answers or the scripts sent to that page. A plugin call meets the access
 * policy first and a plugin after it; an event goes to pages that listened before it was sent.
 * Long JSON states travel as pieces, whole or as a difference from what the page holds, and the
 * Page model rebuilds them so that they can be compared byte for byte. The remaining tests check
 * the helpers that parse messages, write scripts and size windows.
 */
#include "shell/headless_shell.hpp"

#include "shell/capabilities.hpp"
#include "shell/shell_base.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <atomic>

namespace zelto::shell {
namespace {

using nlohmann::json;

WindowConfig window_config(const char* label) {
  WindowConfig config;
  config.label = label;
  return config;
}

// Uses the built-in grants, so plugin calls in these tests are judged by them; a test that wants
// no policy clears access itself.
ShellConfig headless_main_config() {
  ShellConfig config;
  config.main_window.label = "main";
  config.single_instance = false;
  config.access = builtin_access_policy();
  return config;
}

// An application with one own command, "echo", answering its arguments.
ShellHandlers echo_app(std::vector<std::string>* events = nullptr) {
  ShellHandlers handlers;
  handlers.command = [](Invocation& inv) {
    if (inv.command != "echo") return false;
    inv.responder.resolve(std::get<json>(inv.body));
    return true;
  };
  // The lambdas keep the bare pointer, so the vector must outlive the shell; the test that uses it
  // declares it first.
  if (events) {
    handlers.window_event = [events](Window& w, WindowEvent e) {
      events->push_back(w.label() + (e == WindowEvent::destroyed ? ":destroyed" : ":close_requested"));
    };
    handlers.run_event = [events](AppHandle&, RunEvent e) {
      if (e != RunEvent::ready) events->push_back(e == RunEvent::exit ? "exit" : "exit_requested");
    };
  }
  return handlers;
}

TEST(HeadlessShell, RoutesOwnCommandsAndAnswersUnknownNames) {
  HeadlessShell shell;
  shell.start(headless_main_config(), echo_app());
  auto answer = shell.call("main", "echo", json{{"a", 1}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json(), (json{{"a", 1}}));
  auto missing = shell.call("main", "Echo");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "Command Echo not found");
  // A plugin command no grant names is refused before any plugin is asked;
  // a granted one nobody handles is not found.
  EXPECT_EQ(shell.call("main", "plugin:nothing|x").body, "Command plugin:nothing|x not allowed by ACL");
  EXPECT_EQ(shell.call("main", "plugin:path|join").body, "Command plugin:path|join not found");
}

TEST(HeadlessShell, RefusesBuiltInPluginsToRemotePages) {
  HeadlessShell shell;
  shell.start(headless_main_config(), echo_app());
  auto answer = shell.call("browser-collect-1", "plugin:event|listen", json{{"event", "x"}},
                           "https://www.tiktok.com");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, "Command plugin:event|listen not allowed by ACL");
}

TEST(HeadlessShell, PassesPluginCommandsOnlyToGrantedCallers) {
  HeadlessShell shell;
  std::atomic<int> handled{0};
  // The counter goes up before the command is looked at, so it shows every call that gets past the
  // policy, handled or not.
  shell.add_plugin(Plugin{"browser-collect", nullptr, [&](const std::string& cmd, Invocation& inv) {
                            ++handled;
                            if (cmd != "frame") return false;
                            inv.responder.resolve(inv.caller.window_label);
                            return true;
                          }});
  shell.start(headless_main_config(), echo_app());
  EXPECT_EQ(shell.call("browser-collect-3", "plugin:browser-collect|frame", json::object(), "https://www.tiktok.com")
                .json(),
            "browser-collect-3");
  EXPECT_EQ(shell.call("browser-collect-3", "plugin:browser-collect|frame", json::object(), "https://x.test").body,
            "Command plugin:browser-collect|frame not allowed by ACL");
  EXPECT_EQ(shell.call("main", "plugin:browser-collect|frame").body,
            "Command plugin:browser-collect|frame not allowed by ACL");
  EXPECT_EQ(shell.call("browser-collect-3", "plugin:browser-collect|other").body,
            "Command plugin:browser-collect|other not allowed by ACL");
  // Only the granted call reached the plugin.
  EXPECT_EQ(handled.load(), 1);
}

TEST(HeadlessShell, RefusesEveryPluginCallWithoutAnAccessPolicy) {
  HeadlessShell shell;
  auto config = headless_main_config();
  // With no policy the answer is a refusal, not free passage: the same call from "main" succeeds
  // under the built-in grants.
  config.access = nullptr;
  shell.start(std::move(config), echo_app());
  EXPECT_EQ(shell.call("main", "plugin:event|listen", json{{"event", "x"}}).body,
            "Command plugin:event|listen not allowed by ACL");
}

TEST(HeadlessShell, OpensOnlyUrlsInsideTheOpenerScope) {
  HeadlessShell shell;
  shell.start(headless_main_config(), echo_app());
  EXPECT_TRUE(shell.call("main", "plugin:opener|open_url", json{{"url", "https://example.org/a"}}).ok);
  EXPECT_TRUE(shell.call("main", "plugin:opener|open_url", json{{"url", "mailto:a@example.org"}}).ok);
  // The command itself is granted, so this refusal comes from the URL check and has its own text;
  // the address must not show up among the opened ones.
  EXPECT_EQ(shell.call("main", "plugin:opener|open_url", json{{"url", "file:///etc/passwd"}}).body,
            "url not allowed: file:///etc/passwd");
  EXPECT_EQ(shell.opened_urls(), (std::vector<std::string>{"https://example.org/a", "mailto:a@example.org"}));
}

TEST(HeadlessShell, DeliversEventsOnlyToPagesThatListen) {
  HeadlessShell shell;
  shell.start(headless_main_config(), echo_app());
  ASSERT_TRUE(shell.create_window(window_config("widget-preview")).ok());
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-status"}}).ok);
  ASSERT_TRUE(shell.emit("runtime-status", json{{"k", "v"}}).ok());
  // No page listens for "other": it adds no script, yet emitted() counts it, so that record tells
  // what was sent and not what was delivered.
  ASSERT_TRUE(shell.emit("other", 1).ok());
  auto scripts = shell.page_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatch(\"runtime-status\",{\"k\":\"v\"});");
  EXPECT_TRUE(shell.page_scripts("widget-preview").empty());
  EXPECT_EQ(shell.emitted().size(), 2u);

  // A page's own emit reaches the listeners too; after unlisten nothing does.
  ASSERT_TRUE(shell.call("main", "plugin:event|emit", json{{"event", "runtime-status"}, {"payload", 2}}).ok);
  EXPECT_EQ(shell.page_scripts("main").size(), 2u);
  ASSERT_TRUE(shell.call("main", "plugin:event|unlisten", json{{"event", "runtime-status"}}).ok);
  ASSERT_TRUE(shell.emit("runtime-status", 3).ok());
  EXPECT_EQ(shell.page_scripts("main").size(), 2u);
}

TEST(HeadlessShell, APagesEventWithAnOversizedTextIsRefusedAndReachesNoListener) {
  HeadlessShell shell;
  shell.start(headless_main_config(), echo_app());
  ASSERT_TRUE(shell.create_window(window_config("widget-preview")).ok());
  ASSERT_TRUE(shell.call("widget-preview", "plugin:event|listen", json{{"event", "e"}}).ok);
  const std::string huge(std::size_t{10} << 20, 'x');
  struct Row {
    std::string command;
    json args;
    std::string error;  // empty: delivered
  };
  // The first row has a text of exactly 65536 characters and passes, so that limit is inclusive.
  // The key nearest to the text picks the limit: 65536 under `payload`, `event` or `comment`, 1024
  // under `nickname`, and 4096 for a key itself. The error names the nearest key, while the words
  // before it name the argument.
  const Row rows[] = {
      {"emit", {{"event", "e"}, {"payload", {{"comment", std::string(65536, 'c')}}}}, ""},
      {"emit", {{"event", "e"}, {"payload", huge}}, "invalid args `payload` for command `plugin:event|emit`: text "
                                                    "under `payload` is 10485760 bytes long, more than the 65536 allowed"},
      {"emit_to", {{"target", "widget-preview"}, {"event", "e"}, {"payload", {{"list", {{{"nickname", huge}}}}}}},
       "invalid args `payload` for command `plugin:event|emit_to`: text under `nickname` is 10485760 bytes long, "
       "more than the 1024 allowed"},
      {"emit", {{"event", "e"}, {"payload", {{huge, 1}}}}, "invalid args `payload` for command `plugin:event|emit`: "
                                                           "an object key is 10485760 bytes long, more than the 4096 allowed"},
      {"emit", {{"event", huge}, {"payload", 1}}, "invalid args `event` for command `plugin:event|emit`: text under "
                                                 "`event` is 10485760 bytes long, more than the 65536 allowed"},
  };
  std::size_t delivered = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.args.dump().substr(0, 80));
    auto answer = shell.call("main", "plugin:event|" + row.command, row.args);
    if (row.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.body;
      ++delivered;
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.body, row.error);
    }
    EXPECT_EQ(shell.page_scripts("widget-preview").size(), delivered);
  }
}

TEST(HeadlessShell, RejectsACallNobodyAnswered) {
  HeadlessShell shell;
  ShellHandlers handlers;
  handlers.command = [](Invocation&) { return true; };  // takes the call and drops it
  shell.start(headless_main_config(), std::move(handlers));
  // Returning true claims the call, so no not-found answer is given; the responder goes away
  // unanswered and the call is rejected with its own text, so that the page is not left waiting.
  auto answer = shell.call("main", "anything");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, Responder::kDroppedText);
}

TEST(HeadlessShell, ClosingTheLastWindowEndsTheLoopAfterTheExitEvents) {
  std::vector<std::string> events;
  HeadlessShell shell;
  shell.start(headless_main_config(), echo_app(&events));
  ASSERT_TRUE(shell.create_window(window_config("widget-main")).ok());
  shell.user_close("main");
  shell.drain();
  // "main" is gone while "widget-main" is still open, so the loop must go on: no exit event yet.
  EXPECT_EQ(events, (std::vector<std::string>{"main:close_requested", "main:destroyed"}));
  // destroy() skips the close request that a user's closing raises, hence no
  // "widget-main:close_requested" in the final list; as this is the last window, both exit events
  // follow.
  ASSERT_TRUE(shell.get_window("widget-main")->destroy().ok());
  auto code = shell.join();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"main:close_requested", "main:destroyed", "widget-main:destroyed",
                                              "exit_requested", "exit"}));
}

TEST(HeadlessShell, RequestedExitCarriesItsCode) {
  HeadlessShell shell;
  shell.start(headless_main_config(), echo_app());
  shell.request_exit(3);
  auto code = shell.join();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 3);
  EXPECT_TRUE(shell.windows().empty());
}

TEST(ParseBridgeMessage, ReadsCallsAndRefusesMalformedOnes) {
  auto call = parse_bridge_message(R"({"key":"k","id":7,"cmd":"log_write","args":{"payload":1}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "log_write");
  EXPECT_EQ(std::get<json>(call->body), (json{{"payload", 1}}));

  // A body is one of two kinds: "args" gives JSON, "bytes" gives raw bytes. The key is absent here
  // and parsing still succeeds, so a missing key has to be noticed by whoever reads the result.
  auto bytes = parse_bridge_message(R"({"id":1,"cmd":"x","bytes":[0,255]})");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes->body), (std::vector<std::uint8_t>{0, 255}));

  struct Row {
    const char* text;
    const char* error;
  };
  // A negative id counts as none at all, and 256 is refused because a byte ends at 255; the two
  // good values above are the ends of the range.
  const Row rows[] = {
      {"{", "bridge message is not a JSON object"},
      {"[]", "bridge message is not a JSON object"},
      {R"({"cmd":"x"})", "bridge message has no call id"},
      {R"({"id":-1,"cmd":"x"})", "bridge message has no call id"},
      {R"({"id":1})", "bridge message has no command name"},
      {R"({"id":1,"cmd":"x","bytes":[256]})", "bridge message has malformed bytes"},
  };
  for (const auto& row : rows) {
    auto r = parse_bridge_message(row.text);
    ASSERT_FALSE(r.ok()) << row.text;
    EXPECT_EQ(r.error(), row.error) << row.text;
  }
}

TEST(SettleScript, QuotesErrorsAndPassesJsonThrough) {
  // A success body is set in unquoted, so it must be valid JSON already; an error is plain text
  // and becomes a quoted, escaped string.
  EXPECT_EQ(settle_script(4, true, "{\"a\":1}"), "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.settle(4,true,{\"a\":1});");
  EXPECT_EQ(settle_script(5, false, "bad \"x\"</script>"),
            "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.settle(5,false,\"bad \\\"x\\\"</script>\");");
}

TEST(OriginOf, KeepsSchemeHostAndPort) {
  struct Row {
    const char* url;
    const char* origin;
  };
  // The user and password are dropped and the port is kept, scheme and host come out in lower
  // case, and a URL without a host has an empty origin.
  const Row rows[] = {
      {"zelto://localhost/index.html?window=main", "zelto://localhost"},
      {"https://www.tiktok.com/@x/live", "https://www.tiktok.com"},
      {"http://user:pw@127.0.0.1:38521/a", "http://127.0.0.1:38521"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(origin_of(row.url), row.origin) << row.url;
}

TEST(BridgeScript, EmbedsLabelAndKeyAsJsonTexts) {
  auto script = bridge_script("main\"</script>", "k1");
  EXPECT_NE(script.find("label: \"main\\\"</script>\""), std::string::npos);
  EXPECT_NE(script.find("message.key = \"k1\";"), std::string::npos);
  EXPECT_NE(script.find("handlers[\"zelto\"]"), std::string::npos);
}

TEST(BridgeScript, CarriesTheDevelopmentVendorAddressOnlyWhenItIsAWebUrl) {
  struct Row {
    const char* value;
    const char* carried;
  };
  // The value is written with every character escaped, so no placeholder
  // inside it ("LABEL") is filled in.
  const Row rows[] = {
      {"https://127.0.0.1:9/LABEL", "devApiBaseUrl: \"\\u0068\\u0074\\u0074\\u0070\\u0073"},
      {"file:///etc/passwd", "devApiBaseUrl: null,"},
      {nullptr, "devApiBaseUrl: null,"},
  };
  // The variable is changed between calls and the script must follow, so its value has to be read
  // anew for each script. setenv works on the whole process, so the variable is cleared at the end
  // for the tests after this one.
  for (const auto& row : rows) {
    if (row.value)
      ::setenv("ZELTO_DEV_API_BASE_URL", row.value, 1);
    else
      ::unsetenv("ZELTO_DEV_API_BASE_URL");
    const auto script = bridge_script("main", "k1");
    EXPECT_NE(script.find(row.carried), std::string::npos) << (row.value ? row.value : "unset");
    EXPECT_EQ(script.find("/LABEL"), std::string::npos);
  }
  ::unsetenv("ZELTO_DEV_API_BASE_URL");
}

// What a page's bridge does with the deliveries of events sent as JSON text:
// builds each text from the pieces it holds of the event and the new ones.
struct Page {
  struct Held {
    // The epoch ties a difference to the pieces it was made against; a difference of another epoch
    // cannot be built on them.
    std::uint64_t epoch = 0;
    std::vector<std::string> pieces;
  };
  std::map<std::string, Held> held;
  std::vector<std::string> texts;   // every text it built, in order
  std::vector<std::uint64_t> missed;  // epochs of differences it could not build

  void take(const std::string& script) {
    static const std::string plain = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatch(";
    static const std::string prefix = "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatchPieces(";
    // A text sent as it is leaves the held pieces alone, so a later difference can still build on
    // them.
    if (script.compare(0, plain.size(), plain) == 0) {
      // The event's name, a comma, the text as it is.
      const auto text_at = script.find("\",", plain.size()) + 2;
      return texts.push_back(script.substr(text_at, script.size() - text_at - 2));
    }
    ASSERT_EQ(script.compare(0, prefix.size(), prefix), 0) << script;
    // The arguments are the event, the epoch, whether the text is whole, and the steps; brackets
    // around them make one JSON array.
    const json args = json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]");
    const std::string event = args[0];
    const auto epoch = args[1].get<std::uint64_t>();
    const bool whole = args[2];
    auto it = held.find(event);
    // A difference points into earlier pieces, so it needs pieces held for this event under the
    // same epoch. Otherwise the epoch is noted, which is what a page sends back as "missed".
    if (!whole && (it == held.end() || it->second.epoch != epoch)) return missed.push_back(epoch);
    std::vector<std::string> pieces;
    for (const auto& step : args[3]) {
      if (step[0].is_number()) {
        // A step of two numbers is a run, first place and count: [1,2999] copies pieces 1 to 2999.
        // They go to a new list because the held one must stay unchanged until the last step has
        // been read.
        for (std::size_t k = step[0], n = step[1]; n-- > 0; ++k) pieces.push_back(it->second.pieces.at(k));
      } else {
        // Other steps bring new pieces: a string is a fragment of text that need not parse alone,
        // an array wraps one list entry.
        for (const auto& piece : step) {
          if (piece.is_string()) {
            pieces.push_back(piece);
            continue;
          }
          // A value piece is parsed on its own: one entry, with its comma.
          std::string value = piece.at(0);
          pieces.push_back(value);
          // The comma belongs to the stored piece but not to the value, so it is taken off the
          // copy after the piece has been kept.
          if (!value.empty() && value.back() == ',') value.pop_back();
          EXPECT_TRUE(json::accept(value)) << value;
        }
      }
    }
    std::string text;
    for (const auto& piece : pieces) text += piece;
    // The text is joined before this line because the pieces are moved away here. They replace the
    // old ones after a difference too, since the next difference counts places in this state.
    held[event] = {epoch, std::move(pieces)};
    texts.push_back(std::move(text));
  }
};

// Lists the entries from `from` up to but not including `to`. The count stands before the list, so
// one more entry changes the text in two places.
std::string entries(int from, int to, const std::string& tail = "") {
  std::string list;
  for (int i = from; i < to; ++i) list += (list.empty() ? "" : ",") + json{{"id", i}, {"name", "viewer " + std::to_string(i)}}.dump();
  return "{\"count\":" + std::to_string(to - from) + ",\"list\":[" + list + "]" + tail + "}";
}

// A text long enough to go in pieces.
std::string long_text(const std::string& value) {
  // The padding alone reaches the threshold, so even a tiny value goes in pieces.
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
  shell.start(headless_main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  // The shell is given text and not parsed JSON, so the state that is cut short must go through
  // and come out unchanged as well.
  for (const auto& state : states) ASSERT_TRUE(shell.emit_json_text("runtime-state", state).ok());
  Page page;
  const auto scripts = shell.page_scripts("main");
  for (const auto& script : scripts) page.take(script);
  EXPECT_EQ(page.texts, states);
  EXPECT_TRUE(page.missed.empty());
  EXPECT_EQ(scripts.at(9), "window.__ZELTO_IPC__&&window.__ZELTO_IPC__.dispatch(\"runtime-state\",{\"a\":1});");
}

TEST(TextDeliveries, ALongListGainingOneEntryCarriesOnlyThatEntry) {
  HeadlessShell shell;
  shell.start(headless_main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  // The start of the text with the count is piece 0 and the entries follow from piece 1. The count
  // changes, and entry 2999 gains a comma because it is no longer the last, so pieces 1 to 2999,
  // entries 0 to 2998, are what stays: the run [1,2999].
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

// A row as a writer that keeps its list entries in blocks hands it on.
JsonBlockPtr entry_block(int from, int to, bool last = false) {
  std::string text;
  // Each end lies just past an entry and its comma. For entries 0 and 1, each 26 characters long,
  // the ends are 27 and 54, or 27 and 53 when `last` leaves off the final comma.
  std::vector<std::uint32_t> ends;
  for (int i = from; i < to; ++i) {
    text += json{{"id", i}, {"name", "viewer " + std::to_string(i)}}.dump();
    if (!last || i + 1 < to) text += ',';
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  return JsonBlock::entries(std::move(text), std::move(ends));
}

JsonPieces row_of(const std::vector<JsonBlockPtr>& entries, const std::string& tail) {
  JsonPieces row;
  // The text before the first block and after the last one goes through text(), in the order of
  // the row; finish() comes after everything is added.
  row.text() = "{\"list\":[";
  for (const auto& block : entries) row.add(block);
  row.text() += "]" + tail + "}";
  row.finish();
  return row;
}

TEST(TextDeliveries, RowsOfSharedBlocksCarryOnlyWhatIsNewToThePage) {
  // c holds the entries of b again and two more, in another block. What the page holds is matched
  // entry by entry, so its copy of them is still used although the block is new.
  const auto a = entry_block(0, 200), b = entry_block(200, 400);
  const auto c = entry_block(200, 402), last = entry_block(402, 403, true);
  const auto rows = std::vector<JsonPieces>{
      row_of({a, b, entry_block(400, 401, true)}, ""),
      row_of({a, b, entry_block(400, 402, true)}, ",\"n\":1"),  // one more entry
      row_of({a, c, last}, ",\"n\":2"),                         // b written anew with more
      row_of({entry_block(1, 200), c, last}, ""),                // the first gone
      row_of({a, entry_block(7, 8, true)}, ",\"n\":\"\xEF\xBF\xBF\""),  // the mark pages use
      row_of({a, b, entry_block(400, 401, true)}, ""),
  };
  HeadlessShell shell;
  shell.start(headless_main_config(), {});
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  for (const auto& row : rows) ASSERT_TRUE(shell.emit_json_pieces("runtime-state", row).ok());
  Page page;
  const auto scripts = shell.page_scripts("main");
  for (const auto& script : scripts) page.take(script);
  std::vector<std::string> texts;
  for (const auto& row : rows) texts.push_back(row.joined());
  EXPECT_EQ(page.texts, texts);
  EXPECT_TRUE(page.missed.empty());
  // The kept blocks go as runs of the pieces the page holds; of the blocks
  // written anew only the entries it does not hold yet.
  ASSERT_EQ(scripts.size(), rows.size());
  // Piece 0 is the text before the list, so in a row starting with entry 0, entry n is piece n +
  // 1. Script 1 keeps [0,401], that text and entries 0 to 399, as entry 400 gains a comma. Script
  // 2 keeps one more, that very entry. Script 3 drops entry 0 and starts at piece 2, keeping
  // entries 1 to 402.
  const struct {
    std::size_t script;
    const char* carries;
    const char* not_carried;
  } checks[] = {
      {1, "[0,401]", "viewer 399"},
      {2, "[0,402]", "viewer 300"},
      {2, "viewer 402", "viewer 399"},
      {3, "[2,402]", "viewer 100"},
  };
  for (const auto& check : checks) {
    EXPECT_NE(scripts[check.script].find(check.carries), std::string::npos) << check.script << ": " << check.carries;
    EXPECT_EQ(scripts[check.script].find(check.not_carried), std::string::npos) << check.script << ": " << check.not_carried;
  }
  EXPECT_LT(scripts[1].size(), 300u);
  EXPECT_LT(scripts[3].size(), 400u);
}

TEST(TextDeliveries, APageThatLoadsAnewGetsTheWholeTextAgain) {
  HeadlessShell shell;
  shell.start(headless_main_config(), {});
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
  // Naming a missed epoch makes listen send the whole text at once, without a new emit: that is
  // script 2, read next.
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}, {"missed", page.missed[0]}}).ok);
  page.take(shell.page_scripts("main").at(2));
  EXPECT_EQ(page.texts, std::vector<std::string>{long_text(entries(0, 6))});
  // Asking again for that epoch sends nothing: a whole text went out since.
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}, {"missed", page.missed[0]}}).ok);
  // Still three scripts: otherwise a repeated request would bring another whole text each time.
  EXPECT_EQ(shell.page_scripts("main").size(), 3u);

  // A page that starts listening gets the next text whole, in a new epoch.
  ASSERT_TRUE(shell.call("main", "plugin:event|listen", json{{"event", "runtime-state"}}).ok);
  ASSERT_TRUE(shell.emit_json_text("runtime-state", long_text(entries(0, 7))).ok());
  Page reloaded;
  // Script 3 comes from the emit: listening without "missed" sends nothing by itself, it makes the
  // next text go whole.
  reloaded.take(shell.page_scripts("main").at(3));
  EXPECT_EQ(reloaded.texts, std::vector<std::string>{long_text(entries(0, 7))});
  ASSERT_TRUE(shell.emit_json_text("runtime-state", long_text(entries(0, 8))).ok());
  // This one may be a difference, since the page now holds the pieces of script 3 under the new
  // epoch.
  reloaded.take(shell.page_scripts("main").at(4));
  EXPECT_EQ(reloaded.texts.back(), long_text(entries(0, 8)));
}

TEST(WindowOpening, OpensAtItsSizeCutToTheWorkAreaNeverBelowItsMinimum) {
  WindowConfig main;
  main.width = 1000;
  main.height = 1040;
  main.min_width = 1000;
  main.min_height = 600;
  struct Row {
    PhysicalSize work;
    PhysicalSize opens;
  };
  // The size is cut to the work area first and raised to the minimum after: 1000 x 1040 in 800 x
  // 500 becomes 800 x 500, then 1000 x 600. The other way round it would end below the minimum. A
  // work area of zero counts as unknown and cuts nothing.
  const Row rows[] = {
      {{1920, 1040}, {1000, 1040}},  // room enough
      {{1920, 952}, {1000, 952}},    // a 1000 px screen under a panel
      {{800, 500}, {1000, 600}},     // smaller than the minimum: the minimum
      {{0, 0}, {1000, 1040}},        // no work area known
  };
  for (const Row& row : rows) {
    const PhysicalSize opens = opening_size(main, row.work);
    EXPECT_EQ(opens, row.opens) << row.work.width << "x" << row.work.height;
  }
  WindowConfig free_size;  // no minimum
  free_size.width = 800;
  free_size.height = 600;
  EXPECT_EQ(opening_size(free_size, {640, 480}), (PhysicalSize{640, 480}));
}

}  // namespace
}  // namespace zelto::shell
