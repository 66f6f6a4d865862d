/*
 * Passes one chat to the vote, the runtime, the check-in and the label printer, in that order. The
 * runtime needs no dispatch state and gets its own copy of the event, as its job runs with the
 * manager it is handed. The label comes last because its early returns end the function.
 */
#include "live/live_fanout.hpp"

#include "relays/label_printer_relay.hpp"
#include "runtime/runtime_service.hpp"
#include "core/json/loose_numbers.hpp"
#include "runtime_engine/mode_commands.hpp"

#include <utility>

namespace zelto::app {

using Json = nlohmann::json;

namespace {

constexpr char kUnitSeparator = '\x1f';

}  // namespace

void fan_out_chat(const LiveDispatchContext& ctx, const LiveChatRecord& chat) {
  LiveDispatchState* state = ctx.state.get();
  const std::int64_t now = live_dispatch_now(ctx);

  if (state && state->tools) state->tools->take_chat(chat, now);

  if (ctx.runtime) {
    engine::LiveCommentEvent event;
    static_cast<engine::LiveViewerFields&>(event) = live_viewer_fields(chat.user);
    event.comment = chat.content;
    event.msgId = chat.msgId;
    event.id = chat.id;
    ctx.runtime->post_job([event = std::move(event)](engine::RuntimeManager& manager, std::int64_t at) {
      return engine::run_comment_event_job(manager, at, event);
    });
  }

  if (state) push_check_in_live_event(state->check_in.get(), ctx.room_key, chat.user, "comment", {}, {}, now);

  if (!state || !state->relays) return;
  auto relay = state->relays->find_label_printer_relay();
  if (!relay) return;
  Json record;
  {
    std::lock_guard lock(state->chat_label_mutex);
    if (chat.msgId) {
      const std::string_view id = loose::trim(*chat.msgId);
      // An id of " 17 " becomes the key "chat", U+001F, "17". A missing, blank or "0" id is not
      // remembered, so such chats are not checked for repeats. The relay was found before this
      // point, so a chat without a printer page is not marked as printed.
      if (!id.empty() && id != "0") {
        std::string key = "chat";
        key += kUnitSeparator;
        key += id;
        if (!insert_recent_key(state->chat_label_keys, std::move(key))) return;  // printed before
      }
    }
    record = Json{{"kind", "chat"},
                  {"userId", label_printer_user_key(chat.user).value_or("")},
                  {"userName", event_user_display_name(chat.user)},
                  {"avatarUrl", record_text_trimmed(chat.user.avatar)},
                  {"text", chat.content}};
  }
  // Through the relay, so that it follows the gift and follow labels posted before it.
  relay->post_label(LabelRecord{trimmed_room_key(ctx.room_key), std::move(record)});
}

}  // namespace zelto::app
