/*
 * Turns the pipeline counters into summary events once a minute. The task sleeps to a fixed
 * schedule, swaps the counters into a snapshot, builds a summary for each group that has a value,
 * and hands it to `write`. The browser line's two counts come from its slot and are taken after
 * the counters. Because every take resets what it reads, a count is reported in one minute only,
 * and a second reader of the same counters would take values away from this one.
 */
#include "pipeline_diagnostics/pipeline_diagnostics.hpp"

#include "browser_collector/collect_bridge.hpp"
#include "collector_log/collector_log_service.hpp"
#include "core/log/log.hpp"

namespace zelto::app {

// Unlike take_pipeline_counters, this also resets the telemetry count itself, through the atomic
// it is given.
PipelineSnapshot swap_pipeline_counters(PipelineCounters& c, std::atomic<std::uint64_t>& telemetry_dropped) {
  PipelineSnapshot s;
  s.frame_gap_max_ms = c.frame_gap_max_ms.exchange(0);
  s.msg_gap_max_ms = c.msg_gap_max_ms.exchange(0);
  s.pong_received = c.pong_received.exchange(0);
  s.stale_trips = c.stale_trips.exchange(0);
  s.container_decode_failures = c.container_decode_failures.exchange(0);
  s.gift_messages_seen = c.gift_messages_seen.exchange(0);
  s.gift_inner_decode_errors = c.gift_inner_decode_errors.exchange(0);
  s.gift_pipeline_reached = c.gift_pipeline_reached.exchange(0);
  s.telemetry_dropped = telemetry_dropped.exchange(0);
  s.uplink_critical_dropped = c.uplink_critical_dropped.exchange(0);
  return s;
}

// A group is written whole, zeros included, so the reader can set a large gap against a pong count
// of 0.
std::vector<PipelineSummary> pipeline_summaries(const PipelineSnapshot& s) {
  std::vector<PipelineSummary> out;
  if ((s.frame_gap_max_ms | s.msg_gap_max_ms | s.pong_received | s.stale_trips) != 0)
    out.push_back({kCollectorStallSummary,
                   {{"frame_gap_max_ms", s.frame_gap_max_ms},
                    {"msg_gap_max_ms", s.msg_gap_max_ms},
                    {"pong_received", s.pong_received},
                    {"stale_trips", s.stale_trips}}});
  if ((s.container_decode_failures | s.gift_messages_seen | s.gift_inner_decode_errors | s.gift_pipeline_reached |
       s.telemetry_dropped | s.uplink_critical_dropped) != 0)
    out.push_back({kGiftPipelineSummary,
                   {{"container_decode_failures", s.container_decode_failures},
                    {"gift_messages_seen", s.gift_messages_seen},
                    {"gift_inner_decode_errors", s.gift_inner_decode_errors},
                    {"gift_pipeline_reached", s.gift_pipeline_reached},
                    {"telemetry_dropped", s.telemetry_dropped},
                    {"uplink_critical_dropped", s.uplink_critical_dropped}}});
  return out;
}

std::optional<PipelineSummary> browser_line_summary(std::uint64_t frames_dropped, std::uint64_t reports_refused) {
  if ((frames_dropped | reports_refused) == 0) return std::nullopt;
  return PipelineSummary{kBrowserLineSummary,
                         {{"browser_frames_dropped", frames_dropped}, {"browser_reports_refused", reports_refused}}};
}

// The fields go to the log macro as separate arguments, so each field count has its own branch.
// The summaries built here have 2, 4 or 6 fields; any other count writes nothing, so a summary
// that gains a field needs a branch as well.
void log_pipeline_summary(const PipelineSummary& summary) {
  const auto& f = summary.fields;
  if (f.size() == 2) {
    ZLOG_INFO(kPipelineDiagnosticsTarget, summary.message, log::kv(f[0].first, f[0].second),
              log::kv(f[1].first, f[1].second));
  } else if (f.size() == 4) {
    ZLOG_INFO(kPipelineDiagnosticsTarget, summary.message, log::kv(f[0].first, f[0].second),
              log::kv(f[1].first, f[1].second), log::kv(f[2].first, f[2].second), log::kv(f[3].first, f[3].second));
  } else if (f.size() == 6) {
    ZLOG_INFO(kPipelineDiagnosticsTarget, summary.message, log::kv(f[0].first, f[0].second),
              log::kv(f[1].first, f[1].second), log::kv(f[2].first, f[2].second), log::kv(f[3].first, f[3].second),
              log::kv(f[4].first, f[4].second), log::kv(f[5].first, f[5].second));
  }
}

// The coroutine keeps references to the clock, the counters and the browser line, so these must
// outlive it; the log service and `write` are held by value.
boost::asio::awaitable<void> pipeline_diagnostics_summary_task(CollectorLogService log, const Clock& clock,
                                                               PipelineCounters& counters,
                                                               browser_collect::ActiveCollectSlot& browser_line,
                                                               std::function<void(const PipelineSummary&)> write) {
  // The interval's first tick is due at once and only starts the count.
  auto next = clock.steady_now();
  for (;;) {
    // Counts on from the last due time and not from now, so delays do not add up. A task started
    // at 0 s and held up until 190 s runs the ticks for 60, 120 and 180 s back to back, then
    // sleeps until 240 s. The first of them takes what has gathered.
    next += kPipelineSummaryInterval;
    co_await clock.sleep_until(next);
    for (const auto& summary : pipeline_summaries(swap_pipeline_counters(counters, log.telemetry_dropped())))
      write(summary);
    // Taken in a statement of its own because the order in which function arguments are evaluated
    // is not fixed.
    const std::uint64_t frames_dropped = browser_line.take_dropped_frames();
    if (auto summary = browser_line_summary(frames_dropped, browser_line.take_refused_reports())) write(*summary);
  }
}

}  // namespace zelto::app
