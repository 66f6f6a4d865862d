/*
 * Holds the process's counters and turns one take of them into tail lines of text. Writers add to
 * the atomics or raise the maxima through record_max; a take empties them into a plain snapshot,
 * and the two line functions read only that snapshot. A group whose values are all 0 yields no
 * line.
 */
#include "pipeline_counters/pipeline_counters.hpp"

#include <fmt/format.h>

namespace zelto::app {

PipelineCounters& pipeline_counters() {
  static PipelineCounters counters;
  return counters;
}

// A failed exchange loads the counter's present value into `current`, so the loop compares again
// and gives up once another thread has stored as much or more. Raising 1000 to 12000 while another
// thread stores 15000 ends with 15000 kept.
void record_max(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  auto current = counter.load(std::memory_order_relaxed);
  while (value > current && !counter.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

PipelineSnapshot take_pipeline_counters(PipelineCounters& c, std::uint64_t telemetry_dropped) {
  PipelineSnapshot s;
  // Each exchange is atomic but the group is not: an increment that lands after its counter's turn
  // is kept for the next take.
  s.container_decode_failures = c.container_decode_failures.exchange(0);
  s.gift_messages_seen = c.gift_messages_seen.exchange(0);
  s.gift_inner_decode_errors = c.gift_inner_decode_errors.exchange(0);
  s.gift_pipeline_reached = c.gift_pipeline_reached.exchange(0);
  s.telemetry_dropped = telemetry_dropped;
  s.uplink_critical_dropped = c.uplink_critical_dropped.exchange(0);
  s.frame_gap_max_ms = c.frame_gap_max_ms.exchange(0);
  s.msg_gap_max_ms = c.msg_gap_max_ms.exchange(0);
  s.pong_received = c.pong_received.exchange(0);
  s.stale_trips = c.stale_trips.exchange(0);
  return s;
}

std::optional<std::string> gift_pipeline_tail_line(std::int64_t now_ms, const PipelineSnapshot& s) {
  // The OR is 0 only when every value is 0, so a single dropped telemetry item is enough for a
  // line.
  if ((s.container_decode_failures | s.gift_messages_seen | s.gift_inner_decode_errors | s.gift_pipeline_reached |
       s.telemetry_dropped | s.uplink_critical_dropped) == 0)
    return std::nullopt;
  return fmt::format(
      "{} INFO zelto_desk::pipeline_diagnostics: 礼物管道退出前尾部汇总 container_decode_failures={} "
      "gift_messages_seen={} gift_inner_decode_errors={} gift_pipeline_reached={} telemetry_dropped={} "
      "uplink_critical_dropped={}\n",
      now_ms < 0 ? 0 : now_ms, s.container_decode_failures, s.gift_messages_seen, s.gift_inner_decode_errors,
      s.gift_pipeline_reached, s.telemetry_dropped, s.uplink_critical_dropped);
}

std::optional<std::string> collector_stall_tail_line(std::int64_t now_ms, const PipelineSnapshot& s) {
  if ((s.frame_gap_max_ms | s.msg_gap_max_ms | s.pong_received | s.stale_trips) == 0) return std::nullopt;
  // A negative time is printed as 0, and the line brings its own newline.
  return fmt::format(
      "{} INFO zelto_desk::pipeline_diagnostics: 采集假死诊断退出前尾部汇总 frame_gap_max_ms={} msg_gap_max_ms={} "
      "pong_received={} stale_trips={}\n",
      now_ms < 0 ? 0 : now_ms, s.frame_gap_max_ms, s.msg_gap_max_ms, s.pong_received, s.stale_trips);
}

}  // namespace zelto::app
