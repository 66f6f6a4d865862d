// The minute summaries from counters the test sets, on virtual time.
#include "pipeline_diagnostics/pipeline_diagnostics.hpp"

#include "browser_collector/collect_bridge.hpp"
#include "collector_log/collector_log_service.hpp"
#include "core/runtime.hpp"
#include "core/virtual_time.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace zelto::app {
namespace {

using namespace std::chrono_literals;

// One value that is not 0 brings out its whole group with the zeros in place, and leaves the other
// group out.
TEST(PipelineSummaries, EachGroupIsWrittenOnlyWhenOneOfItsValuesIsNotZero) {
  EXPECT_TRUE(pipeline_summaries({}).empty());

  PipelineSnapshot stale;
  stale.stale_trips = 1;
  EXPECT_EQ(pipeline_summaries(stale),
            (std::vector<PipelineSummary>{{kCollectorStallSummary,
                                           {{"frame_gap_max_ms", 0}, {"msg_gap_max_ms", 0}, {"pong_received", 0},
                                            {"stale_trips", 1}}}}));

  PipelineSnapshot dropped;
  dropped.telemetry_dropped = 4;
  dropped.gift_pipeline_reached = 9;
  EXPECT_EQ(pipeline_summaries(dropped),
            (std::vector<PipelineSummary>{{kGiftPipelineSummary,
                                           {{"container_decode_failures", 0},
                                            {"gift_messages_seen", 0},
                                            {"gift_inner_decode_errors", 0},
                                            {"gift_pipeline_reached", 9},
                                            {"telemetry_dropped", 4},
                                            {"uplink_critical_dropped", 0}}}}));

  // The browser line has a function of its own, since its two counts are not part of the snapshot.
  EXPECT_EQ(browser_line_summary(0, 0), std::nullopt);
  EXPECT_EQ(browser_line_summary(0, 2),
            (PipelineSummary{kBrowserLineSummary, {{"browser_frames_dropped", 0}, {"browser_reports_refused", 2}}}));
}

// The summary task on virtual time over counters of its own; what it writes
// is kept.
struct SummaryRig {
  // Running the ready work takes the task to its first sleep, so its schedule starts at the rig's
  // time zero, before a test advances the clock. The callback holds `this`, so the rig has to stay
  // where it was built.
  SummaryRig() {
    task = spawn(vt.executor(), pipeline_diagnostics_summary_task(log, vt.clock, counters, browser_line,
                                                                  [this](const auto& s) { written.push_back(s); }));
    vt.run_ready();
  }
  // The abort is carried out here, while the counters, the slot and `written` that the task refers
  // to still exist.
  ~SummaryRig() {
    task.abort();
    vt.run_ready();
  }

  // The order of the members matters: `log` is built from the queue's sender and the executor of
  // `vt`, so both must come before it.
  VirtualTime vt;
  PipelineCounters counters;
  // The pair also keeps the receiver, so the log service's channel stays open for the whole test.
  std::pair<Sender<CollectorLogItem>, Receiver<CollectorLogItem>> queue =
      bounded_channel<CollectorLogItem>(kCollectorLogQueueCapacity);
  CollectorLogService log{std::move(queue.first), vt.executor()};
  browser_collect::ActiveCollectSlot browser_line;
  std::vector<PipelineSummary> written;
  TaskHandle task;
};

TEST(PipelineSummaries, EveryMinuteReportsOnlyWhatHappenedInIt) {
  SummaryRig rig;
  // std::tie makes these names references to the rig's members, so changes to the counters reach
  // the task.
  auto [vt, counters, log, written] = std::tie(rig.vt, rig.counters, rig.log, rig.written);
  EXPECT_TRUE(written.empty());  // nothing at start

  // The larger value sits in the middle, so neither the first nor the last call alone would give
  // the expected 12000.
  record_max(counters.frame_gap_max_ms, 1000);
  record_max(counters.frame_gap_max_ms, 12000);
  record_max(counters.frame_gap_max_ms, 1000);
  counters.pong_received += 3;
  log.telemetry_dropped() += 2;
  // One millisecond short of the tick; the next step reaches it exactly.
  vt.advance(59'999ms);
  EXPECT_TRUE(written.empty());
  vt.advance(1ms);
  // The stall group comes first, then the gift group, which the telemetry count alone has brought
  // out.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].fields[0], (std::pair<std::string_view, std::uint64_t>{"frame_gap_max_ms", 12000}));
  EXPECT_EQ(written[0].fields[2].second, 3u);
  EXPECT_EQ(written[1].fields[4], (std::pair<std::string_view, std::uint64_t>{"telemetry_dropped", 2}));
  EXPECT_EQ(log.telemetry_dropped().load(), 0u);

  // 900 is below the earlier 12000, so it can only show up if the swap put the maximum back to 0.
  record_max(counters.frame_gap_max_ms, 900);
  vt.advance(60s);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[2].message, kCollectorStallSummary);
  EXPECT_EQ(written[2].fields[0].second, 900u);

  vt.advance(60s);  // a quiet minute writes nothing
  EXPECT_EQ(written.size(), 3u);
}

// What the browser line's page bridge turned away reaches the minute summary
// through the bridge's own counts, each minute only its own.
TEST(PipelineSummaries, TheBrowserLinesDroppedFramesAndRefusedReportsAreSummedUpEveryMinute) {
  SummaryRig rig;
  auto [vt, browser_line, written] = std::tie(rig.vt, rig.browser_line, rig.written);
  // The frame limit is inclusive: below, 8 bytes pass and 9 are dropped.
  browser_line.set_limits({.max_frame_bytes = 8, .max_queued_frames = 16});
  const std::string token = "00112233445566778899aabbccddeeff";
  // The receiving end stays in scope, so an accepted frame has a queue to go to.
  auto [queue, received] = channel<browser_collect::BridgeMessage>();
  browser_collect::ActiveCollectSlot::Entry entry;
  entry.queue = std::move(queue);
  // The session number is part of the caller's expected label: 3 goes with "browser-collect-3",
  // and "browser-collect-4" is refused.
  entry.session = 3;
  entry.token = token;
  entry.page_origin = "https://www.tiktok.com";
  browser_line.replace(std::move(entry));
  auto frame = [](std::size_t bytes) {
    return browser_collect::BridgeMessage(browser_collect::Frame{"p:1", std::vector<std::uint8_t>(bytes, 7)});
  };

  EXPECT_TRUE(browser_line.forward(token, "browser-collect-3", "https://www.tiktok.com", frame(8)));
  EXPECT_FALSE(browser_line.forward(token, "browser-collect-3", "https://www.tiktok.com", frame(9)));
  // A wrong token here and a wrong caller next. Both frames have one byte, so size plays no part
  // and the two count as refused reports, not as dropped frames.
  EXPECT_FALSE(browser_line.forward("3", "browser-collect-3", "https://www.tiktok.com", frame(1)));
  EXPECT_FALSE(browser_line.forward(token, "browser-collect-4", "https://www.tiktok.com", frame(1)));
  vt.advance(60s);
  EXPECT_EQ(written, (std::vector<PipelineSummary>{
                         {kBrowserLineSummary, {{"browser_frames_dropped", 1}, {"browser_reports_refused", 2}}}}));
  // Taking the counts for the summary has put them back to 0.
  EXPECT_EQ(browser_line.dropped_frames(), 0u);
  EXPECT_EQ(browser_line.refused_reports(), 0u);

  // One oversized frame in the second minute gives 1 and 0; without the reset the totals would
  // read 2 and 2.
  EXPECT_FALSE(browser_line.forward(token, "browser-collect-3", "https://www.tiktok.com", frame(100)));
  vt.advance(60s);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].fields, (std::vector<std::pair<std::string_view, std::uint64_t>>{
                                   {"browser_frames_dropped", 1}, {"browser_reports_refused", 0}}));
  vt.advance(60s);  // a minute with nothing turned away writes nothing
  EXPECT_EQ(written.size(), 2u);
}

}  // namespace
}  // namespace zelto::app
