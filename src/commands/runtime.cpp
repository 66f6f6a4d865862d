/*
 * Turns the page's runtime commands into jobs for the RuntimeService and registers them in the
 * command table. A typical handler checks its payload's shape, moves what it needs into a
 * RuntimeJob and passes that job to run_on_actor, which looks up the service, posts the job and
 * awaits the reply. The job later runs against the RuntimeManager with a given time. Configure and
 * dispose use service calls of their own, and ticket adjustments go to the widget server's store
 * instead. An unregistered service ends the command with fail; a refused payload or failed reply
 * becomes a failure_answer.
 */
#include "commands/runtime_commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"
#include "core/json/access.hpp"
#include "core/json/json_record.hpp"
#include "core/json/payload_shape.hpp"
#include "runtime_engine/mode_commands.hpp"
#include "widget_server/lib.hpp"

#include <limits>

namespace zelto::app {

using Json = nlohmann::json;

// The four values fill Configure by position and share one type, so swapping two of them would
// still compile and silently mix up the credentials.
RuntimeServiceMessage::Configure read_configure_credentials(const Json& payload) {
  return {json::string_member_copy(payload, "accessToken"), json::string_member_copy(payload, "serverBaseUrl"),
          json::string_member_copy(payload, "deviceId"), json::string_member_copy(payload, "deviceName")};
}

// A missing anchorId and an empty one look the same to the caller, so a command that must tell
// them apart has to check the payload's shape first.
std::string read_select_anchor_id(const Json& payload) { return json::string_member_copy(payload, "anchorId").value_or(""); }

// An empty object still yields a target, with the struct's defaults: {} gives enabled true and
// score 0, {"score": 50} gives true and 50, while null gives no target.
std::optional<FreeRoundTarget> read_free_round_target(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  FreeRoundTarget target;
  if (auto enabled = json::bool_member(payload, "enabled")) target.enabled = *enabled;
  if (auto it = payload.find("score"); it != payload.end()) target.score = json::i64_of(*it).value_or(0);
  return target;
}

// The object check has to come first, because key() on an iterator over an array or a plain value
// throws in nlohmann::json. Members that are not integers are skipped: {"a": 3, "b": "x"} gives
// one pair, ("a", 3).
std::vector<std::pair<std::string, std::int64_t>> collect_score_baseline_votes(const Json& payload) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (!payload.is_object()) return out;
  for (auto it = payload.begin(); it != payload.end(); ++it)
    if (auto count = json::i64_of(it.value())) out.emplace_back(it.key(), *count);
  return out;
}

// For {"roundNumber": 2, "adjustments": {"a": 5, "b": "x"}} this gives round 2 and the single pair
// ("a", 5). Without a roundNumber the result keeps -1, and adjustments that are not an object give
// an empty list.
RoundAdjustmentsUpdate read_round_adjustments_update(const Json& payload) {
  RoundAdjustmentsUpdate update;
  if (!payload.is_object() || payload.empty()) return update;
  if (auto it = payload.find("roundNumber"); it != payload.end()) update.roundNumber = json::i64_of(*it).value_or(-1);
  if (auto it = payload.find("adjustments"); it != payload.end()) update.adjustments = collect_score_baseline_votes(*it);
  return update;
}

// The pointer is null when the command came without a payload, so it is tested before anything is
// read through it.
std::optional<std::string> read_finish_revive_result(const Json* payload) {
  if (!payload || !payload->is_object() || payload->empty()) return std::nullopt;
  return json::string_member_copy(*payload, "result");
}

// Both views are copied into strings first, since a string_view cannot be joined to a string
// literal with +.
std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) + "`";
}

namespace {


// Looks the service up on each call instead of caching it, and names the command in the error. The
// returned shared_ptr lets a handler keep the service alive while it waits.
Result<std::shared_ptr<RuntimeService>> runtime_service(const CommandContext& ctx) {
  auto svc = ctx.app->services().get<RuntimeService>();
  if (!svc) return fail(state_not_managed_text("svc", ctx.command));
  return svc;
}

// The frame of every runtime command: post the job, wait for the reply
// object; a stopped actor or a dropped reply becomes a failure answer.
boost::asio::awaitable<CommandAnswer> run_on_actor(const CommandContext& ctx, engine::RuntimeJob& job) {
  // Takes the job by reference and moves it out, so the caller's job is spent afterwards. The
  // caller must keep the job in its own frame until this coroutine has finished; the handlers here
  // do so by awaiting it directly.
  auto svc = runtime_service(ctx);
  if (!svc.ok()) co_return fail(svc.error());
  // This reference lives in the coroutine frame, so the service outlives the suspension below even
  // if its registration goes away meanwhile.
  std::shared_ptr<RuntimeService> service = *svc;
  auto reply = co_await service->call(std::move(job));
  if (!reply.ok()) co_return failure_answer(reply.error());
  co_return std::move(*reply);
}

// Handler for the commands without arguments. The job function is a template parameter, so
// plain_command<&f> is a complete handler with nothing to capture, and a function with another
// signature is rejected at compile time.
template <engine::RuntimeJobOutput (*JobFn)(engine::RuntimeManager&, std::int64_t)>
boost::asio::awaitable<CommandAnswer> plain_command(CommandContext ctx, Args) {
  // A named local is needed here: run_on_actor takes a non-const reference, which a temporary
  // cannot bind to.
  engine::RuntimeJob job(JobFn);
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

// Does not use run_on_actor, because the service's configure call takes the credentials beside the
// job. The lookup and the two kinds of failure follow the same pattern as there.
boost::asio::awaitable<CommandAnswer> runtime_configure(CommandContext ctx, Args args) {
  auto svc = runtime_service(ctx);
  if (!svc.ok()) co_return fail(svc.error());
  std::shared_ptr<RuntimeService> service = *svc;
  // Must stay ahead of take_json below, which hands the payload over to the job; the credentials
  // are copies and do not depend on it afterwards.
  RuntimeServiceMessage::Configure credentials = read_configure_credentials(args.json("payload"));
  engine::RuntimeJob job([value = args.take_json("payload")](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_configure_job(manager, now, value);
  });
  auto reply = co_await service->configure(std::move(job), std::move(credentials));
  if (!reply.ok()) co_return failure_answer(reply.error());
  co_return std::move(*reply);
}

// Sends no job at all: the service has its own dispose call, and its reply is passed on as the
// answer.
boost::asio::awaitable<CommandAnswer> runtime_dispose(CommandContext ctx, Args) {
  auto svc = runtime_service(ctx);
  if (!svc.ok()) co_return fail(svc.error());
  std::shared_ptr<RuntimeService> service = *svc;
  auto reply = co_await service->dispose();
  if (!reply.ok()) co_return failure_answer(reply.error());
  co_return std::move(*reply);
}

// Straight to the widget server, not through the actor: the adjustments are
// stored next to the runtime state and the state is re-sent when their
// configId is the current one.
boost::asio::awaitable<CommandAnswer> runtime_sync_ticket_adjustments(CommandContext ctx, Args args) {
  // Points into args, so it is good for the checks only and must not be used once take_json has
  // taken the payload.
  const Json* payload = args.optional_json("payload");
  auto cell = ctx.app->services().get<widget::LocalWidgetState>();
  if (!cell) co_return fail(state_not_managed_text("widget", ctx.command));
  // The widget state can be registered while there is no server handle yet; that case is answered
  // as a failure instead of an error Result.
  auto handle = cell->handle();
  if (!handle) co_return failure_answer("local widget server not ready");
  if (!payload || !payload->is_object()) co_return failure_answer("invalid ticket adjustments payload");
  Json adjustments = args.take_json("payload");
  // Waiting for the store lock can suspend the handler, so it holds its own reference to the
  // server and does not rely on the handle alone.
  std::shared_ptr<widget::WidgetServer> server = handle->server;
  auto guard = co_await server->lock_store();
  guard->accept_ticket_adjustments(std::move(adjustments));
  guard.release();
  co_return success_answer();
}

boost::asio::awaitable<CommandAnswer> runtime_select_anchor(CommandContext ctx, Args args) {
  // The check yields a text when something is wrong and nothing when the payload fits. Because
  // anchorId is marked as required here, the reader's empty-text fallback does not hide a missing
  // or wrongly typed member.
  if (auto wrong = json::map_payload_error(args.json("payload"), {{"anchorId", json::Shape::text, true}}))
    co_return failure_answer("invalid select anchor payload: " + *wrong);
  std::string anchor = read_select_anchor_id(args.json("payload"));
  engine::RuntimeJob job([anchor = std::move(anchor)](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_select_anchor_job(manager, now, anchor);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

// The job reads the payload on the actor, so its reader's error comes back
// in the reply.
template <engine::RuntimeJobOutput (*JobFn)(engine::RuntimeManager&, std::int64_t, const Json&)>
boost::asio::awaitable<CommandAnswer> payload_command(CommandContext ctx, Args args) {
  // The payload is moved into the job, which then owns it and does not reach back into this
  // handler's arguments when it runs.
  engine::RuntimeJob job([payload = args.take_json("payload")](engine::RuntimeManager& manager, std::int64_t now) {
    return JobFn(manager, now, payload);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

boost::asio::awaitable<CommandAnswer> runtime_set_free_round_target(CommandContext ctx, Args args) {
  // Null is the page's "no target of its own"; any other shape is refused
  // rather than read as a target the host never set.
  if (const Json& payload = args.json("payload"); !payload.is_null())
    if (auto wrong =
            json::map_payload_error(payload, {{"enabled", json::Shape::boolean}, {"score", json::Shape::integer}}))
      co_return failure_answer("invalid round target payload: " + *wrong);
  const auto target = read_free_round_target(args.json("payload"));
  // Null leaves enabled without a value and score at 0, which the job can tell apart from an
  // object lacking "enabled". For example, {"score": 500} arrives as true and 500, and {"enabled":
  // false} as false and 0.
  std::optional<bool> enabled;
  std::int64_t score = 0;
  if (target) {
    enabled = target->enabled;
    score = target->score;
  }
  engine::RuntimeJob job([enabled, score](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_set_free_round_target_job(manager, now, enabled, score);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

boost::asio::awaitable<CommandAnswer> runtime_set_free_score_baseline(CommandContext ctx, Args args) {
  // A wrong shape would read as an empty list, which clears the baseline.
  if (auto wrong = json::shape_error(args.json("payload"), json::Shape::integer_map))
    co_return failure_answer("invalid score baseline payload: " + *wrong);
  // The votes are checked before either list is collected, so a bad votes argument refuses the
  // whole command and no job is posted.
  if (const Json* votes = args.optional_json("votes"))
    if (auto wrong = json::shape_error(*votes, json::Shape::integer_map))
      co_return failure_answer("invalid score baseline votes: " + *wrong);
  auto scores = collect_score_baseline_votes(args.json("payload"));
  // A missing votes argument is allowed and becomes an empty list. With payload {"a": 10} and no
  // votes, the job gets the scores [("a", 10)] and no votes.
  const Json* votes_arg = args.optional_json("votes");
  auto votes = votes_arg ? collect_score_baseline_votes(*votes_arg) : std::vector<std::pair<std::string, std::int64_t>>{};
  // Scores and votes have the same type, so their order in the call below is not checked by the
  // compiler.
  engine::RuntimeJob job(
      [scores = std::move(scores), votes = std::move(votes)](engine::RuntimeManager& manager, std::int64_t now) {
        return engine::run_runtime_set_free_score_baseline_job(manager, now, scores, votes);
      });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

boost::asio::awaitable<CommandAnswer> runtime_resume_round(CommandContext ctx, Args args) {
  // A reference into args, which the coroutine holds by value; the payload is read here and not
  // taken, so the reference stays good for the reads below.
  const Json& payload = args.json("payload");
  if (auto wrong = json::map_payload_error(payload, {{"roundStartedAt", json::Shape::integer, true},
                                                     {"anchorScores", json::Shape::integer_map}}))
    co_return failure_answer("invalid resume round payload: " + *wrong);
  engine::StartedRoundArgs round;
  // at() throws when the key is missing, so this line depends on roundStartedAt being marked as
  // required in the check above.
  round.startedAt = json::i64_of(payload.at("roundStartedAt")).value_or(0);
  // The scores are optional: without the member, round.scores keeps its default. Use find here,
  // since at() would throw for a payload that passed the check.
  if (const auto scores = payload.find("anchorScores"); scores != payload.end())
    round.scores = engine::read_baseline_pairs(*scores);
  engine::RuntimeJob job([round = std::move(round)](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_resume_round_job(manager, now, round);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

// Takes a bare integer argument named "value" instead of a payload object, so there is no shape to
// check here; the table entry declares it as ArgKind::integer.
boost::asio::awaitable<CommandAnswer> runtime_set_pk_win_streak(CommandContext ctx, Args args) {
  const std::int64_t value = args.integer("value");
  engine::RuntimeJob job([value](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_set_pk_win_streak_job(manager, now, value);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

// Shared by the two round-adjustment commands, which differ only in the job function they are
// instantiated with.
template <engine::RuntimeJobOutput (*JobFn)(engine::RuntimeManager&, std::int64_t, std::int64_t,
                                            const std::vector<std::pair<std::string, std::int64_t>>&)>
boost::asio::awaitable<CommandAnswer> round_adjustments_command(CommandContext ctx, Args args) {
  if (auto wrong = json::map_payload_error(args.json("payload"), {{"roundNumber", json::Shape::integer, true},
                                                                  {"adjustments", json::Shape::integer_map}}))
    co_return failure_answer("invalid round adjustments payload: " + *wrong);
  // Since the check above requires an integer roundNumber, the reader's -1 default does not stand
  // in for a missing one here. Missing adjustments are accepted and reach the job as an empty
  // list.
  RoundAdjustmentsUpdate update = read_round_adjustments_update(args.json("payload"));
  engine::RuntimeJob job([update = std::move(update)](engine::RuntimeManager& manager, std::int64_t now) {
    return JobFn(manager, now, update.roundNumber, update.adjustments);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

// Refuses no payload: a missing one, an empty object and one without a "result" text all reach the
// job as an absent result.
boost::asio::awaitable<CommandAnswer> runtime_finish_revive(CommandContext ctx, Args args) {
  std::optional<std::string> result = read_finish_revive_result(args.optional_json("payload"));
  engine::RuntimeJob job([result = std::move(result)](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_finish_revive_job(manager, now, result);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

boost::asio::awaitable<CommandAnswer> runtime_update_mode_settings(CommandContext ctx, Args args) {
  // Stays empty when the argument is missing, and the job is still posted then; what an absent
  // value means is left to the job.
  std::optional<engine::RuntimeModeSettings> settings;
  if (const Json* payload = args.optional_json("payload")) {
    // The reader takes a sequence as the fields in order, and an empty one
    // as no settings at all; the page only ever sends a map.
    if (payload->is_array())
      co_return failure_answer("invalid mode settings: " +
                               json::invalid_type(*payload, "struct ", "RuntimeModeSettings").message);
    // Reading happens before the job is built, so settings that cannot be read are answered at
    // once and never reach the manager.
    auto read = engine::read_runtime_mode_settings(*payload);
    if (!read.ok()) co_return failure_answer(read.failure("invalid mode settings: ").message);
    settings = std::move(*read);
  }
  engine::RuntimeJob job([settings = std::move(settings)](engine::RuntimeManager& manager, std::int64_t now) {
    return engine::run_runtime_update_mode_settings_job(manager, now, settings);
  });
  auto answer = co_await run_on_actor(ctx, job);
  co_return answer;
}

boost::asio::awaitable<CommandAnswer> runtime_assign_sticker_gift(CommandContext ctx, Args args) {
  // Owned by the job and by this handler; the reply orders the job's write
  // before the read below.
  auto untracked = std::make_shared<bool>(false);
  // The job function writes its flag through the shared bool. Capturing the pointer by value keeps
  // the bool alive even if this handler's frame is gone when the job runs.
  engine::RuntimeJob job(
      [payload = args.take_json("payload"), untracked](engine::RuntimeManager& manager, std::int64_t now) {
        return engine::run_runtime_assign_sticker_gift_job(manager, now, payload, *untracked);
      });
  auto answer = co_await run_on_actor(ctx, job);
  // The flag is added only to a successful object reply, since indexing an array or a plain value
  // by name throws. {"success": true} becomes {"success": true, "untracked": true}; when the flag
  // is false the member is left out altogether.
  if (answer.ok() && answer->is_object() && *untracked) (*answer)["untracked"] = true;
  co_return answer;
}

// Read in a plain function, so that the payload never lives in the
// coroutine frame: a frame above Asio's recycling limit (about 1 KiB) is
// allocated straight from aligned_alloc, which also makes GCC 12 report a
// mismatched operator delete for it.
Result<engine::RuntimeJob> refresh_preset_context_job(const Json* value) {
  // Remains default-constructed when the argument is missing, so a refresh without a payload still
  // posts a job.
  engine::RuntimeRefreshPresetContextPayload payload;
  if (value) {
    // As with the mode settings: a sequence would be read as the fields in
    // order, an empty one as a refresh of nothing.
    if (value->is_array())
      return fail("invalid refresh preset context payload: " +
                  json::invalid_type(*value, "struct ", "RuntimeRefreshPresetContextPayload").message);
    auto read = engine::read_refresh_preset_context_payload(*value);
    if (!read.ok()) return fail(read.failure("invalid refresh preset context payload: ").message);
    payload = std::move(*read);
  }
  // The lambda is mutable because it moves its payload out when it runs; a second run of the same
  // job would see a moved-from payload.
  return engine::RuntimeJob([payload = std::move(payload)](engine::RuntimeManager& manager, std::int64_t now) mutable {
    return engine::run_runtime_refresh_preset_context_job(manager, now, std::move(payload));
  });
}

boost::asio::awaitable<CommandAnswer> runtime_refresh_preset_context(CommandContext ctx, Args args) {
  auto job = refresh_preset_context_job(args.optional_json("payload"));
  if (!job.ok()) co_return failure_answer(job.error());
  // The job stays inside the local Result while it is awaited, which gives run_on_actor the
  // lasting object its reference needs.
  auto answer = co_await run_on_actor(ctx, *job);
  co_return answer;
}

// Registers a handler with an empty argument list; add_with does the same with declared arguments.
// Both use RunMode::task.
void add_plain(CommandTable& table, const char* name, TaskHandler handler) {
  table.add({name, RunMode::task, {}, {}, std::move(handler)});
}

void add_with(CommandTable& table, const char* name, std::vector<ArgSpec> args, TaskHandler handler) {
  table.add({name, RunMode::task, std::move(args), {}, std::move(handler)});
}

}  // namespace

// Keep the argument kinds in step with the handlers: those that read the payload through
// optional_json are registered with optional_payload, the others with payload. The names are what
// callers use to reach a command, so renaming one breaks its callers.
void add_runtime_commands(CommandTable& table) {
  const std::vector<ArgSpec> payload{{"payload", ArgKind::json}};
  const std::vector<ArgSpec> optional_payload{{"payload", ArgKind::json_optional}};
  // In the order of the handlers of the runtime command area.
  add_with(table, "runtime_configure", payload, runtime_configure);
  add_plain(table, "runtime_prepare", plain_command<&engine::run_runtime_prepare_job>);
  add_plain(table, "runtime_start", plain_command<&engine::run_runtime_start_job>);
  add_with(table, "runtime_resume_round", payload, runtime_resume_round);
  add_plain(table, "runtime_pause", plain_command<&engine::run_runtime_pause_job>);
  add_plain(table, "runtime_enter_solo_fever", plain_command<&engine::run_runtime_enter_solo_fever_job>);
  add_plain(table, "runtime_solo_countdown_reset", plain_command<&engine::run_runtime_solo_countdown_reset_job>);
  add_plain(table, "runtime_solo_countdown_step", plain_command<&engine::run_runtime_solo_countdown_step_job>);
  add_plain(table, "runtime_end", plain_command<&engine::run_runtime_end_job>);
  add_plain(table, "runtime_next_round", plain_command<&engine::run_runtime_next_round_job>);
  add_with(table, "runtime_select_anchor", payload, runtime_select_anchor);
  add_with(table, "runtime_assign_gift", payload, payload_command<&engine::run_runtime_assign_gift_job>);
  add_with(table, "runtime_prepare_revive", payload, payload_command<&engine::run_runtime_prepare_revive_job>);
  add_plain(table, "runtime_ready_revive", plain_command<&engine::run_runtime_ready_revive_job>);
  add_plain(table, "runtime_start_revive", plain_command<&engine::run_runtime_start_revive_job>);
  add_with(table, "runtime_set_free_round_target", payload, runtime_set_free_round_target);
  add_with(table, "runtime_set_free_score_baseline", {{"payload", ArgKind::json}, {"votes", ArgKind::json_optional}},
           runtime_set_free_score_baseline);
  add_with(table, "runtime_set_pk_win_streak", {{"value", ArgKind::integer}}, runtime_set_pk_win_streak);
  add_with(table, "runtime_set_multi_pk_round_adjustments", payload,
           round_adjustments_command<&engine::run_runtime_set_multi_pk_round_adjustments_job>);
  add_with(table, "runtime_set_pk_round_adjustments", payload,
           round_adjustments_command<&engine::run_runtime_set_pk_round_adjustments_job>);
  add_plain(table, "runtime_pause_revive", plain_command<&engine::run_runtime_pause_revive_job>);
  add_plain(table, "runtime_resume_revive", plain_command<&engine::run_runtime_resume_revive_job>);
  add_plain(table, "runtime_cancel_revive", plain_command<&engine::run_runtime_cancel_revive_job>);
  add_with(table, "runtime_finish_revive", optional_payload, runtime_finish_revive);
  add_plain(table, "runtime_get_snapshot", plain_command<&engine::run_runtime_get_snapshot_job>);
  add_with(table, "runtime_update_mode_settings", optional_payload, runtime_update_mode_settings);
  add_with(table, "runtime_assign_sticker_gift", payload, runtime_assign_sticker_gift);
  add_with(table, "runtime_refresh_preset_context", optional_payload, runtime_refresh_preset_context);
  add_with(table, "runtime_sync_ticket_adjustments", optional_payload, runtime_sync_ticket_adjustments);
  add_plain(table, "runtime_dispose", runtime_dispose);
}

}  // namespace zelto::app
