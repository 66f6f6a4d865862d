// libFuzzer target over the push-frame decoders of both platforms and the
// batch decoders. The first input byte picks the entry point, the rest is the
// input; every decoded batch is decoded again through the other dialect's
// records so that the shared field machinery sees nested data too.

#include <cstddef>
#include <cstdint>
#include <span>

#include "live_collector/douyin_records.hpp"
#include "live_collector/message_batch.hpp"
#include "live_collector/push_frame.hpp"
#include "live_collector/webcast_records.hpp"

namespace {

// The selector byte modulo four sends the input to a frame decoder, to the two batch decoders, or
// straight to the body decoders. Messages that come out of a frame or batch have their payloads
// passed to bodies(), which reads the same bytes once as each of the two wrapper records below.
// The decoded values are dropped, so a run fails only by crashing or by tripping a sanitizer.
struct TikTokBody {
  std::optional<zelto::collector::webcast::CommonMessageData> common;
  std::optional<zelto::collector::webcast::User> user;
  std::optional<zelto::collector::webcast::UserIdentity> user_identity;
  std::optional<zelto::collector::webcast::Image> image;
};
struct DouyinBody {
  std::optional<zelto::collector::douyin::Common> common;
  std::optional<zelto::collector::douyin::User> user;
  std::optional<zelto::collector::douyin::Text> text;
  std::optional<zelto::collector::douyin::EffectConfig> effect;
  std::optional<zelto::collector::douyin::PublicAreaCommon> area;
  std::optional<zelto::collector::douyin::TextEffectDetail> detail;
};

// The field number in the payload chooses the nested record: field 2 is read as webcast::User here
// and as douyin::User through kDouyinFields, while 5 and 6 are listed only there.
constexpr zelto::wire::Field<TikTokBody> kTikTokFields[] = {
    zelto::wire::field<&TikTokBody::common>(1, "common"),
    zelto::wire::field<&TikTokBody::user>(2, "user"),
    zelto::wire::field<&TikTokBody::user_identity>(3, "user_identity"),
    zelto::wire::field<&TikTokBody::image>(4, "image"),
};
constexpr zelto::wire::Table<TikTokBody> kTikTok{"TikTokBody", kTikTokFields};
// The parameter is unnamed because only its type matters: it selects the overload, and so the
// table, for a record type.
[[maybe_unused]] const zelto::wire::Table<TikTokBody>& wire_table(const TikTokBody*) { return kTikTok; }

constexpr zelto::wire::Field<DouyinBody> kDouyinFields[] = {
    zelto::wire::field<&DouyinBody::common>(1, "common"),
    zelto::wire::field<&DouyinBody::user>(2, "user"),
    zelto::wire::field<&DouyinBody::text>(3, "text"),
    zelto::wire::field<&DouyinBody::effect>(4, "effect"),
    zelto::wire::field<&DouyinBody::area>(5, "area"),
    zelto::wire::field<&DouyinBody::detail>(6, "detail"),
};
constexpr zelto::wire::Table<DouyinBody> kDouyin{"DouyinBody", kDouyinFields};
[[maybe_unused]] const zelto::wire::Table<DouyinBody>& wire_table(const DouyinBody*) { return kDouyin; }

// Both decodes run whichever dialect the payload came from, and a failure of the first does not
// stop the second.
void bodies(std::span<const std::uint8_t> payload) {
  (void)zelto::wire::decode<TikTokBody>(payload);
  (void)zelto::wire::decode<DouyinBody>(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a selector byte, data[0] would be out of bounds and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  // Small bounds keep each run fast; the bound logic is the same at any size.
  const zelto::collector::PushFrameLimits limits{std::size_t{1} << 20};
  // For example, a first byte of 6 gives 6 % 4 = 2, the batch case.
  switch (data[0] % 4) {
    case 0: {
      auto r = zelto::collector::decode_webcast_push_frame_payload(input, limits);
      // A frame can decode well and still hold no messages, so both are tested before the
      // dereference.
      if (r.ok() && r->messages) {
        for (const auto& m : *r->messages) bodies(m.payload);
      }
      break;
    }
    case 1: {
      auto r = zelto::collector::decode_douyin_push_frame(input, limits);
      if (r.ok()) {
        for (const auto& m : r->response.messages_list) bodies(m.payload);
      }
      break;
    }
    // The Douyin decoder gets the same bytes even when the first decoder rejects them.
    case 2: {
      auto r = zelto::collector::decode_proto_message_fetch_result(input);
      if (r.ok()) {
        for (const auto& m : r->messages) bodies(m.payload);
      }
      (void)zelto::collector::decode_douyin_response(input);
      break;
    }
    // Remainder 3 skips the framing, so mutations reach the nested records directly.
    default:
      bodies(input);
      (void)zelto::collector::douyin::decode_douyin_control_message(input);
      break;
  }
  return 0;
}
