// Outbound messages: the state and ordinary events best effort, held in a
// small buffer while not joined; formal events numbered, kept until
// acknowledged and resent after a reconnect, within their bounds.
#include "actor.hpp"

#include "uplink/payload.hpp"
#include "core/json/access.hpp"

#include <algorithm>
#include <array>

namespace zelto::uplink::detail {

using Json = nlohmann::json;

namespace {

// The buffered and the dropped warnings both use this interval, but each has its own counter.
constexpr auto kBufferedWarningInterval = std::chrono::seconds(10);

// Compact output. Invalid UTF-8 in a string is replaced with U+FFFD, where the default handler
// would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Decides between the numbered queue and the best-effort path in uplink_queue_event. A missing or
// non-string eventType counts as not formal.
bool is_formal(const Json& payload) {
  static constexpr std::array<std::string_view, 7> kFormal = {"ROUND_START",  "ROUND_END",  "ROUND_PAUSED",
                                                              "ROUND_RESUMED", "REVIVE_END", "PK_WIN_STREAK_SET",
                                                              "GIFT_RECEIVED"};
  const Json& type = json::member_or_null(payload, "eventType");
  if (!type.is_string()) return false;
  const auto& text = type.get_ref<const std::string&>();
  return std::find(kFormal.begin(), kFormal.end(), text) != kFormal.end();
}

// The six values both message kinds copy from the snapshot.
Json message_base(const Json& snapshot) {
  Json m = Json::object();
  for (const char* key : {"roomId", "sessionId", "configId", "mode", "status", "roundStatus"})
    m[key] = json::member_or_null(snapshot, key);
  return m;
}

// The counters are unsigned, so a plain subtraction below zero would wrap to a huge value.
// minus(2, 5) is 0.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Counts this message and writes a line when the interval allows it; the line then tells how many
// earlier messages went without one.
void warn_buffered(UplinkActorState& s, const char* kind) {
  const auto now = s.clock->steady_now();
  // The line itself is not one of those it stands for.
  const std::uint64_t suppressed = s.bufferedWarning.held;
  if (!s.bufferedWarning.add(1, now, kBufferedWarningInterval)) return;
  Json fields = {{"type", kind}, {"buffered", s.pendingMessages.size()}};
  if (suppressed > 0) fields["suppressed"] = suppressed;
  log_uplink_warning(s, "message buffered because uplink is not ready", fields);
  s.bufferedWarning.written(now);
}

}  // namespace

// The payload is embedded as the text it was queued as; keys in byte order.
std::string dropped_line_with_text(std::int64_t dropped_at_ms, std::string_view payload_text, std::string_view reason,
                                   std::uint64_t seq) {
  // A negative time is written as 0. payload_text goes in unquoted and so must already be valid
  // JSON, while the reason passes through dump to be escaped.
  std::string line = "{\"droppedAt\":" + std::to_string(std::max<std::int64_t>(0, dropped_at_ms)) + ",\"payload\":";
  line += payload_text;
  line += ",\"reason\":" + dump(Json(reason)) + ",\"seq\":" + std::to_string(seq) + "}";
  return line;
}

void write_dropped(UplinkActorState& s, const UnackedUplinkEvent& entry, std::string_view reason) {
  if (s.options.droppedSink) s.options.droppedSink(dropped_line_with_text(s.clock->now_ms(), entry.text, reason, entry.seq));
}

// Sends at once when joined, otherwise buffers. A buffered state replaces the earlier one, because
// the newest snapshot makes it obsolete. Events pile up to kMaxPendingEvents, after which the
// oldest are dropped.
void send_or_buffer_uplink_message(UplinkActorState& s, Json message, bool state) {
  const char* kind = state ? "state" : "event";
  if (s.socketOut && s.joined) {
    Json frame = {{"type", kind}};
    // The values are moved out, which leaves message unusable; this branch returns without
    // touching it again.
    for (auto& [key, value] : message.items()) frame[key] = std::move(value);
    std::string text = dump(frame);
    if (s.diagnosticsEnabled)
      log_uplink_diag(s, "send message",
                      {{"type", kind},
                       {"bytes", text.size()},
                       {"roomId", json::member_or_null(frame, "roomId")},
                       {"sessionId", json::member_or_null(frame, "sessionId")},
                       {"configId", json::member_or_null(frame, "configId")},
                       {"mode", json::member_or_null(frame, "mode")},
                       {"status", json::member_or_null(frame, "status")}});
    (void)s.socketOut->send(OutboundMessage{std::move(text), false});
    return;
  }
  if (state) {
    // Done before the push, so at most one state is buffered and it stands after the events that
    // were queued before it.
    drop_pending_states(s);
    s.pendingMessages.push_back({std::move(message), true});
  } else {
    s.pendingMessages.push_back({std::move(message), false});
    std::size_t events = 0;
    // States do not count towards the limit, and the loop below skips them when erasing.
    for (const auto& m : s.pendingMessages) events += m.state ? 0 : 1;
    if (events > kMaxPendingEvents) {
      std::size_t dropped = 0;
      // Goes from the front, where the oldest messages are. erase returns the next element, so the
      // iterator advances in either branch.
      for (auto it = s.pendingMessages.begin(); it != s.pendingMessages.end() && events > kMaxPendingEvents;) {
        if (it->state) {
          ++it;
          continue;
        }
        it = s.pendingMessages.erase(it);
        --events;
        ++dropped;
      }
      // While the uplink cannot connect every further event overflows: one
      // line per interval, with all the messages dropped since the last one.
      const auto now = s.clock->steady_now();
      if (s.droppedWarning.add(dropped, now, kBufferedWarningInterval)) {
        log_uplink_warning(s, "dropped oldest buffered event messages",
                           {{"dropped", s.droppedWarning.held}, {"maxPendingEvents", kMaxPendingEvents},
                            {"buffered", s.pendingMessages.size()}});
        s.droppedWarning.written(now);
      }
    }
  }
  warn_buffered(s, kind);
}

void drop_pending_states(UplinkActorState& s) {
  std::erase_if(s.pendingMessages, [](const PendingUplinkMessage& m) { return m.state; });
}

// The six base values come from the untouched snapshot, the payload from its stripped copy.
void uplink_queue_state(UplinkActorState& s, const Json& snapshot) {
  if (s.diagnosticsEnabled) log_uplink_diag(s, "queue state", shape_uplink_state_payload(snapshot));
  Json message = message_base(snapshot);
  message["payload"] = strip_snapshot_detail_lists(snapshot);
  send_or_buffer_uplink_message(s, std::move(message), true);
}

void uplink_queue_event(UplinkActorState& s, const Json& snapshot, Json event) {
  // The event is ours: trimmed in place rather than copied.
  if (event.is_object())
    if (auto it = event.find("revive"); it != event.end() && it->is_object()) {
      it->erase("giftDetails");
      it->erase("userContributions");
    }
  // An alias of event, valid for reading until event is moved into the message. That is why formal
  // is worked out before the move and the later log reads message["payload"].
  Json& payload = event;
  if (s.diagnosticsEnabled) {
    Json summary = shape_uplink_state_payload(snapshot);
    for (const char* key : {"eventType", "anchorId", "userId", "giftId", "giftName", "scoreDelta", "reason"})
      summary[key] = json::member_or_null(payload, key);
    log_uplink_diag(s, "queue event", summary);
  }
  const bool formal = is_formal(payload);
  if (s.diagnosticsEnabled && json::member_or_null(payload, "eventType") == "GIFT_RECEIVED")
    log_uplink_diag(s, "[CC礼物上行诊断] queue gift event",
                    {{"sessionId", json::member_or_null(snapshot, "sessionId")},
                     {"roomId", json::member_or_null(snapshot, "roomId")},
                     {"snapshotCurrentRound", json::member_or_null(snapshot, "currentRound")},
                     {"snapshotRoundStatus", json::member_or_null(snapshot, "roundStatus")},
                     {"eventRoundNumber", json::member_or_null(payload, "roundNumber")},
                     {"messageId", json::member_or_null(payload, "messageId")},
                     {"totalCost", json::member_or_null(payload, "totalCost")},
                     {"bindType", json::member_or_null(payload, "bindType")}});
  Json message = message_base(snapshot);
  message["currentRound"] = json::member_or_null(snapshot, "currentRound");
  message["payload"] = std::move(event);
  if (!formal) {
    send_or_buffer_uplink_message(s, std::move(message), false);
    return;
  }
  // Without a configuration no room is meant: a formal event would only
  // wait for whatever room comes next.
  if (!s.config) {
    log_uplink_diag(s, "formal event not queued: no uplink configuration",
                    {{"eventType", json::member_or_null(message["payload"], "eventType")}});
    return;
  }
  // The text is fixed here, so a resend carries the same content and number. A number is used up
  // only by an event that gets this far.
  UnackedUplinkEvent entry{dump(message), s.nextClientSeq++};
  const std::uint64_t size = entry.text.size();
  // Makes room by count and by bytes before the new entry goes in. The emptiness test ends the
  // loop for an event that alone exceeds kMaxUnackedBytes: it is then queued by itself.
  while (s.unackedEvents.size() >= kMaxUnackedEvents ||
         (!s.unackedEvents.empty() && s.queuedBytes + size > kMaxUnackedBytes)) {
    UnackedUplinkEvent dropped = std::move(s.unackedEvents.front());
    s.unackedEvents.pop_front();
    s.queuedBytes = minus(s.queuedBytes, dropped.text.size());
    // Entries in flight sit at the front of the queue, so dropping the front one takes one off the
    // count, unless none was in flight.
    s.inFlight = minus(s.inFlight, 1);
    ++s.droppedTotal;
    if (s.options.countDropped) s.options.countDropped();
    // The numbers stay as assigned, so a dropped event leaves a gap in the sequence and this line
    // records which one.
    write_dropped(s, dropped, "unacked_queue_overflow");
    log_uplink_warning(s, "正式流水同步严重积压:未确认队列触顶,丢弃最旧事件(该笔记录将永久缺失)",
                       {{"droppedSeq", dropped.seq},
                        {"droppedTotal", s.droppedTotal},
                        {"queued", s.unackedEvents.size()},
                        {"queuedBytes", s.queuedBytes},
                        {"maxEvents", kMaxUnackedEvents},
                        {"maxBytes", kMaxUnackedBytes}});
  }
  s.queuedBytes += size;
  s.unackedEvents.push_back(std::move(entry));
  pump_unacked_events(s);
}

// Splices the stored text instead of parsing it. Number 7 with {"mode":"x"} gives
// {"clientSeq":7,"mode":"x","type":"event"}.
std::string build_reliable_event_frame(const UnackedUplinkEvent& entry) {
  // The message's keys all sort between "clientSeq" and "type".
  std::string frame = "{\"clientSeq\":" + std::to_string(entry.seq);
  // Two characters mean an empty object "{}", for which no comma may be added.
  if (entry.text.size() > 2) {
    frame += ',';
    frame.append(entry.text, 1, entry.text.size() - 2);
  }
  frame += ",\"type\":\"event\"}";
  return frame;
}

// Does nothing until joined. With acknowledgements the first inFlight entries of the queue are
// those sent and still unconfirmed, so the next to send is at index inFlight, up to kMaxInFlight.
// Entries stay queued until ack_critical_events removes them.
void pump_unacked_events(UplinkActorState& s) {
  if (!s.socketOut || !s.joined) return;
  if (s.ackSupported) {
    while (s.inFlight < kMaxInFlight && s.inFlight < s.unackedEvents.size()) {
      // A failed send leaves inFlight as it was, so the entry is the next one to be tried.
      if (!s.socketOut->send(OutboundMessage{build_reliable_event_frame(s.unackedEvents[s.inFlight]), false})) return;
      ++s.inFlight;
    }
    return;
  }
  // Without acknowledgements an entry leaves the queue before it is sent. If the send fails, that
  // one goes to the dropped sink and the rest stay queued.
  while (!s.unackedEvents.empty()) {
    UnackedUplinkEvent entry = std::move(s.unackedEvents.front());
    s.unackedEvents.pop_front();
    s.queuedBytes = minus(s.queuedBytes, entry.text.size());
    if (!s.socketOut->send(OutboundMessage{build_reliable_event_frame(entry), false})) {
      // Sent once and forgotten, but never forgotten unsent.
      write_dropped(s, entry, "unsent_without_ack");
      break;
    }
  }
  // Nothing can be in flight in an empty queue; a leftover count would shift the index used above.
  if (s.unackedEvents.empty()) s.inFlight = 0;
}

// Acknowledgements are cumulative. With 4, 5, 6 and 7 queued and three in flight, an ack for 5
// removes two entries and leaves one in flight, which frees room for the pump. A repeated or older
// ack removes nothing and returns early.
void ack_critical_events(UplinkActorState& s, std::uint64_t clientSeq) {
  if (s.unackedEvents.empty()) return;
  std::uint64_t removed = 0;
  while (!s.unackedEvents.empty() && s.unackedEvents.front().seq <= clientSeq) {
    s.queuedBytes = minus(s.queuedBytes, s.unackedEvents.front().text.size());
    s.unackedEvents.pop_front();
    ++removed;
  }
  if (removed == 0) return;
  s.inFlight = minus(s.inFlight, removed);
  if (s.diagnosticsEnabled)
    log_uplink_diag(s, "critical events acked",
                    {{"ackedSeq", clientSeq}, {"removed", removed}, {"queued", s.unackedEvents.size()},
                     {"inFlight", s.inFlight}});
  pump_unacked_events(s);
  // Tested after the pump, which may itself empty the queue. A pending shutdown is flushed once
  // nothing is left unconfirmed.
  if (s.shutdownReply && s.unackedEvents.empty()) uplink_shutdown_flush(s);
}

}  // namespace zelto::uplink::detail

namespace zelto::uplink {
// Serialises the payload with the same settings as dump, so these lines have the same form as
// those from write_dropped.
std::string dropped_uplink_event_line(std::int64_t dropped_at_ms, const nlohmann::json& payload,
                                      std::string_view reason, std::uint64_t seq) {
  return detail::dropped_line_with_text(dropped_at_ms, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                       reason, seq);
}
}  // namespace zelto::uplink
