/*
 * Holds what the fan-outs of the different event kinds share: conversions of optional record texts
 * and viewers, the builder of the dispatch state, and the default handling of likes and chats by
 * the interactive tools. There an event is first applied to the board or vote; if that changed
 * something, the throttle either emits at once and starts its task or leaves a dirty mark for the
 * running one. Absent services stay null in the built state, so callers test them before use.
 */
#include "live/live_fanout.hpp"

#include "relays/label_printer_relay.hpp"
#include "runtime/runtime_service.hpp"
#include "core/json/loose_numbers.hpp"
#include "runtime_engine/mode_commands.hpp"
#include "widget_server/lib.hpp"

#include <utility>

namespace zelto::app {

using Json = nlohmann::json;

Json record_text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string record_text_trimmed(const std::optional<std::string>& text) {
  return text ? std::string(loose::trim(*text)) : std::string();
}

std::optional<std::string> trimmed_room_key(std::string_view room_key) {
  auto t = loose::trim(room_key);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::int64_t live_dispatch_now(const LiveDispatchContext& ctx) {
  return (ctx.state ? *ctx.state->clock : SystemClock::instance()).now_ms();
}

engine::LiveViewerFields live_viewer_fields(const LiveUserRef& user) {
  engine::LiveViewerFields v;
  v.userId = user.userId;
  v.uniqueId = user.uniqueId;
  v.nickname = user.nickname;
  v.displayName = user.displayName;
  v.avatar = user.avatar;
  return v;
}

namespace {

// One change of a throttled state: emitted at once when the slot is idle
// (and its throttle task started), else only marked dirty for the task.
// The slot lock is never held across the emission or the start.
template <class Emit, class Start>
void throttle_state_emit(ThrottleSlot& slot, Emit&& emit_now, Start&& start_task) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.running) {
      slot.dirty = true;
      return;
    }
    // Claimed before the lock is released, so a change arriving during the emission below marks
    // the slot dirty instead of emitting a second time.
    slot.running = true;
    generation = slot.generation;
  }
  emit_now();
  TaskHandle task = start_task(generation);
  bool keep = false;
  {
    std::lock_guard lock(slot.mutex);
    // Holds when no cancel came in between: if generation 3 was read above and the slot now has 4,
    // the handle is not stored and the new task is aborted below.
    if (slot.generation == generation && slot.running) {
      // A handle stored before is released without cancelling its task.
      slot.task = task;
      keep = true;
    }
  }
  // Cancelled meanwhile: the new task must not outlive the cancel.
  if (!keep) task.abort();
}


// Asks the widget state for its handle on each fountain call and keeps none, so while there is no
// handle the fountain counts as inactive and frames are dropped.
class AppLiveRelays final : public LiveRelays {
 public:
  AppLiveRelays(std::shared_ptr<widget::LocalWidgetState> widgets, std::shared_ptr<LabelPrinterRelay> label_printer)
      : widgets_(std::move(widgets)), label_printer_(std::move(label_printer)) {}

  bool fountain_active() const override {
    auto handle = widget_handle();
    return handle && handle->server && handle->server->has_fountain_clients();
  }

  void queue_fountain_frame(std::string_view room_key, Json payload) override {
    auto handle = widget_handle();
    if (!handle) return;
    widget::queue_fountain_frame(handle->fountain, trimmed_room_key(room_key), std::move(payload));
  }

  std::shared_ptr<LabelPrinterPort> find_label_printer_relay() override {
    return label_printer_relay_access(widgets_.get(), label_printer_);
  }

 private:
  std::optional<widget::WidgetServerHandle> widget_handle() const {
    if (!widgets_) return std::nullopt;
    return widgets_->handle();
  }
  std::shared_ptr<widget::LocalWidgetState> widgets_;
  std::shared_ptr<LabelPrinterRelay> label_printer_;
};

}  // namespace

void InteractiveToolsInput::take_like(const LiveLikeRecord& like, std::int64_t now) {
  if (!apply_like_board_event(like, now)) return;
  throttle_state_emit(
      like_board_emit_slot(), [&] { emit_like_board_state(build_like_board_snapshot()); },
      [&](std::uint64_t g) { return start_like_board_emit_throttle(g); });
  // Requested for each like that changed the board, even when the throttle only marked the slot
  // dirty: the uploads do not pass through it.
  request_like_board_snapshot_sync();
  request_like_board_likers_sync();
}

void InteractiveToolsInput::take_chat(const LiveChatRecord& chat, std::int64_t now) {
  auto voting = apply_voting_event(chat, now);
  if (!voting) return;
  // The state to emit comes from the step itself. While the throttle runs, a change leaves only
  // the dirty mark and this copy is discarded.
  throttle_state_emit(
      voting_emit_slot(), [&] { emit_voting_state(*voting); },
      [&](std::uint64_t g) { return start_voting_emit_throttle(g); });
}

std::shared_ptr<LiveRelays> make_app_live_relays(std::shared_ptr<widget::LocalWidgetState> widgets,
                                                 std::shared_ptr<LabelPrinterRelay> label_printer) {
  return std::make_shared<AppLiveRelays>(std::move(widgets), std::move(label_printer));
}

std::shared_ptr<LiveDispatchState> make_live_dispatch_state(const LiveDispatchServices& services, const Clock& clock) {
  auto state = std::make_shared<LiveDispatchState>();
  state->timed_features = services.timed_features;
  state->interaction_goals = services.interaction_goals;
  state->check_in = services.check_in;
  state->tools = services.tools;
  state->collector_gift_log = services.collector_gift_log;
  state->relays = make_app_live_relays(services.widgets, services.label_printer);
  // Borrowed, not owned: the clock has to outlive the state.
  state->clock = &clock;
  return state;
}

void push_check_in_live_event(CheckInInput* check_in, std::string_view room_key, const LiveUserRef& user,
                              std::string_view kind, std::string extra1, std::string extra2, std::int64_t now) {
  if (!check_in) return;
  // The user id wins unless it is missing or empty: with userId "" and uniqueId "anna" the action
  // goes out under "anna". Neither is trimmed, so a text of spaces counts as an id.
  const std::optional<std::string>& id = user.userId && !user.userId->empty() ? user.userId : user.uniqueId;
  if (!id || id->empty()) return;
  CheckInUserAction action;
  action.userId = *id;
  action.uniqueId = user.uniqueId;
  // A present display name wins, even an empty one.
  action.name = user.displayName ? user.displayName : user.nickname;
  action.avatar = user.avatar;
  action.kind = kind;
  action.extra1 = std::move(extra1);
  action.extra2 = std::move(extra2);
  action.at_ms = now;
  check_in->push_user_action(room_key, std::move(action));
}

}  // namespace zelto::app
