// The like board's handlers of the tools' actor.
#include "tools/tool_answers.hpp"
#include "tools/tools_actor.hpp"

namespace zelto::app {

using Json = nlohmann::json;

Json ToolsActorState::like_board_value() {
  auto view = engine::build_like_board_snapshot(like_board.board);
  return view ? engine::write_like_board_state_value(*view) : Json::object();
}

// The emitter is called without a configuration too, with a default-built view, so the listeners
// also hear that there is no board to show.
void ToolsActorState::publish_like_board() {
  auto view = engine::build_like_board_snapshot(like_board.board);
  deps.emitter.like_board(view ? *view : engine::LikeBoardRuntimeState{});
}

// Builds the view, drops it when nothing changed, and otherwise stores it in the shared queue and
// lets the queue run. Without usable credentials it returns before last_sync_text is touched, so
// the same snapshot can still go out once credentials arrive.
void ToolsActorState::sync_like_board_snapshot(bool force) {
  if (!like_board.credentials.usable()) return;
  auto view = engine::build_like_board_snapshot(like_board.board);
  if (!view) return;
  std::string text = engine::like_board_sync_text(*view);
  // This test comes before force is looked at: ending a board twice with the same sync text stores
  // one snapshot, even though both calls force it.
  if (like_board.last_sync_text == text) return;
  like_board.last_sync_text = std::move(text);
  sync.store(SnapshotChannel::LikeBoard, *view->configId, engine::like_board_sync_content(*view->snapshot), force);
  run_upload_queue();
}

void ToolsActorState::sync_like_board_likers() {
  // Unlike the snapshot, the ranking is not compared with the one before; its throttle alone
  // limits how often it is stored.
  if (!like_board.credentials.usable() || !like_board.board.configId) return;
  const auto ranking = engine::rank_like_board_likers(like_board.board, 1, engine::kLikeBoardFullRanks);
  sync.store(SnapshotChannel::LikeBoardFull, *like_board.board.configId, engine::like_board_sync_content(ranking),
             false);
  run_upload_queue();
}

void ToolsActorState::sync_like_board_after_change() {
  sync_like_board_snapshot(true);
  schedule(ToolThrottleId::like_likers);
}

void ToolsActorState::take_like(const LiveLikeRecord& like, std::int64_t at) {
  engine::ToolLike view;
  const LiveUserRecord& u = like.user;
  if (u.userId) view.userId = *u.userId;
  if (u.uniqueId) view.uniqueId = *u.uniqueId;
  if (u.nickname) view.nickname = *u.nickname;
  if (u.displayName) view.displayName = *u.displayName;
  if (u.avatar) view.avatar = *u.avatar;
  view.msgId = like.msgId;
  // The count and the three times are pointers into the caller's record, so the view must not
  // outlive this call.
  view.count = &like.count;
  view.times[0] = &like.messageAt;
  view.times[1] = &like.extra;
  view.times[2] = &like.messageAtCopy;
  // A like that the board does not take leaves all three throttles alone, so it causes neither a
  // publication nor an upload.
  if (!engine::apply_like_board_event(like_board.board, view, at)) return;
  // Published at once, then at most every 250 ms; the snapshot uploaded at
  // most every second, the liker ranking every 10 s.
  schedule(ToolThrottleId::like_emit);
  // Each throttle keeps its own interval. Likes at 0, 100 and 200 ms publish at 0 and once more at
  // 250 ms, while the snapshot waits for the end of its own second.
  schedule(ToolThrottleId::like_sync);
  schedule(ToolThrottleId::like_likers);
}

void ToolsActorState::end_running_like_board(std::int64_t at) {
  // An end that changes nothing stops here. The like_board_end command differs: it ignores this
  // result and publishes and answers either way.
  if (!engine::end_like_board(like_board.board, at)) return;
  cancel_like_board_throttles();
  publish_like_board();
  sync_like_board_after_change();
}

Json ToolsActorState::like_board_configure(const Json& payload) {
  Json registered = json::member_or_null(payload, "config");
  // A board registered without settings takes every setting's default.
  if (registered.is_object() && !registered.contains("config")) registered["config"] = Json::object();
  // Read before anything is changed, so a rejected configuration leaves the current board, its
  // throttles and its credentials as they were.
  auto config = engine::read_like_board_registered_config(registered);
  if (!config.ok()) return tool_answers::failure(config.error());
  cancel_like_board_throttles();
  // Forgotten so that the new configuration's first snapshot is stored even if its text equals the
  // last one of the old board.
  like_board.last_sync_text.reset();
  like_board.credentials = ToolCredentials::of(payload);
  engine::apply_like_board_config(like_board.board, *config, tool_answers::text_member(payload, "roomTiktokId"), now());
  publish_like_board();
  return like_board_value();
}

Json ToolsActorState::like_board_start(const Json& payload) {
  cancel_like_board_throttles();
  like_board.credentials = ToolCredentials::of(payload);
  const bool started = engine::start_like_board(like_board.board, now());
  publish_like_board();
  // Taken right after the publication, so that the answer and the published view show the same
  // state; a refused start also publishes and returns it.
  Json value = like_board_value();
  if (started) sync_like_board_after_change();
  return tool_answers::start_answer(
      started ? std::nullopt : std::optional<std::string_view>(engine::kLikeBoardNotRegistered), std::move(value));
}

Json ToolsActorState::like_board_end(const Json& payload) {
  cancel_like_board_throttles();
  // An end or a reset without a complete credential pair keeps the one in use, while configure and
  // start overwrite it even with empty texts.
  like_board.credentials.replace_if_present(payload);
  engine::end_like_board(like_board.board, now());
  publish_like_board();
  Json value = like_board_value();
  sync_like_board_after_change();
  return value;
}

Json ToolsActorState::like_board_reset(const Json& payload) {
  cancel_like_board_throttles();
  like_board.credentials.replace_if_present(payload);
  engine::reset_additional_tool_state(like_board.board, now());
  // Cleared in addition to the engine's reset, so that no message id from before the reset is
  // remembered.
  like_board.board.seenMessageIds.clear();
  publish_like_board();
  Json value = like_board_value();
  sync_like_board_after_change();
  return value;
}

}  // namespace zelto::app
