#pragma once
// The process-wide pipeline counters, taken and reset by the 60-second
// diagnostics and by the exit routine, and the two tail summary lines.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace zelto::app {

/// Nine process-wide counters; the tenth, telemetry_dropped, is held by the
/// collector log service. The *_max_ms values are maxima since the last take.
struct PipelineCounters {
  std::atomic<std::uint64_t> container_decode_failures{0};
  std::atomic<std::uint64_t> gift_messages_seen{0};
  std::atomic<std::uint64_t> gift_inner_decode_errors{0};
  std::atomic<std::uint64_t> gift_pipeline_reached{0};
  std::atomic<std::uint64_t> uplink_critical_dropped{0};
  std::atomic<std::uint64_t> frame_gap_max_ms{0};
  std::atomic<std::uint64_t> msg_gap_max_ms{0};
  std::atomic<std::uint64_t> pong_received{0};
  std::atomic<std::uint64_t> stale_trips{0};
};

/// The process's counters.
PipelineCounters& pipeline_counters();

/// Raises a maximum counter to `value` when it is larger.
void record_max(std::atomic<std::uint64_t>& counter, std::uint64_t value);

/// The ten values as one take saw them.
struct PipelineSnapshot {
  std::uint64_t container_decode_failures = 0;
  std::uint64_t gift_messages_seen = 0;
  std::uint64_t gift_inner_decode_errors = 0;
  std::uint64_t gift_pipeline_reached = 0;
  std::uint64_t telemetry_dropped = 0;
  std::uint64_t uplink_critical_dropped = 0;
  std::uint64_t frame_gap_max_ms = 0;
  std::uint64_t msg_gap_max_ms = 0;
  std::uint64_t pong_received = 0;
  std::uint64_t stale_trips = 0;
};

/// Takes each of the nine counters with one atomic exchange to 0;
/// `telemetry_dropped` is the value already taken from the collector log.
PipelineSnapshot take_pipeline_counters(PipelineCounters& counters, std::uint64_t telemetry_dropped);

/// The gift-pipeline tail line ("<ms> INFO zelto_desk::pipeline_diagnostics:
/// 礼物管道退出前尾部汇总 …\n"), or nothing when its six values are all 0.
std::optional<std::string> gift_pipeline_tail_line(std::int64_t now_ms, const PipelineSnapshot& s);
/// The collector-stall tail line, or nothing when its four values are all 0.
std::optional<std::string> collector_stall_tail_line(std::int64_t now_ms, const PipelineSnapshot& s);

}  // namespace zelto::app
