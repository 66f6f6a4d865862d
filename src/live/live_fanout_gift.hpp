#pragma once
// The live gift intake: every decoded gift, as one dialect-neutral record,
// goes in a fixed order to check-in, timed features, interaction goals, the
// fountain, the label printer (whose relay merges combo repeats into one
// label), the collector gift log and, last, the runtime gift job.

#include "live/live_records.hpp"
#include "live/live_fanout.hpp"
#include "live/live_frame_dispatch.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace zelto::app {

struct LabelGiftInput;

/// Hands one gift to its seven consumers; `gift_type` is the TikTok gift
/// details' type (absent for Douyin). Never waits on a consumer.
void fan_out_gift(const LiveDispatchContext& ctx, LiveGiftRecord gift, std::optional<std::int64_t> gift_type);

/// The fountain frame of a gift, or nothing when its `giftId` does not read
/// as a number that rounds to at least 1.
std::optional<nlohmann::json> build_fountain_gift_frame(const LiveGiftRecord& gift);

/// What the label-printer relay reads of a gift.
LabelGiftInput label_gift_input(const LiveGiftRecord& gift);

/// How an offer to the collector gift log ended.
enum class GiftLogOffer { sent, dropped, closed };
/// Offers the record while more than 64 places are free; a congested or full
/// queue drops it, raises both drop counters and samples a line on standard
/// error (the first drop and every hundredth); a closed queue drops silently.
GiftLogOffer offer_collector_gift_record(CollectorGiftLog& log, CollectorGiftRecord record);

}  // namespace zelto::app
