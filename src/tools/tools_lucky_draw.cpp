// The lucky-draw wheel's handlers of the tools' actor.
#include "tools/tool_answers.hpp"
#include "tools/tools_actor.hpp"

#include "core/json/json_record.hpp"
#include "core/json/payload_shape.hpp"

#include <algorithm>
#include <unordered_set>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// Waits out the spin, then posts a message instead of touching the state, so the end takes its
// turn among the commands. The weak handle keeps a waiting timer from holding the actor open. The
// clock is held by reference and must outlive the wait.
asio::awaitable<void> post_spin_end(ToolsActor::Ref::Weak self, const Clock& clock, std::int64_t seconds,
                                    ToolsMessage::SpinEnd message) {
  co_await clock.sleep_for(seconds_duration(seconds));
  (void)self.post(std::move(message));
}

}  // namespace

void ToolsActorState::sync_lucky_draw_snapshot(const std::string& id, bool force) {
  if (!lucky_draw.credentials.usable()) return;
  const engine::LuckyDrawRuntimeState state = engine::build_lucky_draw_snapshot(lucky_draw.registry);
  auto it = std::find_if(state.runtimes.begin(), state.runtimes.end(), [&](const auto& e) { return e.first == id; });
  // An id with no entry in the built state, such as one never configured, stores nothing.
  if (it == state.runtimes.end()) return;
  sync.store(SnapshotChannel::LuckyDraw, id, engine::lucky_draw_sync_snapshot(it->second), force);
  run_upload_queue();
}

void ToolsActorState::start_spin_end(const std::string& id, std::int64_t seconds) {
  if (stopped) return;
  // Every spin gets a fresh number, so a late end can be told from the current one. If a spin
  // holds token 5 and the same id is started again with token 6, a message still carrying 5 no
  // longer matches.
  const std::uint64_t token = ++tokens;
  TaskHandle timer = spawn(deps.executor, post_spin_end(self, *deps.clock, seconds, ToolsMessage::SpinEnd{id, token}),
                           "lucky draw spin end");
  lucky_draw.spins.insert(id, std::move(timer), token);
}

// Closes a spin in three steps: its timer entry goes first, then the engine ends the spin, and
// only if that changed something is the state published and stored for upload. This upload is not
// forced, unlike those of the start and reset commands.
void ToolsActorState::handle(ToolsMessage::SpinEnd& m) {
  if (!lucky_draw.spins.holds(m.id, m.token)) return;  // a spin reset or dropped since
  lucky_draw.spins.remove_own(m.id, m.token);
  if (!engine::end_lucky_draw_spin(lucky_draw.registry, m.id, now())) return;
  deps.emitter.lucky_draw(engine::build_lucky_draw_snapshot(lucky_draw.registry));
  sync_lucky_draw_snapshot(m.id, false);
}

Json ToolsActorState::lucky_draw_configure(const Json& payload) {
  // Both checks come before the first change, so an invalid payload leaves credentials, spins and
  // registry untouched.
  if (auto wrong = json::list_payload_error(payload, "configs"))
    return tool_answers::failure("invalid configs payload: " + *wrong);
  auto configs = engine::read_lucky_draw_registered_configs(tool_answers::configs_member(payload));
  if (!configs.ok()) return tool_answers::failure("invalid configs payload: " + configs.error());
  lucky_draw.credentials = ToolCredentials::of(payload);
  const std::vector<std::string> ids = tool_answers::entry_ids(*configs);
  // Spins of configurations that stay in the list go on. With a and b registered and a list of b
  // and c, a loses its timer here and its entry below, while b keeps both.
  lucky_draw.spins.abort_except(ids);
  lucky_draw.registry.roomTiktokId = tool_answers::text_member(payload, "roomTiktokId");
  const std::unordered_set<std::string> kept(ids.begin(), ids.end());
  lucky_draw.registry.tools.erase_if([&](const auto& entry) { return !kept.count(entry.key); });
  const std::int64_t at = now();
  // Despite its name, this call writes each configuration into the registry. They share one time,
  // so entries of the same command do not differ by the clock.
  for (const auto& config : *configs) engine::parse_lucky_draw_tool_config(lucky_draw.registry, config, at);
  const engine::LuckyDrawRuntimeState state = engine::build_lucky_draw_snapshot(lucky_draw.registry);
  deps.emitter.lucky_draw(state);
  return engine::write_lucky_draw_state_value(state);
}

Json ToolsActorState::lucky_draw_upsert_config(const Json& payload) {
  // Said of the payload itself: "invalid type: null" would name a value the
  // page never sent.
  if (!payload.is_object())
    return tool_answers::failure("invalid config payload: " + json::invalid_type(payload, "a map").message);
  auto config = engine::read_lucky_draw_registered_config(json::member_or_null(payload, "config"));
  if (!config.ok()) return tool_answers::failure("invalid config payload: " + config.error());
  lucky_draw.credentials = ToolCredentials::of(payload);
  // Must be asked before the next call, which enters the id in the registry. Only a configuration
  // that was already there is uploaded at once; a new one is just published.
  const bool known = lucky_draw.registry.tools.contains(config->id);
  engine::parse_lucky_draw_tool_config(lucky_draw.registry, *config, now());
  const engine::LuckyDrawRuntimeState state = engine::build_lucky_draw_snapshot(lucky_draw.registry);
  deps.emitter.lucky_draw(state);
  if (known) sync_lucky_draw_snapshot(config->id, true);
  return engine::write_lucky_draw_state_value(state);
}

Json ToolsActorState::lucky_draw_remove_config(const Json& payload) {
  // The payload is the bare id, not an object. Anything but a string reads as an empty id, and the
  // command still publishes and answers the state.
  const std::string id = payload.is_string() ? payload.get<std::string>() : std::string();
  // The timer, the queued snapshot and the entry are three separate records of one id, and all
  // must go: a leftover timer would still post its end, and a leftover snapshot could still be
  // uploaded.
  lucky_draw.spins.abort(id);
  sync.unregister(SnapshotChannel::LuckyDraw, id);
  lucky_draw.registry.tools.erase(id);
  const engine::LuckyDrawRuntimeState state = engine::build_lucky_draw_snapshot(lucky_draw.registry);
  deps.emitter.lucky_draw(state);
  return engine::write_lucky_draw_state_value(state);
}

Json ToolsActorState::lucky_draw_start(const Json& payload) {
  const std::string id = tool_answers::text_member(payload, "configId");
  lucky_draw.credentials = ToolCredentials::of(payload);
  // The draw's input comes from the random source, not from the clock.
  const double fraction = engine::lucky_draw_fraction(deps.draw_source());
  // Checked before the running timer is aborted, so a refused start does not cut off the end of a
  // spin in progress. The random input has been drawn by then, even if the start is refused.
  std::optional<std::string_view> refused = engine::check_lucky_draw_spin(lucky_draw.registry, id);
  std::int64_t spin_seconds = 0;
  if (!refused) {
    lucky_draw.spins.abort(id);
    refused = engine::start_lucky_draw_spin(lucky_draw.registry, id, now(), fraction);
    // Read only after a successful start, which shows that the entry exists. A negative duration
    // counts as zero: -3 gives 0, and the spin then still ends through a posted message, not
    // inside this command.
    if (!refused) spin_seconds = std::max<std::int64_t>(lucky_draw.registry.tools.find(id)->durationSeconds, 0);
  }
  const engine::LuckyDrawRuntimeState state = engine::build_lucky_draw_snapshot(lucky_draw.registry);
  deps.emitter.lucky_draw(state);
  if (!refused) {
    // The snapshot of the started spin is stored before the end timer is created, and both are
    // skipped on refusal. The publication above and the answer below happen in either case.
    sync_lucky_draw_snapshot(id, true);
    start_spin_end(id, spin_seconds);
  }
  return tool_answers::start_answer(refused, engine::write_lucky_draw_state_value(state));
}

Json ToolsActorState::lucky_draw_reset(const Json& payload) {
  const std::string id = tool_answers::text_member(payload, "configId");
  lucky_draw.credentials.replace_if_present(payload);
  // Aborted before the reset, so that the old spin's timer cannot end a spin started afterwards.
  lucky_draw.spins.abort(id);
  engine::reset_lucky_draw_tool(lucky_draw.registry, id, now());
  const engine::LuckyDrawRuntimeState state = engine::build_lucky_draw_snapshot(lucky_draw.registry);
  deps.emitter.lucky_draw(state);
  sync_lucky_draw_snapshot(id, true);
  return engine::write_lucky_draw_state_value(state);
}

}  // namespace zelto::app
