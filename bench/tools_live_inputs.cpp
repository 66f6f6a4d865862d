// Guards the live intake of the interactive tools: a running vote and a
// running like board fed, per simulated second, 5,000 comments and 20,000
// likes from 50,000 distinct viewers, through the live fan-out, with the
// throttled state publications (250 ms) written as they would be sent.
// Figures: inputs per second on one core (items_per_second, goal >= 100,000)
// and the process's peak resident memory (peak_rss_kib), which must stay
// flat as the number of inputs grows.

#include "live/live_fanout.hpp"
#include "tools/tools_service.hpp"
#include "core/virtual_time.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using namespace zelto;
using namespace zelto::app;
using Json = nlohmann::json;

constexpr int kViewers = 50'000;
constexpr int kCommentsPerSecond = 5'000;
constexpr int kLikesPerSecond = 20'000;

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void BM_ToolsLiveInputs(benchmark::State& state) {
  VirtualTime vt;
  std::size_t written = 0;
  ToolsServiceDeps deps;
  deps.executor = vt.executor();
  deps.clock = &vt.clock;
  deps.emitter.voting = [&](const engine::VotingToolRuntimeState& s) {
    written += engine::write_voting_tool_state_value(s).dump().size();
  };
  deps.emitter.lucky_draw = [](const engine::LuckyDrawRuntimeState&) {};
  deps.emitter.like_board = [&](const engine::LikeBoardRuntimeState& s) {
    written += engine::write_like_board_state_value(s).dump().size();
  };
  auto service = ToolsService::create(std::move(deps));
  auto command = [&](ToolCommand c, Json payload) { (void)vt.run(service->command(c, std::move(payload))); };
  Json options = Json::array();
  for (const char* text : {"Red", "Green", "Blue", "Gold"}) options.push_back({{"text", text}});
  command(ToolCommand::voting_configure, {{"configs", Json::array({{{"id", "v"},
                                                       {"roomTiktokId", "room"},
                                                       {"config", {{"durationSeconds", 86400}, {"options", options}}}}})}});
  command(ToolCommand::voting_start, {{"configId", "v"}});
  command(ToolCommand::like_board_configure, {{"config", {{"id", "b"}, {"roomTiktokId", "room"}, {"config", {{"displayRange", {1, 100}}}}}}});
  command(ToolCommand::like_board_start, Json::object());

  LiveDispatchContext ctx;
  ctx.state = std::make_shared<LiveDispatchState>();
  ctx.state->tools = service;
  ctx.state->clock = &vt.clock;

  std::vector<std::string> viewers;
  viewers.reserve(kViewers);
  for (int i = 0; i < kViewers; ++i) viewers.push_back(std::to_string(7'000'000'000LL + i));
  const char* votes[] = {"1", "2", "3", "4", "red", " Blue "};

  std::uint64_t message = 1;
  std::size_t viewer = 0;
  LiveChatRecord chat;
  LiveLikeRecord like;
  for (auto _ : state) {
    // One simulated second in 100 slices of 10 ms.
    for (int slice = 0; slice < 100; ++slice) {
      for (int i = 0; i < kCommentsPerSecond / 100; ++i) {
        chat.user.userId = viewers[viewer++ % kViewers];
        chat.content = votes[message % 6];
        chat.msgId = std::to_string(message++);
        chat.id = *chat.msgId;
        fan_out_chat(ctx, chat);
      }
      for (int i = 0; i < kLikesPerSecond / 100; ++i) {
        like.user.userId = viewers[viewer++ % kViewers];
        like.user.nickname = "viewer";
        like.msgId = std::to_string(message++);
        like.count = 1 + static_cast<int>(message % 15);
        fan_out_like(ctx, like);
      }
      vt.advance(std::chrono::milliseconds(10));
    }
  }
  state.SetItemsProcessed(state.iterations() * (kCommentsPerSecond + kLikesPerSecond));
  state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
  state.counters["published_bytes_per_input"] =
      static_cast<double>(written) / static_cast<double>(state.iterations() * (kCommentsPerSecond + kLikesPerSecond));
  (void)vt.run(service->stop());
  vt.run_ready();
}
BENCHMARK(BM_ToolsLiveInputs)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
