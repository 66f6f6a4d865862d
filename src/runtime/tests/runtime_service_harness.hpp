#pragma once
// The runtime service actor on virtual time over an app fixture, with the
// command table the main window calls it through. A test's harness derives
// from it, chooses the actor's consumers and calls `start`.

#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "commands/runtime_commands.hpp"
#include "runtime/runtime_service.hpp"
#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "core/virtual_time.hpp"
#include "runtime_engine/modes/interactive_vote.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>

namespace zelto::app::testing {

/// Viewer Vic's like message `msg_id` of `count` likes.
inline engine::LiveLikeEvent vic_likes(const char* msg_id, int count) {
  engine::LiveLikeEvent like;
  like.userId = "v1";
  like.nickname = "Vic";
  like.msgId = msg_id;
  like.count = count;
  return like;
}

/// Viewer Val's comment message `msg_id` naming anchor Anna.
inline engine::LiveCommentEvent val_comments(const char* msg_id) {
  engine::LiveCommentEvent comment;
  comment.userId = "v2";
  comment.nickname = "Val";
  comment.msgId = msg_id;
  comment.comment = "go anna";
  return comment;
}

/// Viewer Uma's rose (10 diamonds) of message `msgId`; with `combo`, the first
/// message of combo streak "g1".
inline engine::LiveGiftEvent rose(const char* msgId, bool combo = false) {
  engine::LiveGiftEvent gift;
  gift.userId = "u1";
  gift.nickname = "Uma";
  gift.giftId = "5655";
  gift.giftName = "Rose";
  gift.unitPrice = 10;
  gift.quantity = 1;
  gift.msgId = msgId;
  gift.messageId = msgId;
  gift.timestamp = 1'700'000'000'000;
  if (combo) {
    gift.isCombo = true;
    gift.groupId = "g1";
    gift.sendType = 1;
    gift.repeatCount = 1;
    gift.repeatEnd = false;
  }
  return gift;
}

struct RuntimeServiceHarness {
  /// `tag` names the fixture's temporary folder.
  explicit RuntimeServiceHarness(const std::string& tag) : f(tag) {}
  ~RuntimeServiceHarness() { stop(); }
  RuntimeServiceHarness(const RuntimeServiceHarness&) = delete;
  RuntimeServiceHarness& operator=(const RuntimeServiceHarness&) = delete;

  /// Spawns the actor over `deps` (its clock the virtual one, its log folder the
  /// fixture's), registers its handle as the app's RuntimeService and runs it idle.
  void start(RuntimeServiceDeps deps) {
    auto [tx, rx] = channel<RuntimeServiceMessage>();
    deps.clock = &vt.clock;
    deps.log_folder = f.options.log_folder;
    actor = spawn(vt.executor(), run_runtime_service(std::move(deps), std::move(rx)), "runtime service");
    service = std::make_shared<RuntimeService>(std::move(tx));
    f.app->services().add<RuntimeService>(service);
    vt.run_ready();
  }
  /// Ends the actor; may be called again. A harness whose deps point at its own
  /// members calls it in its destructor, before those members go.
  void stop() {
    f.app->services().get<RuntimeService>().reset();
    actor.abort();
    vt.run_ready();
  }

  /// Runs a command through the command table as the main window would: its
  /// arguments checked first, then the handler; a rejection is {"rejected": text}.
  nlohmann::json invoke(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
    const CommandEntry* entry = table.find(command);
    if (!entry) return nlohmann::json{{"rejected", "no such command"}};
    auto args = extract_args(*entry, std::move(body));
    if (!args.ok()) return nlohmann::json{{"rejected", args.error()}};
    CommandContext ctx{f.app, shell::Caller{"main", "zelto://localhost", "", true}, command};
    auto answer = vt.run(entry->task(std::move(ctx), std::move(*args)));
    if (!answer) return nlohmann::json{{"rejected", "still waiting"}};
    if (!answer->ok()) return nlohmann::json{{"rejected", answer->error()}};
    return **answer;
  }
  /// Starts a command as the main window would, without waiting for it.
  TaskHandle start_command(const std::string& command, nlohmann::json body = nlohmann::json::object()) {
    const CommandEntry* entry = table.find(command);
    EXPECT_NE(entry, nullptr) << command;
    if (!entry) return {};
    auto args = extract_args(*entry, std::move(body));
    EXPECT_TRUE(args.ok()) << command;
    if (!args.ok()) return {};
    CommandContext ctx{f.app, shell::Caller{"main", "zelto://localhost", "", true}, command};
    auto task = [](boost::asio::awaitable<CommandAnswer> run) -> boost::asio::awaitable<void> {
      (void)co_await std::move(run);
    };
    return spawn(vt.executor(), task(entry->task(std::move(ctx), std::move(*args))), command);
  }

  VirtualTime vt;
  AppFixture f;
  std::shared_ptr<RuntimeService> service;
  CommandTable table = build_command_table();
  TaskHandle actor;
};

}  // namespace zelto::app::testing
