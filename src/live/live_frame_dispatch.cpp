/*
 * Decodes one collector message and routes it by its method. `handle_live_ws_frame` reads the
 * diagnostics switch, the dialect and the clock once and hands them down to one function per kind
 * of message. For gifts, chats and likes that function emits the diagnostic event, if there is
 * one, and then calls the fan-out; a member message ends at its diagnostic event, and a social
 * message has none. A decode failure ends in the function that met it, so the caller is told
 * nothing.
 */
#include "live/live_frame_dispatch.hpp"

#include "live/live_relay_support.hpp"
#include "live/live_fanout.hpp"
#include "live/live_fanout_gift.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "live_collector/live_message_decode.hpp"

#include <cstdio>
#include <string>

namespace zelto::app {

namespace {

constexpr std::string_view kLogTarget = "zelto_desk::live_ws_service";

// The line goes out in one call, so another thread's stdio output cannot land in the middle of it.
void print_decode_failure(std::string_view prefix, const std::string& error) {
  std::string line(prefix);
  line += error;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

void emit_diagnostic(const LiveDispatchContext& ctx, const nlohmann::json& event) {
  emit_live_ws_event_to_main(ctx.app, kLiveWsMessageEvent, event);
}

// Relaxed order is enough for a bare tally. It orders no other memory, so a reader must not
// conclude from the number that the gift's other effects are visible yet.
void count(std::atomic<std::uint64_t> PipelineCounters::*counter, const LiveDispatchContext& ctx) {
  if (ctx.counters) (ctx.counters->*counter).fetch_add(1, std::memory_order_relaxed);
}

// A gift is counted as seen before it is decoded, so failures are part of that count: ten gifts
// with one broken body give 10 seen and 1 error. The avatar candidate goes out even with
// diagnostics off.
void dispatch_gift(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                   const collector::Message& message, std::int64_t now) {
  count(&PipelineCounters::gift_messages_seen, ctx);
  auto decoded = collector::decode_live_gift(douyin_dialect, message, now, diagnostics);
  if (!decoded.ok()) {
    count(&PipelineCounters::gift_inner_decode_errors, ctx);
    if (douyin_dialect)
      ZLOG_WARN(kLogTarget, "解码抖音 GiftMessage 失败,该条礼物永久丢失(计入周期诊断)", log::kv("msg_id", message.msg_id),
                log::kv("error", decoded.error()));
    else
      ZLOG_WARN(kLogTarget, "解码 WebcastGiftMessage 失败,该条礼物永久丢失(计入周期诊断)", log::kv("msg_id", message.msg_id),
                log::kv("error", decoded.error()));
    return;
  }
  if (diagnostics) emit_diagnostic(ctx, decoded->json.event);
  emit_live_ws_event_to_main(ctx.app, kAvatarCandidateEvent, decoded->json.candidate);
  // Only the record is moved; `gift_type` is a separate member and stays readable whatever order
  // the arguments are evaluated in.
  fan_out_gift(ctx, std::move(decoded->record), decoded->gift_type);
}

// A decoded chat or like: its diagnostic event when there is one, then its fan-out.
template <class Decoded, class FanOut>
void take_decoded(const LiveDispatchContext& ctx, const Result<Decoded>& decoded, std::string_view failure,
                  FanOut fan_out) {
  if (!decoded.ok()) return print_decode_failure(failure, decoded.error());
  if (decoded->event) emit_diagnostic(ctx, *decoded->event);
  fan_out(ctx, decoded->record);
}

void dispatch_chat(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                   const collector::Message& message, std::int64_t now) {
  take_decoded(ctx, collector::decode_live_chat(douyin_dialect, message, now, diagnostics),
               douyin_dialect ? "解码抖音 ChatMessage 失败: " : "解码 WebcastChatMessage 失败: ", fan_out_chat);
}

void dispatch_like(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                   const collector::Message& message, std::int64_t now) {
  take_decoded(ctx, collector::decode_live_like(douyin_dialect, message, now, diagnostics),
               douyin_dialect ? "解码抖音 LikeMessage 失败: " : "解码 WebcastLikeMessage 失败: ", fan_out_like);
}

void dispatch_member(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                     const collector::Message& message, std::int64_t now) {
  auto decoded = collector::decode_live_member(douyin_dialect, message, now, diagnostics);
  if (!decoded.ok())
    return print_decode_failure(douyin_dialect ? "解码抖音 MemberMessage 失败: " : "解码 WebcastMemberMessage 失败: ",
                                decoded.error());
  // There are two layers here: the outer result says whether the body decoded, the inner optional
  // whether there is an event to show.
  if (*decoded) emit_diagnostic(ctx, **decoded);
}

void dispatch_social(const LiveDispatchContext& ctx, bool douyin_dialect, const collector::Message& message) {
  auto decoded = collector::decode_live_social(douyin_dialect, message);
  if (!decoded.ok()) return;  // a broken social message leaves no trace
  // Kinds other than follow and share match neither test and are dropped. Only the follow fan-out
  // takes the message id.
  if (decoded->kind == SocialKind::follow) fan_out_follow(ctx, decoded->user, message.msg_id);
  if (decoded->kind == SocialKind::share) fan_out_share(ctx, decoded->user);
}

}  // namespace

bool is_douyin_platform(std::string_view platform) { return text::ascii_iequals(platform, "douyin"); }

void handle_live_ws_frame(const LiveDispatchContext& ctx, collector::Message message) {
  // One read of the switch per message: a change applies from the next one.
  const bool diagnostics = ctx.diagnostics_enabled && ctx.diagnostics_enabled->load(std::memory_order_relaxed);
  const bool douyin_dialect = is_douyin_platform(ctx.platform);
  const std::optional<collector::LiveMethod> method = collector::live_method_of(message.method());
  // A method outside the five kinds below leaves no counter and no log line.
  if (!method) return;
  // The state's clock comes first, so a substituted clock also reaches the decoders. When there is
  // a state, its clock must not be null.
  const std::int64_t now = (ctx.state ? *ctx.state->clock : SystemClock::instance()).now_ms();
  switch (*method) {
    case collector::LiveMethod::gift:
      return dispatch_gift(ctx, douyin_dialect, diagnostics, message, now);
    case collector::LiveMethod::chat:
      return dispatch_chat(ctx, douyin_dialect, diagnostics, message, now);
    case collector::LiveMethod::like:
      return dispatch_like(ctx, douyin_dialect, diagnostics, message, now);
    case collector::LiveMethod::member:
      return dispatch_member(ctx, douyin_dialect, diagnostics, message, now);
    case collector::LiveMethod::social:
      return dispatch_social(ctx, douyin_dialect, message);
  }
}

}  // namespace zelto::app
