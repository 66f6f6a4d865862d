/*
 * Passes a share on to check-in as a live event, or drops it without a dispatch state.
 */
#include "live/live_fanout.hpp"

namespace zelto::app {

void fan_out_share(const LiveDispatchContext& ctx, const LiveUserRef& user) {
  if (!ctx.state) return;
  push_check_in_live_event(ctx.state->check_in.get(), ctx.room_key, user, "share", {}, {}, live_dispatch_now(ctx));
}

}  // namespace zelto::app
