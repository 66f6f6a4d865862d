#include "live/live_frame_dispatch.hpp"

#include "live/live_relay_support.hpp"
#include "live/live_fanout.hpp"
#include "live/live_fanout_gift.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

#include <cstdio>
#include <span>
#include <string>

namespace zelto::app {

namespace webcast = collector::webcast;
namespace douyin = collector::douyin;

namespace {

constexpr std::string_view kLogTarget = "zelto_desk::live_ws_service";

void print_decode_failure(std::string_view prefix, const std::string& error) {
  std::string line(prefix);
  line += error;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

void emit_diagnostic(const LiveDispatchContext& ctx, const nlohmann::json& event) {
  emit_live_ws_event_to_main(ctx.app, kLiveWsMessageEvent, event);
}

void count(std::atomic<std::uint64_t> PipelineCounters::*counter, const LiveDispatchContext& ctx) {
  if (ctx.counters) (ctx.counters->*counter).fetch_add(1, std::memory_order_relaxed);
}

void dispatch_gift(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                   std::span<const std::uint8_t> body, const collector::Message& message, std::int64_t now) {
  count(&PipelineCounters::gift_messages_seen, ctx);
  if (douyin_dialect) {
    auto decoded = wire::decode<douyin::GiftMessage>(body, message.body_budget.get());
    if (!decoded.ok()) {
      count(&PipelineCounters::gift_inner_decode_errors, ctx);
      ZLOG_WARN(kLogTarget, "解码抖音 GiftMessage 失败,该条礼物永久丢失(计入周期诊断)", log::kv("msg_id", message.msg_id),
                log::kv("error", decoded.error()));
      return;
    }
    // The Douyin conversion reads the dialect-neutral record.
    LiveGiftRecord gift = collector::build_douyin_gift_record(*decoded, message.msg_id, now);
    GiftEventJson json = collector::convert_gift_message_plain(gift, message.frame_len, now);
    if (diagnostics) emit_diagnostic(ctx, json.event);
    emit_live_ws_event_to_main(ctx.app, kAvatarCandidateEvent, json.candidate);
    fan_out_gift(ctx, std::move(gift), std::nullopt);
    return;
  }
  auto decoded = wire::decode<webcast::WebcastGiftMessage>(body, message.body_budget.get());
  if (!decoded.ok()) {
    count(&PipelineCounters::gift_inner_decode_errors, ctx);
    ZLOG_WARN(kLogTarget, "解码 WebcastGiftMessage 失败,该条礼物永久丢失(计入周期诊断)", log::kv("msg_id", message.msg_id),
              log::kv("error", decoded.error()));
    return;
  }
  {
    GiftEventJson json = collector::convert_gift_message(*decoded, message.msg_id, message.frame_len, now);
    if (diagnostics) emit_diagnostic(ctx, json.event);
    emit_live_ws_event_to_main(ctx.app, kAvatarCandidateEvent, json.candidate);
  }
  std::optional<std::int64_t> gift_type;
  if (decoded->gift_details) gift_type = decoded->gift_details->gift_type;
  fan_out_gift(ctx, collector::build_tiktok_gift_record(*decoded, message.msg_id, now), gift_type);
}

void dispatch_chat(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                   std::span<const std::uint8_t> body, const collector::Message& message, std::int64_t now) {
  if (douyin_dialect) {
    auto decoded = wire::decode<douyin::ChatMessage>(body, message.body_budget.get());
    if (!decoded.ok()) return print_decode_failure("解码抖音 ChatMessage 失败: ", decoded.error());
    LiveChatRecord chat = collector::normalize_douyin_chat(std::move(*decoded), message.msg_id, now);
    if (diagnostics) emit_diagnostic(ctx, collector::convert_chat_message_brief(chat, message.frame_len, now));
    fan_out_chat(ctx, chat);
    return;
  }
  auto decoded = wire::decode<webcast::WebcastChatMessage>(body, message.body_budget.get());
  if (!decoded.ok()) return print_decode_failure("解码 WebcastChatMessage 失败: ", decoded.error());
  if (diagnostics) emit_diagnostic(ctx, collector::convert_chat_message(*decoded, message.msg_id, message.frame_len, now));
  LiveChatRecord chat = collector::normalize_tiktok_chat(std::move(*decoded), message.msg_id, now);
  fan_out_chat(ctx, chat);
}

void dispatch_like(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                   std::span<const std::uint8_t> body, const collector::Message& message, std::int64_t now) {
  LiveLikeRecord like;
  if (douyin_dialect) {
    auto decoded = wire::decode<douyin::LikeMessage>(body, message.body_budget.get());
    if (!decoded.ok()) return print_decode_failure("解码抖音 LikeMessage 失败: ", decoded.error());
    like = collector::normalize_douyin_like(*decoded, message.msg_id, now);
  } else {
    auto decoded = wire::decode<webcast::WebcastLikeMessage>(body, message.body_budget.get());
    if (!decoded.ok()) return print_decode_failure("解码 WebcastLikeMessage 失败: ", decoded.error());
    like = collector::normalize_tiktok_like(*decoded, message.msg_id, now);
  }
  if (diagnostics) emit_diagnostic(ctx, collector::convert_like_message(like, message.frame_len, now));
  fan_out_like(ctx, like);
}

void dispatch_member(const LiveDispatchContext& ctx, bool douyin_dialect, bool diagnostics,
                     std::span<const std::uint8_t> body, const collector::Message& message, std::int64_t now) {
  if (douyin_dialect) {
    auto decoded = wire::decode<douyin::MemberMessage>(body, message.body_budget.get());
    if (!decoded.ok()) return print_decode_failure("解码抖音 MemberMessage 失败: ", decoded.error());
    if (diagnostics)
      emit_diagnostic(ctx, collector::convert_member_message_brief(collector::normalize_douyin_member(*decoded, message.msg_id),
                                                        message.frame_len, now));
    return;
  }
  auto decoded = wire::decode<webcast::WebcastMemberMessage>(body, message.body_budget.get());
  if (!decoded.ok()) return print_decode_failure("解码 WebcastMemberMessage 失败: ", decoded.error());
  if (diagnostics) emit_diagnostic(ctx, collector::convert_member_message(*decoded, message.msg_id, message.frame_len, now));
}

void dispatch_social(const LiveDispatchContext& ctx, bool douyin_dialect, std::span<const std::uint8_t> body,
                     const collector::Message& message) {
  SocialKind kind = SocialKind::none;
  LiveUserRecord user;
  if (douyin_dialect) {
    auto decoded = wire::decode<douyin::SocialMessage>(body, message.body_budget.get());
    if (!decoded.ok()) return;  // a broken social message leaves no trace
    kind = collector::douyin_social_kind(*decoded);
    if (kind != SocialKind::none) user = collector::normalize_douyin_user(decoded->user);
  } else {
    auto decoded = wire::decode<webcast::WebcastSocialMessage>(body, message.body_budget.get());
    if (!decoded.ok()) return;
    kind = collector::tiktok_social_kind(*decoded);
    if (kind != SocialKind::none) user = collector::normalize_tiktok_user(decoded->user);
  }
  if (kind == SocialKind::follow) fan_out_follow(ctx, user, message.msg_id);
  if (kind == SocialKind::share) fan_out_share(ctx, user);
}

}  // namespace

std::optional<LiveMethod> live_method_of(std::string_view method) {
  if (method == "WebcastGiftMessage") return LiveMethod::gift;
  if (method == "WebcastChatMessage") return LiveMethod::chat;
  if (method == "WebcastLikeMessage") return LiveMethod::like;
  if (method == "WebcastMemberMessage") return LiveMethod::member;
  if (method == "WebcastSocialMessage") return LiveMethod::social;
  return std::nullopt;
}

bool is_douyin_platform(std::string_view platform) { return text::ascii_iequals(platform, "douyin"); }

void handle_live_ws_frame(const LiveDispatchContext& ctx, collector::Message message) {
  // One read of the switch per message: a change applies from the next one.
  const bool diagnostics = ctx.diagnostics_enabled && ctx.diagnostics_enabled->load(std::memory_order_relaxed);
  const bool douyin_dialect = is_douyin_platform(ctx.platform);
  const std::optional<LiveMethod> method = live_method_of(message.method);
  if (!method) return;
  const std::int64_t now = (ctx.state ? *ctx.state->clock : SystemClock::instance()).now_ms();
  const std::span<const std::uint8_t> body(message.payload);
  switch (*method) {
    case LiveMethod::gift:
      return dispatch_gift(ctx, douyin_dialect, diagnostics, body, message, now);
    case LiveMethod::chat:
      return dispatch_chat(ctx, douyin_dialect, diagnostics, body, message, now);
    case LiveMethod::like:
      return dispatch_like(ctx, douyin_dialect, diagnostics, body, message, now);
    case LiveMethod::member:
      return dispatch_member(ctx, douyin_dialect, diagnostics, body, message, now);
    case LiveMethod::social:
      return dispatch_social(ctx, douyin_dialect, body, message);
  }
}

}  // namespace zelto::app
