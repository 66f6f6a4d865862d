/*
 * Spreads one decoded like over the services that react to it: timed features, the tools,
 * interaction goals, the fountain relay and, last, the runtime as a posted job. The first four
 * hang off the optional dispatch state and are skipped one by one when absent. The runtime comes
 * from the context itself, so it gets its event even without a state.
 */
#include "live/live_fanout.hpp"

#include "runtime/runtime_service.hpp"
#include "runtime_engine/mode_commands.hpp"

#include <utility>

namespace zelto::app {

using Json = nlohmann::json;

void fan_out_like(const LiveDispatchContext& ctx, const LiveLikeRecord& like) {
  LiveDispatchState* state = ctx.state.get();
  const std::int64_t now = live_dispatch_now(ctx);
  const LiveUserRef& u = like.user;

  if (state && state->timed_features) {
    Json payload = Json::object();
    payload["id"] = like.msgId;
    payload["user"] = Json{{"userId", record_text_or_null(u.userId)},
                           {"uniqueId", record_text_or_null(u.uniqueId)},
                           {"nickname", record_text_or_null(u.nickname)},
                           {"displayName", record_text_or_null(u.displayName)},
                           {"avatar", record_text_or_null(u.avatar)}};
    payload["like"] = Json{{"count", like.count}};
    state->timed_features->push_live_event(ctx.room_key, "like", std::move(payload));
  }

  if (state && state->tools) state->tools->take_like(like, now);

  if (state && state->interaction_goals) {
    Json payload = Json::object();
    payload["id"] = like.msgId;
    payload["like"] = Json{{"count", like.count}, {"total", like.total}, {"roomId", record_text_or_null(like.roomId)}};
    state->interaction_goals->push_live_event(ctx.room_key, "like", std::move(payload));
  }

  if (state && state->relays && state->relays->fountain_active()) {
    // The count may be a number or a text: 2.9 becomes 2, while 0, a negative or an unreadable
    // count queues no frame.
    const std::int64_t n = read_value_as_i64(like.count, 0);
    if (n >= 1)
      state->relays->queue_fountain_frame(ctx.room_key,
                                          Json{{"kind", "like"}, {"userId", u.userId.value_or("")}, {"count", n}});
  }

  if (ctx.runtime) {
    engine::LiveLikeEvent event;
    static_cast<engine::LiveViewerFields&>(event) = live_viewer_fields(u);
    event.msgId = like.msgId;
    event.count = like.count;
    event.total = like.total;
    // The job owns its event, because `like` is a reference that may be gone when the job runs.
    ctx.runtime->post_job([event = std::move(event)](engine::RuntimeManager& manager, std::int64_t at) {
      return engine::run_like_event_job(manager, at, event);
    });
  }
}

}  // namespace zelto::app
