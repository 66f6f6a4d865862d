// The voting tool's handlers of the tools' actor.
#include "tools/tool_answers.hpp"
#include "tools/tools_actor.hpp"

#include "core/json/json_record.hpp"
#include "core/json/payload_shape.hpp"

#include <algorithm>
#include <unordered_set>

namespace zelto::app {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// voting_start answers with this text whenever no vote was started.
constexpr std::string_view kVoteNotRegistered = "Voting config is not registered in runtime";

// Once a second from the start; a late tick is not skipped, the missed ones come at once.
constexpr TickerPolicy kCountdownTicks{1s, false, LateTicks::catch_up, false};

}  // namespace

// Publishes the whole registry without queuing an upload; sync_voting_snapshot does the uploading,
// one vote at a time.
void ToolsActorState::emit_voting() { deps.emitter.voting(engine::build_voting_snapshot(voting.registry)); }

// Queues one vote's state for upload and runs the queue. Without usable credentials, or when the
// id is not in the snapshot, nothing is stored. The handlers of user commands pass force as true,
// the countdown's ticks pass false.
void ToolsActorState::sync_voting_snapshot(const std::string& id, bool force) {
  if (!voting.credentials.usable()) return;
  // The snapshot is built here from the registry, so a caller must finish its changes to the vote
  // first.
  const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting.registry);
  auto it = std::find_if(state.runtimes.begin(), state.runtimes.end(), [&](const auto& e) { return e.first == id; });
  if (it == state.runtimes.end()) return;
  sync.store(SnapshotChannel::Voting, id, engine::voting_sync_snapshot(it->second), force);
  run_upload_queue();
}

// Starts the ticker of one vote. The fresh token tells this countdown from an earlier one with the
// same id: if a vote restarts and its token goes from 7 to 8, a tick still queued with 7 no longer
// matches and is dropped.
void ToolsActorState::start_countdown(const std::string& id) {
  if (stopped) return;
  const std::uint64_t token = ++tokens;
  TaskHandle ticker = spawn(deps.executor,
                            run_part_ticker(self, *deps.clock, kCountdownTicks,
                                            [id, token] {
                                              // Both values are captured by copy, because the
                                              // ticks come after start_countdown has returned and
                                              // its id reference may be gone.
                                              return ToolsMessage::CountdownTick{id, token};
                                            }),
                            "voting countdown");
  voting.countdowns.insert(id, std::move(ticker), token);
}

void ToolsActorState::handle(ToolsMessage::CountdownTick& m) {
  if (!voting.countdowns.holds(m.id, m.token)) return;  // a tick of a countdown stopped since
  bool ended = false;
  std::optional<engine::VotingToolRuntimeState> state;
  // A tick the engine turns down ends the countdown and leaves state empty, so nothing is
  // published or uploaded for it.
  if (!engine::tick_voting_tool(voting.registry, m.id, now())) {
    ended = true;
  } else {
    state = engine::build_voting_snapshot(voting.registry);
    // Reading through find without a check relies on an accepted tick meaning that the vote is in
    // the registry.
    ended = voting.registry.tools.find(m.id)->status != "running";
  }
  if (state && state->configs) {
    deps.emitter.voting(*state);
    sync_voting_snapshot(m.id, false);
  }
  // The countdown is dropped last, after the final state has been published and queued for upload.
  if (ended) voting.countdowns.abort(m.id);
}

void ToolsActorState::take_chat(const LiveChatRecord& chat, std::int64_t at) {
  engine::ToolComment comment;
  comment.userId = chat.user.userId;
  comment.uniqueId = chat.user.uniqueId;
  comment.displayName = chat.user.displayName;
  comment.content = chat.content;
  comment.msgId = chat.msgId;
  comment.messageKey = chat.id;
  // A counted vote is published at once, then at most every 250 ms.
  if (engine::apply_voting_event(voting.registry, comment, at)) schedule(ToolThrottleId::voting_emit);
}

// Replaces the whole set of votes with the payload's. Both checks of the payload come before the
// first change, so a refused payload leaves the registry, the credentials and a pending emission
// as they were.
Json ToolsActorState::voting_configure(const Json& payload) {
  if (auto wrong = json::list_payload_error(payload, "configs"))
    return tool_answers::failure("invalid configs payload: " + *wrong);
  auto configs = engine::read_voting_tool_registered_configs(tool_answers::configs_member(payload));
  if (!configs.ok()) return tool_answers::failure("invalid configs payload: " + configs.error());
  // The full state is published below, so an emission still waiting from take_chat would only
  // repeat it.
  cancel_throttle(ToolThrottleId::voting_emit);
  voting.credentials = ToolCredentials::of(payload);
  const std::vector<std::string> ids = tool_answers::entry_ids(*configs);
  // Votes that stay in the list keep their countdown. With a and b running and a payload of b and
  // c, a loses its countdown here and its entry below, b ticks on, and c is added.
  voting.countdowns.abort_except(ids);
  voting.registry.roomTiktokId = tool_answers::text_member(payload, "roomTiktokId");
  const std::unordered_set<std::string> kept(ids.begin(), ids.end());
  voting.registry.tools.erase_if([&](const auto& entry) { return !kept.count(entry.key); });
  // One time is taken for the whole list, so the configs do not differ by the moment they were
  // read.
  const std::int64_t at = now();
  for (const auto& config : *configs) engine::parse_voting_tool_config(voting.registry, config, at);
  const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting.registry);
  deps.emitter.voting(state);
  return engine::write_voting_tool_state_value(state);
}

// Adds or changes one vote; the other entries and the running countdowns are not touched. As in
// voting_configure, a payload that cannot be read is refused before anything changes.
Json ToolsActorState::voting_upsert_config(const Json& payload) {
  // Said of the payload itself: "invalid type: null" would name a value the
  // page never sent.
  if (!payload.is_object())
    return tool_answers::failure("invalid config payload: " + json::invalid_type(payload, "a map").message);
  auto config = engine::read_voting_tool_registered_config(json::member_or_null(payload, "config"));
  if (!config.ok()) return tool_answers::failure("invalid config payload: " + config.error());
  cancel_throttle(ToolThrottleId::voting_emit);
  voting.credentials = ToolCredentials::of(payload);
  engine::parse_voting_tool_config(voting.registry, *config, now());
  const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting.registry);
  deps.emitter.voting(state);
  return engine::write_voting_tool_state_value(state);
}

// The payload is the id itself as a string, not an object with a configId. A payload of another
// type is treated as an empty id, and the current state is still published and returned.
Json ToolsActorState::voting_remove_config(const Json& payload) {
  const std::string id = payload.is_string() ? payload.get<std::string>() : std::string();
  cancel_throttle(ToolThrottleId::voting_emit);
  // The countdown and the upload registration go before the entry, so neither outlives the vote it
  // refers to.
  voting.countdowns.abort(id);
  sync.unregister(SnapshotChannel::Voting, id);
  voting.registry.tools.erase(id);
  const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting.registry);
  deps.emitter.voting(state);
  return engine::write_voting_tool_state_value(state);
}

// Keeps one vote running at a time: the other running votes are reset before this one starts. An
// unknown id changes no vote and stops no countdown, but the state is still published and returned
// along with the error.
Json ToolsActorState::voting_start(const Json& payload) {
  const std::string id = tool_answers::text_member(payload, "configId");
  cancel_throttle(ToolThrottleId::voting_emit);
  voting.credentials = ToolCredentials::of(payload);
  std::vector<std::string> reset_ids;
  bool started = false;
  if (voting.registry.tools.contains(id)) {
    // Every countdown stops: the others' and an earlier one of this vote.
    voting.countdowns.abort_all();
    const std::int64_t at = now();
    // The ids are collected before the resets, since a reset vote would no longer be found as
    // running, and they are needed again for the uploads below.
    reset_ids = engine::other_running_votes(voting.registry, id);
    for (const auto& other : reset_ids) engine::reset_voting_tool(voting.registry, other, at);
    started = engine::start_voting_tool(voting.registry, id, at);
  }
  const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting.registry);
  deps.emitter.voting(state);
  // Uploads are forced for the reset votes as well, so that the stored copy of an earlier vote
  // does not stay at running.
  if (started) {
    for (const auto& other : reset_ids) sync_voting_snapshot(other, true);
    start_countdown(id);
    sync_voting_snapshot(id, true);
  }
  return tool_answers::start_answer(started ? std::nullopt : std::optional<std::string_view>(kVoteNotRegistered),
                                    engine::write_voting_tool_state_value(state));
}

// Unlike voting_reset, clearing does not abort the countdown, so a running vote goes on ticking.
Json ToolsActorState::voting_clear(const Json& payload) {
  const std::string id = tool_answers::text_member(payload, "configId");
  cancel_throttle(ToolThrottleId::voting_emit);
  voting.credentials.replace_if_present(payload);
  engine::clear_voting_tool(voting.registry, id, now());
  const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting.registry);
  deps.emitter.voting(state);
  sync_voting_snapshot(id, true);
  return engine::write_voting_tool_state_value(state);
}

Json ToolsActorState::voting_reset(const Json& payload) {
  const std::string id = tool_answers::text_member(payload, "configId");
  cancel_throttle(ToolThrottleId::voting_emit);
  voting.credentials.replace_if_present(payload);
  // Stopping the countdown first means that a tick already queued fails the token check and cannot
  // act on the reset vote.
  voting.countdowns.abort(id);
  engine::reset_voting_tool(voting.registry, id, now());
  const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting.registry);
  deps.emitter.voting(state);
  sync_voting_snapshot(id, true);
  return engine::write_voting_tool_state_value(state);
}

}  // namespace zelto::app
