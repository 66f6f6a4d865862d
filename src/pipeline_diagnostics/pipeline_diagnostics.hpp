#pragma once
// The sixty-second pipeline summaries: did collection stall because the room
// was quiet or because the transport died, where along the gift pipeline
// gifts were lost, and what the browser line's page bridge turned away. A
// task swaps the counters to 0 every minute and writes up to three events to
// the structured log.

#include "pipeline_counters/pipeline_counters.hpp"
#include "core/clock.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::app {

class CollectorLogService;
namespace browser_collect {
class ActiveCollectSlot;
}

inline constexpr std::string_view kPipelineDiagnosticsTarget = "zelto_desk::pipeline_diagnostics";
inline constexpr std::string_view kCollectorStallSummary =
    "采集假死诊断过去60秒汇总(间隔大+pong正常=房间安静;pong=0=传输层断)";
inline constexpr std::string_view kGiftPipelineSummary = "礼物管道过去60秒汇总";
inline constexpr std::string_view kBrowserLineSummary = "浏览器线路过去60秒汇总";
inline constexpr std::chrono::seconds kPipelineSummaryInterval{60};

/// One summary event: its message and its fields in order.
struct PipelineSummary {
  std::string_view message;
  std::vector<std::pair<std::string_view, std::uint64_t>> fields;
  bool operator==(const PipelineSummary&) const = default;
};

/// Swaps the ten counters to 0 one by one, the stall group first, then the
/// gift pipeline's (telemetry_dropped from `telemetry_dropped`).
PipelineSnapshot swap_pipeline_counters(PipelineCounters& counters, std::atomic<std::uint64_t>& telemetry_dropped);

/// The stall summary when one of its four values is not 0, then the gift
/// pipeline summary when one of its six is not 0.
std::vector<PipelineSummary> pipeline_summaries(const PipelineSnapshot& s);

/// The browser line's summary, when the page bridge dropped a frame (too
/// large, or its queue full) or refused a report (wrong token or caller):
/// fields `browser_frames_dropped`, `browser_reports_refused`.
std::optional<PipelineSummary> browser_line_summary(std::uint64_t frames_dropped, std::uint64_t reports_refused);

/// Writes a summary as an INFO event of the pipeline diagnostics target.
void log_pipeline_summary(const PipelineSummary& summary);

/// Every 60 s (the interval's first, immediate tick is skipped; late ticks
/// come in a burst) swaps the counters, then the browser line's drop counts
/// of `browser_line`, and writes the summaries. Runs until cancelled.
boost::asio::awaitable<void> pipeline_diagnostics_summary_task(
    CollectorLogService log, const Clock& clock, PipelineCounters& counters,
    browser_collect::ActiveCollectSlot& browser_line,
    std::function<void(const PipelineSummary&)> write = &log_pipeline_summary);

}  // namespace zelto::app
