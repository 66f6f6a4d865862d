/*
 * Handles the tools actor's messages and owns the throttles, snapshot uploads and background tasks
 * behind voting, lucky draw and like board. Commands and live events change the tool states;
 * publications and snapshot syncs that may come in bursts pass through schedule(), which runs the
 * first at once and folds the rest into one run per interval. Timers and uploads are coroutines
 * that do not touch the state: they post ThrottleDue, RetryDue or UploadDone back, and the
 * handlers act on them. After Stop, the stopped flag keeps new throttle timers, uploads and
 * retries from being spawned.
 */
#include "tools/tools_actor.hpp"
#include "tools/tool_answers.hpp"

#include "core/json/loose_numbers.hpp"
#include "core/log/log.hpp"
#include "device/device_info.hpp"

#include <algorithm>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kToolsLogTarget = "zelto_desk::additional_service";
// The least time between two runs of the same throttle: states to the emitter, the like board's
// snapshot, and its likers, from most to least frequent.
constexpr Duration kEmitInterval = 250ms;
constexpr Duration kLikeBoardSyncInterval = 1s;
constexpr Duration kLikersSyncInterval = 10s;

Duration throttle_interval(ToolThrottleId id) {
  switch (id) {
    case ToolThrottleId::voting_emit:
    case ToolThrottleId::like_emit:
      return kEmitInterval;
    case ToolThrottleId::like_sync:
      return kLikeBoardSyncInterval;
    case ToolThrottleId::like_likers:
      return kLikersSyncInterval;
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new throttle is not given an interval.
  return kEmitInterval;
}

// Posts `message` once `delay` has passed, unless aborted first or the actor has ended.
template <class Message>
asio::awaitable<void> post_tool_timer(ToolsActor::Ref::Weak self, const Clock& clock, Duration delay, Message message) {
  co_await clock.sleep_for(delay);
  (void)self.post(std::move(message));
}

// The job, credentials and client are taken by value because the coroutine outlives the call that
// spawns it; the clock is a reference and must outlive the task. Each branch ends at the one post
// below, so a request that could not be built or sent is reported like one that the server
// answered.
asio::awaitable<void> upload_tool_snapshot(ToolsActor::Ref::Weak self, std::shared_ptr<const http::Client> client,
                                           const Clock& clock, SnapshotUpload job, ToolCredentials credentials) {
  UploadOutcome outcome;
  // Starting from failure lets the branches below set only the error text.
  outcome.kind = UploadOutcome::Kind::failure;
  const std::string url =
      snapshot_api_base(credentials.serverBaseUrl) + snapshot_route(job.key.channel, job.key.config_id);
  auto built = build_request_with_device_id("PUT", url, credentials.accessToken);
  if (!built.ok()) {
    outcome.error = built.error();
  } else if (!client) {
    outcome.error = "HTTP client unavailable";
  } else {
    http::Request request;
    request.method = built->method;
    request.url = built->url;
    for (auto& [name, value] : built->headers) request.headers.push_back({name, value});
    request.headers.push_back({"Content-Type", "application/json"});
    // Invalid UTF-8 is replaced instead of making dump throw. A throw here would skip the post,
    // and the queue would not hear how this upload ended.
    request.body = job.payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.timeout = snapshot_timeout(job.key.channel);
    auto response = co_await client->send(std::move(request), clock);
    if (response.ok())
      outcome = classify_snapshot_answer(response->status, response->body);
    else
      outcome.error = response.error();
  }
  (void)self.post(ToolsMessage::UploadDone{std::move(job), std::move(outcome)});
}

}  // namespace

ToolCredentials ToolCredentials::of(const Json& payload) {
  return ToolCredentials{tool_answers::text_member(payload, "accessToken"),
                         tool_answers::text_member(payload, "serverBaseUrl")};
}

// Takes the payload's pair as a whole or not at all, so a command without usable credentials keeps
// the current ones and a token is not mixed with another payload's server.
void ToolCredentials::replace_if_present(const Json& payload) {
  ToolCredentials given = of(payload);
  if (given.usable()) *this = std::move(given);
}

ToolsActorState::ToolsActorState(ToolsActorDeps d, ToolsActor::Ref::Weak s) : deps(std::move(d)), self(std::move(s)) {}

// Timers and uploads run on the executor apart from this object, so they have to be aborted
// explicitly when it goes.
ToolsActorState::~ToolsActorState() { abort_all_tasks(); }

// ---------------------------------------------------------------------------
// Messages

void ToolsActorState::handle(ToolsMessage::Command& m) {
  // The reply is sent once, after the switch. When a command throws, that line is not reached and
  // handler_failed answers instead, so the caller is not left waiting.
  const Json& p = m.payload;
  Json answer;
  switch (m.command) {
    case ToolCommand::voting_configure:
      answer = voting_configure(p);
      break;
    case ToolCommand::voting_upsert_config:
      answer = voting_upsert_config(p);
      break;
    case ToolCommand::voting_remove_config:
      answer = voting_remove_config(p);
      break;
    case ToolCommand::voting_start:
      answer = voting_start(p);
      break;
    case ToolCommand::voting_clear:
      answer = voting_clear(p);
      break;
    case ToolCommand::voting_reset:
      answer = voting_reset(p);
      break;
    case ToolCommand::lucky_draw_configure:
      answer = lucky_draw_configure(p);
      break;
    case ToolCommand::lucky_draw_upsert_config:
      answer = lucky_draw_upsert_config(p);
      break;
    case ToolCommand::lucky_draw_remove_config:
      answer = lucky_draw_remove_config(p);
      break;
    case ToolCommand::lucky_draw_start:
      answer = lucky_draw_start(p);
      break;
    case ToolCommand::lucky_draw_reset:
      answer = lucky_draw_reset(p);
      break;
    case ToolCommand::like_board_configure:
      answer = like_board_configure(p);
      break;
    case ToolCommand::like_board_start:
      answer = like_board_start(p);
      break;
    case ToolCommand::like_board_end:
      answer = like_board_end(p);
      break;
    case ToolCommand::like_board_reset:
      answer = like_board_reset(p);
      break;
  }
  m.reply.send(std::move(answer));
}

// The caller gets the exception's text in the same form as other failures, with success set to
// false.
void ToolsActorState::handler_failed(ToolsMessage::Command& m, const std::exception& e) {
  log_handler_failure(e);
  m.reply.send(tool_answers::failure(e.what()));
}

// Nothing is rolled back here: whatever a handler changed before it threw stays changed, such as a
// like that was counted but could not be published.
void ToolsActorState::log_handler_failure(const std::exception& e) {
  ZLOG_WARN(kToolsLogTarget, "附加功能处理消息失败,保留当前状态继续运行", log::kv("error", e.what()));
}

void ToolsActorState::handle(ToolsMessage::LiveLike& m) { take_like(m.like, m.now); }

void ToolsActorState::handle(ToolsMessage::LiveChat& m) { take_chat(m.chat, m.now); }

void ToolsActorState::handle(ToolsMessage::UpdateAccessToken& m) {
  // A token that is blank after trimming is ignored, so it cannot wipe the one in use.
  const std::string trimmed(loose::trim(m.token));
  if (!trimmed.empty()) {
    auto replace = [&](ToolCredentials& c) {
      if (c.accessToken == trimmed) return false;
      c.accessToken = trimmed;
      return true;
    };
    // The tokens of the three tools are replaced before the first sync. Each result goes into its
    // own flag because calling replace inside an or-expression would stop at the first true and
    // leave the other tokens old. A tool whose token did not change is not synced again.
    const bool voting_changed = replace(voting.credentials);
    const bool lucky_draw_changed = replace(lucky_draw.credentials);
    const bool like_board_changed = replace(like_board.credentials);
    if (like_board_changed) {
      like_board.last_sync_text.reset();
      sync_like_board_snapshot(true);
      schedule(ToolThrottleId::like_likers);
    }
    if (voting_changed) {
      // The keys are copied first, so the loop does not walk the registry while the sync works
      // with it.
      std::vector<std::string> ids;
      for (const auto& entry : voting.registry.tools) ids.push_back(entry.key);
      for (const auto& id : ids) sync_voting_snapshot(id, true);
    }
    if (lucky_draw_changed) {
      std::vector<std::string> ids;
      for (const auto& entry : lucky_draw.registry.tools) ids.push_back(entry.key);
      for (const auto& id : ids) sync_lucky_draw_snapshot(id, true);
    }
    if (voting_changed || lucky_draw_changed || like_board_changed) {
      sync.clean_slate();
      run_upload_queue();
    }
  }
}

void ToolsActorState::handle(ToolsMessage::Logout&) {
  // This has to come before the credentials are cleared below, since run_upload_queue starts an
  // upload only for a channel whose credentials are usable at that moment.
  sync.clean_slate();
  // The uploads this starts still carry the departing user's credentials.
  run_upload_queue();

  // For each tool, running tasks and pending throttles are stopped before the empty state goes
  // out. Otherwise a countdown tick or a folded publication could follow it.
  voting.countdowns.abort_all();
  cancel_throttle(ToolThrottleId::voting_emit);
  voting.credentials = {};
  voting.registry = engine::VotingToolRegistry{};
  deps.emitter.voting(engine::build_voting_snapshot(voting.registry));

  lucky_draw.spins.abort_all();
  lucky_draw.credentials = {};
  lucky_draw.registry = engine::LuckyDrawRegistry{};
  deps.emitter.lucky_draw(engine::build_lucky_draw_snapshot(lucky_draw.registry));

  cancel_like_board_throttles();
  like_board.credentials = {};
  like_board.last_sync_text.reset();
  like_board.board = engine::new_like_board_state();
  deps.emitter.like_board(engine::LikeBoardRuntimeState{});

  sync.logout();
}

void ToolsActorState::handle(ToolsMessage::Stop& m) {
  // Set before the aborts. Messages handled later may still change the state, but the functions
  // that check this flag spawn nothing more.
  stopped = true;
  abort_all_tasks();
  m.done.send(true);
}

void ToolsActorState::handle(ToolsMessage::EndRunningLikeBoard& m) { end_running_like_board(m.now); }

void ToolsActorState::handle(ToolsMessage::Inspect& m) {
  // An empty visitor is allowed, and the caller still gets its done.
  if (m.visit) m.visit(*this);
  m.done.send(true);
}

void ToolsActorState::handle(ToolsMessage::ThrottleDue& m) {
  ToolThrottle& t = throttle(m.throttle);
  if (m.generation != t.generation) return;  // cancelled after the timer posted
  t.timer = {};
  // No request came during the interval, so the throttle goes idle and the next schedule() runs at
  // once. Otherwise the folded requests run once and a new interval opens.
  if (!t.dirty) {
    t.running = false;
    return;
  }
  // Cleared before the run, so that a request made during the run marks the next interval instead
  // of being lost.
  t.dirty = false;
  // The interval opens before the run: a run that fails leaves it to close.
  start_throttle_timer(m.throttle);
  run_throttled(m.throttle);
}

void ToolsActorState::handle(ToolsMessage::UploadDone& m) {
  const SnapshotUpload& job = m.upload;
  const UploadOutcome& outcome = m.outcome;
  // An outcome that is not applied changes nothing here, but the queue still runs at the end.
  const CompletionEffect effect = sync.complete(job, outcome, deps.clock->steady_now());
  if (effect.applied) {
    const std::string_view channel = snapshot_channel_name(job.key.channel);
    // Failure and rejection both dereference retry_after unchecked, so complete() must set it
    // whenever it applies one of them.
    switch (outcome.kind) {
      case UploadOutcome::Kind::failure:
        ZLOG_WARN(
            kToolsLogTarget, "附加功能快照同步失败,退避后重发最新快照", log::kv("error", outcome.error),
            log::kv("failures", effect.failures),
            log::kv("delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(*effect.retry_after).count()),
            log::kv("channel", channel), log::kv("config_id", job.key.config_id));
        start_retry_timer(*effect.retry_after);
        break;
      case UploadOutcome::Kind::rejected:
        ZLOG_WARN(kToolsLogTarget, "附加功能快照被服务端拒收(例如配置已在服务端删除),丢掉这一份不再重发",
                  log::kv("status", outcome.status), log::kv("channel", channel),
                  log::kv("config_id", job.key.config_id));
        start_retry_timer(*effect.retry_after);
        break;
      case UploadOutcome::Kind::success:
        if (outcome.seq) apply_server_seq(job.key, *outcome.seq);
        break;
    }
  }
  run_upload_queue();
}

void ToolsActorState::handle(ToolsMessage::RetryDue&) { run_upload_queue(); }

// ---------------------------------------------------------------------------
// Throttles

ToolThrottle& ToolsActorState::throttle(ToolThrottleId id) {
  // The reference points into the actor's own state, so a change through it is seen by the later
  // handlers. The return after the switch serves only a value outside the enum.
  switch (id) {
    case ToolThrottleId::voting_emit:
      return voting.emit;
    case ToolThrottleId::like_emit:
      return like_board.emit;
    case ToolThrottleId::like_sync:
      return like_board.sync;
    case ToolThrottleId::like_likers:
      return like_board.likers;
  }
  return voting.emit;
}

void ToolsActorState::run_throttled(ToolThrottleId id) {
  switch (id) {
    case ToolThrottleId::voting_emit:
      emit_voting();
      break;
    case ToolThrottleId::like_emit:
      publish_like_board();
      break;
    case ToolThrottleId::like_sync:
      // False marks an ordinary sync, unlike the forced one after a token change.
      sync_like_board_snapshot(false);
      break;
    case ToolThrottleId::like_likers:
      sync_like_board_likers();
      break;
  }
}

// With an interval of 250 ms, requests at 0, 10 and 20 ms give one run at 0 and one at 250. If
// nothing more comes, the throttle goes idle at 500.
void ToolsActorState::schedule(ToolThrottleId id) {
  ToolThrottle& t = throttle(id);
  if (t.running) {
    t.dirty = true;
    return;
  }
  // The flag and the timer are set before the run, so a run that throws still has a timer to close
  // the interval. In the other order, a throw would leave running set with no timer, and later
  // requests would only be folded.
  t.running = true;
  start_throttle_timer(id);
  run_throttled(id);
}

void ToolsActorState::start_throttle_timer(ToolThrottleId id) {
  // Once stopped the throttle stays closed: what comes later folds into a run that never comes.
  if (stopped) return;
  ToolThrottle& t = throttle(id);
  t.timer =
      spawn(deps.executor,
            post_tool_timer(self, *deps.clock, throttle_interval(id), ToolsMessage::ThrottleDue{id, t.generation}),
            "tool throttle");
}

void ToolsActorState::cancel_throttle(ToolThrottleId id) {
  ToolThrottle& t = throttle(id);
  // Aborting cannot take back a ThrottleDue that is already posted. If it carries generation 3,
  // this step makes the current one 4 and the message is dropped, so it cannot close or run an
  // interval opened since.
  ++t.generation;
  std::exchange(t.timer, TaskHandle{}).abort();
  t.running = false;
  t.dirty = false;
}

void ToolsActorState::cancel_like_board_throttles() {
  cancel_throttle(ToolThrottleId::like_emit);
  cancel_throttle(ToolThrottleId::like_sync);
  cancel_throttle(ToolThrottleId::like_likers);
}

// ---------------------------------------------------------------------------
// Uploads and tasks

void ToolsActorState::run_upload_queue() {
  if (stopped) return;
  // Indexed by the channel's numeric value, so the order must match the enum's. The like board's
  // snapshot and full channels share one pair.
  const ToolCredentials* credentials[] = {&voting.credentials, &lucky_draw.credentials, &like_board.credentials,
                                          &like_board.credentials};
  std::vector<SnapshotUpload> uploads = sync.take_due(deps.clock->steady_now(), [&](SnapshotChannel channel) {
    return credentials[static_cast<std::size_t>(channel)]->usable();
  });
  for (auto& job : uploads) {
    // Copied before job is moved away, and handed to the upload by value, so a logout or new token
    // while the request runs does not change what it sends.
    const ToolCredentials c = *credentials[static_cast<std::size_t>(job.key.channel)];
    track(spawn(deps.executor, upload_tool_snapshot(self, deps.client, *deps.clock, std::move(job), c),
                "tool snapshot upload"));
  }
}

void ToolsActorState::apply_server_seq(const SnapshotKey& key, std::int64_t seq) {
  switch (key.channel) {
    case SnapshotChannel::Voting:
      // An empty result from the engine means there is nothing to publish.
      if (auto state = engine::apply_voting_server_seq(voting.registry, key.config_id, seq))
        deps.emitter.voting(*state);
      break;
    case SnapshotChannel::LuckyDraw:
      if (auto state = engine::apply_lucky_draw_server_seq(lucky_draw.registry, key.config_id, seq))
        deps.emitter.lucky_draw(*state);
      break;
    case SnapshotChannel::LikeBoard: {
      engine::LikeBoardState& board = like_board.board;
      // Drops an answer for a board that has since been replaced, and a number that is not newer.
      // With 7 held, an answer of 5 or 7 is ignored and 8 is taken and published.
      if (board.configId != key.config_id || (board.seq && *board.seq >= seq)) return;
      board.seq = seq;
      publish_like_board();
      break;
    }
    case SnapshotChannel::LikeBoardFull:
      break;
  }
}

// RetryDue names no snapshot: it only runs the queue again, which picks what is due by the steady
// clock.
void ToolsActorState::start_retry_timer(Duration delay) {
  if (stopped) return;
  track(
      spawn(deps.executor, post_tool_timer(self, *deps.clock, delay, ToolsMessage::RetryDue{}), "tool snapshot retry"));
}

void ToolsActorState::track(TaskHandle handle) {
  // Finished handles are removed at each addition, so the list does not grow with every upload and
  // retry made. The rest are kept for abort_all_tasks.
  std::erase_if(background, [](const TaskHandle& h) { return h.finished(); });
  background.push_back(std::move(handle));
}

void ToolsActorState::abort_all_tasks() {
  voting.countdowns.abort_all();
  lucky_draw.spins.abort_all();
  // The throttles are cancelled rather than just aborted, so a due message already posted is
  // dropped by its generation.
  cancel_throttle(ToolThrottleId::voting_emit);
  cancel_like_board_throttles();
  for (const auto& handle : std::exchange(background, {})) handle.abort();
}

}  // namespace zelto::app
