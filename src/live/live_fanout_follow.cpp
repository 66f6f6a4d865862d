/*
 * Hands one follow to the timed features and the goals as JSON, then to the label printer as
 * trimmed texts. Without a dispatch state nothing happens, as this kind has no runtime job.
 */
#include "live/live_fanout.hpp"

#include "relays/label_printer_relay.hpp"

#include <utility>

namespace zelto::app {

using Json = nlohmann::json;

void fan_out_follow(const LiveDispatchContext& ctx, const LiveUserRef& user, std::int64_t msg_id) {
  LiveDispatchState* state = ctx.state.get();
  if (!state) return;
  // Builds a fresh object per call, since each input takes its payload by value. A missing id
  // stays null rather than becoming empty text.
  auto payload = [&] {
    Json p = Json::object();
    p["id"] = msg_id;
    p["user"] = Json{{"userId", record_text_or_null(user.userId)}, {"uniqueId", record_text_or_null(user.uniqueId)}};
    return p;
  };
  if (state->timed_features) state->timed_features->push_live_event(ctx.room_key, "follow", payload());
  if (state->interaction_goals) state->interaction_goals->push_live_event(ctx.room_key, "follow", payload());

  if (!state->relays) return;
  auto relay = state->relays->find_label_printer_relay();
  if (!relay) return;
  LabelFollowInput follower{record_text_trimmed(user.userId), record_text_trimmed(user.uniqueId),
                            label_printer_user_name(user), record_text_trimmed(user.avatar)};
  relay->post_follow(std::move(follower), ctx.room_key);
}

}  // namespace zelto::app
