#include "tools/additional_service.hpp"
#include "handle/dev_vendor.hpp"

#include "handle/app.hpp"
#include "core/json/loose_numbers.hpp"
#include "core/json/payload_shape.hpp"
#include "core/log/log.hpp"
#include "core/random.hpp"
#include "device/device_info.hpp"
#include "runtime/runtime_service.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <unordered_set>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLogTarget = "zelto_desk::additional_service";
constexpr Duration kEmitInterval = 250ms;
constexpr Duration kLikeBoardSyncInterval = 1s;
constexpr Duration kLikersSyncInterval = 10s;

// A text member of the payload; anything else reads as the empty text.
std::string text_member(const Json& payload, const char* key) {
  if (!payload.is_object()) return {};
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json member_or(const Json& payload, const char* key, Json fallback) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find(key);
  return it == payload.end() ? fallback : *it;
}

Json failure(std::string error) { return Json{{"error", std::move(error)}, {"success", false}}; }

Json start_answer(const std::optional<std::string_view>& refused, Json state) {
  Json answer{{"state", std::move(state)}, {"success", !refused}};
  if (refused) answer["error"] = std::string(*refused);
  return answer;
}

Json like_board_value(const std::optional<engine::LikeBoardRuntimeState>& view) {
  return view ? engine::write_like_board_state_value(*view) : Json::object();
}

template <class Entries>
std::vector<std::string> entry_ids(const Entries& configs) {
  std::vector<std::string> ids;
  ids.reserve(configs.size());
  for (const auto& c : configs) ids.push_back(c.id);
  return ids;
}

}  // namespace

std::uint64_t secure_draw_bits() { return secure_u64(); }

// The service's coroutines; each holds a reference to the service.
struct AdditionalServiceTasks {
  using Self = std::shared_ptr<AdditionalService>;

  static asio::awaitable<void> throttle(Self self, ThrottleSlot* slot, Duration interval, std::uint64_t generation,
                                        void (AdditionalService::*action)()) {
    for (;;) {
      co_await self->deps_.clock->sleep_for(interval);
      {
        std::lock_guard lock(slot->mutex);
        if (slot->generation != generation) co_return;
        if (!slot->dirty) {
          slot->running = false;
          slot->task = {};
          co_return;
        }
        slot->dirty = false;
      }
      ((*self).*action)();
    }
  }

  // Ticks once a second from the start; late ticks are not skipped.
  static asio::awaitable<void> countdown(Self self, std::string id, std::uint64_t token) {
    auto next = self->deps_.clock->steady_now();
    for (;;) {
      next += 1s;
      co_await self->deps_.clock->sleep_until(next);
      engine::VotingToolRuntimeState state;
      bool ended = false;
      {
        std::lock_guard lock(self->voting_mutex_);
        if (!engine::tick_voting_tool(self->voting_, id, self->now())) {
          ended = true;
        } else {
          state = engine::build_voting_snapshot(self->voting_);
          ended = self->voting_.tools.find(id)->status != "running";
        }
      }
      if (state.configs) {
        self->deps_.emitter.voting(state);
        self->sync_voting_snapshot(id, false);
      }
      if (ended) {
        self->voting_tasks_.remove_own(id, token);
        co_return;
      }
    }
  }

  static asio::awaitable<void> spin_end(Self self, std::string id, std::int64_t seconds, std::uint64_t token) {
    co_await self->deps_.clock->sleep_for(seconds_duration(seconds));
    std::optional<engine::LuckyDrawRuntimeState> state;
    {
      std::lock_guard lock(self->lucky_draw_mutex_);
      if (engine::end_lucky_draw_spin(self->lucky_draw_, id, self->now()))
        state = engine::build_lucky_draw_snapshot(self->lucky_draw_);
    }
    self->lucky_draw_tasks_.remove_own(id, token);
    if (state) {
      self->deps_.emitter.lucky_draw(*state);
      self->sync_lucky_draw_snapshot(id, false);
    }
  }

  static asio::awaitable<void> upload(Self self, SnapshotUpload job, ToolCredentials credentials) {
    UploadOutcome outcome;
    outcome.kind = UploadOutcome::Kind::failure;
    const std::string url =
        snapshot_api_base(credentials.serverBaseUrl) + snapshot_route(job.key.channel, job.key.config_id);
    auto built = build_request_with_device_id("PUT", url, credentials.accessToken);
    if (!built.ok()) {
      outcome.error = built.error();
    } else if (!self->deps_.client) {
      outcome.error = "HTTP client unavailable";
    } else {
      http::Request request;
      request.method = built->method;
      request.url = built->url;
      for (auto& [name, value] : built->headers) request.headers.push_back({name, value});
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = job.payload.dump(-1, ' ', false, Json::error_handler_t::replace);
      request.timeout = snapshot_timeout(job.key.channel);
      auto response = co_await self->deps_.client->send(std::move(request), *self->deps_.clock);
      if (response.ok())
        outcome = classify_snapshot_answer(response->status, response->body);
      else
        outcome.error = response.error();
    }
    self->complete_upload(job, outcome);
  }

  static asio::awaitable<void> retry(Self self, Duration delay) {
    co_await self->deps_.clock->sleep_for(delay);
    self->queue_additional_snapshot_sync();
  }
};

// ---------------------------------------------------------------------------
// Construction, credentials, task maps

std::shared_ptr<AdditionalService> AdditionalService::create(AdditionalServiceDeps deps) {
  if (!deps.draw_source) deps.draw_source = &secure_draw_bits;
  return std::shared_ptr<AdditionalService>(new AdditionalService(std::move(deps)));
}

AdditionalService::AdditionalService(AdditionalServiceDeps deps) : deps_(std::move(deps)) {}

AdditionalService::~AdditionalService() = default;

void AdditionalService::set_feature_credentials(Credentials& c, const Json& payload) {
  std::string token = text_member(payload, "accessToken");
  std::string base = text_member(payload, "serverBaseUrl");
  std::lock_guard lock(c.mutex);
  c.value = ToolCredentials{std::move(token), std::move(base)};
}

void AdditionalService::set_feature_credentials_if_present(Credentials& c, const Json& payload) {
  std::string token = text_member(payload, "accessToken");
  std::string base = text_member(payload, "serverBaseUrl");
  if (token.empty() || base.empty()) return;
  std::lock_guard lock(c.mutex);
  c.value = ToolCredentials{std::move(token), std::move(base)};
}

void AdditionalService::clear_credentials(Credentials& c) {
  std::lock_guard lock(c.mutex);
  c.value = ToolCredentials{};
}

ToolCredentials AdditionalService::read_credentials(const Credentials& c) const {
  std::lock_guard lock(c.mutex);
  return c.value;
}

std::uint64_t AdditionalService::next_token() { return ++tokens_; }

void AdditionalService::track(TaskHandle handle) {
  std::lock_guard lock(background_mutex_);
  std::erase_if(background_, [](const TaskHandle& h) { return h.finished(); });
  background_.push_back(std::move(handle));
}

void AdditionalService::stop() {
  stopped_ = true;
  voting_tasks_.abort_all();
  lucky_draw_tasks_.abort_all();
  cancel_throttle(voting_emit_);
  cancel_like_board_throttles();
  std::vector<TaskHandle> background;
  {
    std::lock_guard lock(background_mutex_);
    background.swap(background_);
  }
  for (const auto& handle : background) handle.abort();
}

// ---------------------------------------------------------------------------
// Throttles

void AdditionalService::cancel_throttle(ThrottleSlot& slot) {
  TaskHandle task;
  {
    std::lock_guard lock(slot.mutex);
    ++slot.generation;
    task = std::exchange(slot.task, TaskHandle{});
    slot.running = false;
    slot.dirty = false;
  }
  task.abort();
}

void AdditionalService::cancel_like_board_throttles() {
  cancel_throttle(like_emit_);
  cancel_throttle(like_sync_);
  cancel_throttle(like_likers_);
}

TaskHandle AdditionalService::start_throttle(ThrottleSlot& slot, Duration interval, std::uint64_t generation,
                                             void (AdditionalService::*action)()) {
  if (stopped_) return {};
  return spawn(deps_.executor,
               AdditionalServiceTasks::throttle(shared_from_this(), &slot, interval, generation, action),
               "tool throttle");
}

void AdditionalService::schedule(ThrottleSlot& slot, Duration interval, void (AdditionalService::*action)()) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.running) {
      slot.dirty = true;
      return;
    }
    slot.running = true;
    generation = slot.generation;
  }
  (this->*action)();
  TaskHandle task = start_throttle(slot, interval, generation, action);
  bool keep = false;
  {
    std::lock_guard lock(slot.mutex);
    if (slot.generation == generation && slot.running) {
      slot.task = task;
      keep = true;
    }
  }
  if (!keep) task.abort();
}

// ---------------------------------------------------------------------------
// Voting

void AdditionalService::emit_voting_now() {
  engine::VotingToolRuntimeState state;
  {
    std::lock_guard lock(voting_mutex_);
    state = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(state);
}

void AdditionalService::sync_voting_snapshot(const std::string& id, bool force) {
  if (!read_credentials(voting_credentials_).usable()) return;
  {
    std::lock_guard lock(voting_mutex_);
    const engine::VotingToolRuntimeState state = engine::build_voting_snapshot(voting_);
    auto it = std::find_if(state.runtimes.begin(), state.runtimes.end(), [&](const auto& e) { return e.first == id; });
    if (it == state.runtimes.end()) return;
    std::lock_guard queue(sync_mutex_);
    sync_.store(SnapshotChannel::Voting, id, engine::voting_sync_snapshot(it->second), force);
  }
  queue_additional_snapshot_sync();
}

void AdditionalService::start_countdown(const std::string& id) {
  if (stopped_) return;
  const std::uint64_t token = next_token();
  TaskHandle handle =
      spawn(deps_.executor, AdditionalServiceTasks::countdown(shared_from_this(), id, token), "voting countdown");
  voting_tasks_.insert(id, std::move(handle), token);
}

Json AdditionalService::voting_configure(const Json& payload) {
  if (auto wrong = json::list_payload_error(payload, "configs")) return failure("invalid configs payload: " + *wrong);
  auto configs = engine::read_voting_tool_registered_configs(member_or(payload, "configs", Json::array()));
  if (!configs.ok()) return failure("invalid configs payload: " + configs.error());
  cancel_throttle(voting_emit_);
  set_feature_credentials(voting_credentials_, payload);
  const std::vector<std::string> ids = entry_ids(*configs);
  voting_tasks_.abort_except(ids);
  engine::VotingToolRuntimeState state;
  {
    std::lock_guard lock(voting_mutex_);
    voting_.roomTiktokId = text_member(payload, "roomTiktokId");
    const std::unordered_set<std::string> kept(ids.begin(), ids.end());
    voting_.tools.erase_if([&](const auto& entry) { return !kept.count(entry.key); });
    const std::int64_t at = now();
    for (const auto& config : *configs) engine::parse_voting_tool_config(voting_, config, at);
    state = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(state);
  return engine::write_voting_tool_state_value(state);
}

Json AdditionalService::voting_upsert_config(const Json& payload) {
  auto config = engine::read_voting_tool_registered_config(member_or(payload, "config", nullptr));
  if (!config.ok()) return failure("invalid config payload: " + config.error());
  cancel_throttle(voting_emit_);
  set_feature_credentials(voting_credentials_, payload);
  engine::VotingToolRuntimeState state;
  {
    std::lock_guard lock(voting_mutex_);
    engine::parse_voting_tool_config(voting_, *config, now());
    state = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(state);
  return engine::write_voting_tool_state_value(state);
}

Json AdditionalService::voting_remove_config(const Json& payload) {
  const std::string id = payload.is_string() ? payload.get<std::string>() : std::string();
  cancel_throttle(voting_emit_);
  voting_tasks_.abort(id);
  {
    std::lock_guard queue(sync_mutex_);
    sync_.unregister(SnapshotChannel::Voting, id);
  }
  engine::VotingToolRuntimeState state;
  {
    std::lock_guard lock(voting_mutex_);
    voting_.tools.erase(id);
    state = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(state);
  return engine::write_voting_tool_state_value(state);
}

Json AdditionalService::voting_start(const Json& payload) {
  const std::string id = text_member(payload, "configId");
  cancel_throttle(voting_emit_);
  set_feature_credentials(voting_credentials_, payload);
  bool registered = false;
  {
    std::lock_guard lock(voting_mutex_);
    registered = voting_.tools.contains(id);
  }
  // Every countdown stops: the others' and an earlier one of this vote.
  if (registered) voting_tasks_.abort_all();
  std::vector<std::string> reset_ids;
  bool started = false;
  engine::VotingToolRuntimeState state;
  {
    std::lock_guard lock(voting_mutex_);
    const std::int64_t at = now();
    if (voting_.tools.contains(id)) {
      reset_ids = engine::other_running_votes(voting_, id);
      for (const auto& other : reset_ids) engine::reset_voting_tool(voting_, other, at);
      started = engine::start_voting_tool(voting_, id, at);
    }
    state = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(state);
  if (started) {
    for (const auto& other : reset_ids) sync_voting_snapshot(other, true);
    start_countdown(id);
    sync_voting_snapshot(id, true);
  }
  static constexpr std::string_view kNotRegistered = "Voting config is not registered in runtime";
  return start_answer(started ? std::nullopt : std::optional<std::string_view>(kNotRegistered),
                      engine::write_voting_tool_state_value(state));
}

Json AdditionalService::voting_clear(const Json& payload) {
  const std::string id = text_member(payload, "configId");
  cancel_throttle(voting_emit_);
  set_feature_credentials_if_present(voting_credentials_, payload);
  engine::VotingToolRuntimeState state;
  {
    std::lock_guard lock(voting_mutex_);
    engine::clear_voting_tool(voting_, id, now());
    state = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(state);
  sync_voting_snapshot(id, true);
  return engine::write_voting_tool_state_value(state);
}

Json AdditionalService::voting_reset(const Json& payload) {
  const std::string id = text_member(payload, "configId");
  cancel_throttle(voting_emit_);
  set_feature_credentials_if_present(voting_credentials_, payload);
  voting_tasks_.abort(id);
  engine::VotingToolRuntimeState state;
  {
    std::lock_guard lock(voting_mutex_);
    engine::reset_voting_tool(voting_, id, now());
    state = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(state);
  sync_voting_snapshot(id, true);
  return engine::write_voting_tool_state_value(state);
}

std::optional<Json> AdditionalService::apply_voting_event(const LiveChatRecord& chat, std::int64_t at) {
  engine::ToolComment comment;
  comment.userId = chat.user.userId;
  comment.uniqueId = chat.user.uniqueId;
  comment.displayName = chat.user.displayName;
  comment.content = chat.content;
  comment.msgId = chat.msgId;
  comment.messageKey = chat.id;
  std::lock_guard lock(voting_mutex_);
  auto state = engine::apply_voting_event(voting_, comment, at);
  if (!state) return std::nullopt;
  return engine::write_voting_tool_state_value(*state);
}

void AdditionalService::emit_voting_state(const Json&) {
  // Built again under the lock: the newest state, which holds the counted vote.
  emit_voting_now();
}

TaskHandle AdditionalService::start_voting_emit_throttle(std::uint64_t generation) {
  return start_throttle(voting_emit_, kEmitInterval, generation, &AdditionalService::emit_voting_now);
}

// ---------------------------------------------------------------------------
// Lucky draw

void AdditionalService::sync_lucky_draw_snapshot(const std::string& id, bool force) {
  if (!read_credentials(lucky_draw_credentials_).usable()) return;
  {
    std::lock_guard lock(lucky_draw_mutex_);
    const engine::LuckyDrawRuntimeState state = engine::build_lucky_draw_snapshot(lucky_draw_);
    auto it = std::find_if(state.runtimes.begin(), state.runtimes.end(), [&](const auto& e) { return e.first == id; });
    if (it == state.runtimes.end()) return;
    std::lock_guard queue(sync_mutex_);
    sync_.store(SnapshotChannel::LuckyDraw, id, engine::lucky_draw_sync_snapshot(it->second), force);
  }
  queue_additional_snapshot_sync();
}

void AdditionalService::start_spin_end(const std::string& id, std::int64_t seconds) {
  if (stopped_) return;
  const std::uint64_t token = next_token();
  TaskHandle handle = spawn(deps_.executor, AdditionalServiceTasks::spin_end(shared_from_this(), id, seconds, token),
                            "lucky draw spin end");
  lucky_draw_tasks_.insert(id, std::move(handle), token);
}

Json AdditionalService::lucky_draw_configure(const Json& payload) {
  if (auto wrong = json::list_payload_error(payload, "configs")) return failure("invalid configs payload: " + *wrong);
  auto configs = engine::read_lucky_draw_registered_configs(member_or(payload, "configs", Json::array()));
  if (!configs.ok()) return failure("invalid configs payload: " + configs.error());
  set_feature_credentials(lucky_draw_credentials_, payload);
  const std::vector<std::string> ids = entry_ids(*configs);
  lucky_draw_tasks_.abort_except(ids);
  engine::LuckyDrawRuntimeState state;
  {
    std::lock_guard lock(lucky_draw_mutex_);
    lucky_draw_.roomTiktokId = text_member(payload, "roomTiktokId");
    const std::unordered_set<std::string> kept(ids.begin(), ids.end());
    lucky_draw_.tools.erase_if([&](const auto& entry) { return !kept.count(entry.key); });
    const std::int64_t at = now();
    for (const auto& config : *configs) engine::parse_lucky_draw_tool_config(lucky_draw_, config, at);
    state = engine::build_lucky_draw_snapshot(lucky_draw_);
  }
  deps_.emitter.lucky_draw(state);
  return engine::write_lucky_draw_state_value(state);
}

Json AdditionalService::lucky_draw_upsert_config(const Json& payload) {
  auto config = engine::read_lucky_draw_registered_config(member_or(payload, "config", nullptr));
  if (!config.ok()) return failure("invalid config payload: " + config.error());
  set_feature_credentials(lucky_draw_credentials_, payload);
  bool known = false;
  engine::LuckyDrawRuntimeState state;
  {
    std::lock_guard lock(lucky_draw_mutex_);
    known = lucky_draw_.tools.contains(config->id);
    engine::parse_lucky_draw_tool_config(lucky_draw_, *config, now());
    state = engine::build_lucky_draw_snapshot(lucky_draw_);
  }
  deps_.emitter.lucky_draw(state);
  if (known) sync_lucky_draw_snapshot(config->id, true);
  return engine::write_lucky_draw_state_value(state);
}

Json AdditionalService::lucky_draw_remove_config(const Json& payload) {
  const std::string id = payload.is_string() ? payload.get<std::string>() : std::string();
  lucky_draw_tasks_.abort(id);
  {
    std::lock_guard queue(sync_mutex_);
    sync_.unregister(SnapshotChannel::LuckyDraw, id);
  }
  engine::LuckyDrawRuntimeState state;
  {
    std::lock_guard lock(lucky_draw_mutex_);
    lucky_draw_.tools.erase(id);
    state = engine::build_lucky_draw_snapshot(lucky_draw_);
  }
  deps_.emitter.lucky_draw(state);
  return engine::write_lucky_draw_state_value(state);
}

Json AdditionalService::lucky_draw_start(const Json& payload) {
  const std::string id = text_member(payload, "configId");
  set_feature_credentials(lucky_draw_credentials_, payload);
  // The draw's input comes from the random source, not from the clock.
  const double fraction = engine::lucky_draw_fraction(deps_.draw_source());
  std::optional<std::string_view> refused;
  engine::LuckyDrawRuntimeState state;
  {
    std::lock_guard lock(lucky_draw_mutex_);
    refused = engine::check_lucky_draw_spin(lucky_draw_, id);
    if (refused) state = engine::build_lucky_draw_snapshot(lucky_draw_);
  }
  std::int64_t spin_seconds = 0;
  if (!refused) {
    lucky_draw_tasks_.abort(id);
    std::lock_guard lock(lucky_draw_mutex_);
    refused = engine::start_lucky_draw_spin(lucky_draw_, id, now(), fraction);
    if (!refused) spin_seconds = std::max<std::int64_t>(lucky_draw_.tools.find(id)->durationSeconds, 0);
    state = engine::build_lucky_draw_snapshot(lucky_draw_);
  }
  deps_.emitter.lucky_draw(state);
  if (!refused) {
    sync_lucky_draw_snapshot(id, true);
    start_spin_end(id, spin_seconds);
  }
  return start_answer(refused, engine::write_lucky_draw_state_value(state));
}

Json AdditionalService::lucky_draw_reset(const Json& payload) {
  const std::string id = text_member(payload, "configId");
  set_feature_credentials_if_present(lucky_draw_credentials_, payload);
  lucky_draw_tasks_.abort(id);
  engine::LuckyDrawRuntimeState state;
  {
    std::lock_guard lock(lucky_draw_mutex_);
    engine::reset_lucky_draw_tool(lucky_draw_, id, now());
    state = engine::build_lucky_draw_snapshot(lucky_draw_);
  }
  deps_.emitter.lucky_draw(state);
  sync_lucky_draw_snapshot(id, true);
  return engine::write_lucky_draw_state_value(state);
}

// ---------------------------------------------------------------------------
// Like board

std::optional<engine::LikeBoardRuntimeState> AdditionalService::like_board_view() {
  std::lock_guard lock(like_board_mutex_);
  return engine::build_like_board_snapshot(like_board_);
}

void AdditionalService::emit_like_board(const std::optional<engine::LikeBoardRuntimeState>& view) {
  deps_.emitter.like_board(view ? *view : engine::LikeBoardRuntimeState{});
}

void AdditionalService::publish_like_board() { emit_like_board(like_board_view()); }

void AdditionalService::sync_like_board_snapshot(bool force) {
  if (!read_credentials(like_board_credentials_).usable()) return;
  {
    std::lock_guard lock(like_board_mutex_);
    auto view = engine::build_like_board_snapshot(like_board_);
    if (!view) return;
    std::string text = engine::like_board_sync_text(*view);
    {
      std::lock_guard last(last_sync_text_mutex_);
      if (last_sync_text_ == text) return;
      last_sync_text_ = std::move(text);
    }
    std::lock_guard queue(sync_mutex_);
    sync_.store(SnapshotChannel::LikeBoard, *view->configId, engine::like_board_sync_content(*view->snapshot), force);
  }
  queue_additional_snapshot_sync();
}

void AdditionalService::sync_like_board_likers() {
  if (!read_credentials(like_board_credentials_).usable()) return;
  {
    std::lock_guard lock(like_board_mutex_);
    if (!like_board_.configId) return;
    const auto ranking = engine::rank_like_board_likers(like_board_, 1, engine::kLikeBoardFullRanks);
    std::lock_guard queue(sync_mutex_);
    sync_.store(SnapshotChannel::LikeBoardFull, *like_board_.configId, engine::like_board_sync_content(ranking), false);
  }
  queue_additional_snapshot_sync();
}

void AdditionalService::schedule_like_board_sync() {
  schedule(like_sync_, kLikeBoardSyncInterval, &AdditionalService::sync_like_board_snapshot_unforced);
}

void AdditionalService::schedule_like_board_likers_sync() {
  schedule(like_likers_, kLikersSyncInterval, &AdditionalService::sync_like_board_likers);
}

Json AdditionalService::like_board_configure(const Json& payload) {
  Json registered = member_or(payload, "config", nullptr);
  // A board registered without settings takes every setting's default.
  if (registered.is_object() && !registered.contains("config")) registered["config"] = Json::object();
  auto config = engine::read_like_board_registered_config(registered);
  if (!config.ok()) return failure(config.error());
  cancel_like_board_throttles();
  {
    std::lock_guard last(last_sync_text_mutex_);
    last_sync_text_.reset();
  }
  set_feature_credentials(like_board_credentials_, payload);
  std::optional<engine::LikeBoardRuntimeState> view;
  {
    std::lock_guard lock(like_board_mutex_);
    engine::apply_like_board_config(like_board_, *config, text_member(payload, "roomTiktokId"), now());
    view = engine::build_like_board_snapshot(like_board_);
  }
  emit_like_board(view);
  return like_board_value(view);
}

Json AdditionalService::like_board_start(const Json& payload) {
  cancel_like_board_throttles();
  set_feature_credentials(like_board_credentials_, payload);
  bool started = false;
  std::optional<engine::LikeBoardRuntimeState> view;
  {
    std::lock_guard lock(like_board_mutex_);
    started = engine::start_like_board(like_board_, now());
    view = engine::build_like_board_snapshot(like_board_);
  }
  emit_like_board(view);
  if (started) {
    sync_like_board_snapshot(true);
    schedule_like_board_likers_sync();
  }
  return start_answer(started ? std::nullopt : std::optional<std::string_view>(engine::kLikeBoardNotRegistered),
                      like_board_value(view));
}

Json AdditionalService::like_board_end(const Json& payload) {
  cancel_like_board_throttles();
  set_feature_credentials_if_present(like_board_credentials_, payload);
  std::optional<engine::LikeBoardRuntimeState> view;
  {
    std::lock_guard lock(like_board_mutex_);
    engine::end_like_board(like_board_, now());
    view = engine::build_like_board_snapshot(like_board_);
  }
  emit_like_board(view);
  sync_like_board_snapshot(true);
  schedule_like_board_likers_sync();
  return like_board_value(view);
}

Json AdditionalService::like_board_reset(const Json& payload) {
  cancel_like_board_throttles();
  set_feature_credentials_if_present(like_board_credentials_, payload);
  std::optional<engine::LikeBoardRuntimeState> view;
  {
    std::lock_guard lock(like_board_mutex_);
    engine::reset_additional_tool_state(like_board_, now());
    like_board_.seenMessageIds.clear();
    view = engine::build_like_board_snapshot(like_board_);
  }
  emit_like_board(view);
  sync_like_board_snapshot(true);
  schedule_like_board_likers_sync();
  return like_board_value(view);
}

void AdditionalService::end_running_like_board(std::int64_t now_ms) {
  std::optional<engine::LikeBoardRuntimeState> view;
  {
    std::lock_guard lock(like_board_mutex_);
    if (!engine::end_like_board(like_board_, now_ms)) return;
    view = engine::build_like_board_snapshot(like_board_);
  }
  cancel_like_board_throttles();
  emit_like_board(view);
  sync_like_board_snapshot(true);
  schedule_like_board_likers_sync();
}

bool AdditionalService::apply_like_board_event(const LiveLikeRecord& like, std::int64_t at) {
  engine::ToolLike view;
  const LiveUserRecord& u = like.user;
  if (u.userId) view.userId = *u.userId;
  if (u.uniqueId) view.uniqueId = *u.uniqueId;
  if (u.nickname) view.nickname = *u.nickname;
  if (u.displayName) view.displayName = *u.displayName;
  if (u.avatar) view.avatar = *u.avatar;
  view.msgId = like.msgId;
  view.count = &like.count;
  view.times[0] = &like.messageAt;
  view.times[1] = &like.extra;
  view.times[2] = &like.messageAtCopy;
  std::lock_guard lock(like_board_mutex_);
  return engine::apply_like_board_event(like_board_, view, at);
}

Json AdditionalService::build_like_board_snapshot() { return like_board_value(like_board_view()); }

void AdditionalService::emit_like_board_state(const Json&) {
  // Built again under the lock: the newest board, which holds the counted like.
  publish_like_board();
}

TaskHandle AdditionalService::start_like_board_emit_throttle(std::uint64_t generation) {
  return start_throttle(like_emit_, kEmitInterval, generation, &AdditionalService::publish_like_board);
}

void AdditionalService::request_like_board_snapshot_sync() { schedule_like_board_sync(); }

void AdditionalService::request_like_board_likers_sync() { schedule_like_board_likers_sync(); }

// ---------------------------------------------------------------------------
// Account

void AdditionalService::update_access_token(std::string_view token) {
  const std::string trimmed(loose::trim(token));
  if (trimmed.empty()) return;
  auto replace = [&](Credentials& c) {
    std::lock_guard lock(c.mutex);
    if (c.value.accessToken == trimmed) return false;
    c.value.accessToken = trimmed;
    return true;
  };
  const bool voting = replace(voting_credentials_);
  const bool lucky_draw = replace(lucky_draw_credentials_);
  const bool like_board = replace(like_board_credentials_);
  if (like_board) {
    {
      std::lock_guard last(last_sync_text_mutex_);
      last_sync_text_.reset();
    }
    sync_like_board_snapshot(true);
    schedule_like_board_likers_sync();
  }
  if (voting) {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(voting_mutex_);
      for (const auto& entry : voting_.tools) ids.push_back(entry.key);
    }
    for (const auto& id : ids) sync_voting_snapshot(id, true);
  }
  if (lucky_draw) {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(lucky_draw_mutex_);
      for (const auto& entry : lucky_draw_.tools) ids.push_back(entry.key);
    }
    for (const auto& id : ids) sync_lucky_draw_snapshot(id, true);
  }
  if (voting || lucky_draw || like_board) {
    {
      std::lock_guard queue(sync_mutex_);
      sync_.clean_slate();
    }
    queue_additional_snapshot_sync();
  }
}

void AdditionalService::logout() {
  {
    std::lock_guard queue(sync_mutex_);
    sync_.clean_slate();
  }
  // The uploads this starts still carry the departing user's credentials.
  queue_additional_snapshot_sync();

  voting_tasks_.abort_all();
  cancel_throttle(voting_emit_);
  clear_credentials(voting_credentials_);
  engine::VotingToolRuntimeState voting;
  {
    std::lock_guard lock(voting_mutex_);
    voting_ = engine::VotingToolRegistry{};
    voting = engine::build_voting_snapshot(voting_);
  }
  deps_.emitter.voting(voting);

  lucky_draw_tasks_.abort_all();
  clear_credentials(lucky_draw_credentials_);
  engine::LuckyDrawRuntimeState lucky_draw;
  {
    std::lock_guard lock(lucky_draw_mutex_);
    lucky_draw_ = engine::LuckyDrawRegistry{};
    lucky_draw = engine::build_lucky_draw_snapshot(lucky_draw_);
  }
  deps_.emitter.lucky_draw(lucky_draw);

  cancel_like_board_throttles();
  clear_credentials(like_board_credentials_);
  {
    std::lock_guard last(last_sync_text_mutex_);
    last_sync_text_.reset();
  }
  {
    std::lock_guard lock(like_board_mutex_);
    like_board_ = engine::new_like_board_state();
  }
  emit_like_board(std::nullopt);

  std::lock_guard queue(sync_mutex_);
  sync_.logout();
}

// ---------------------------------------------------------------------------
// Uploads

void AdditionalService::queue_additional_snapshot_sync() {
  if (stopped_) return;
  const ToolCredentials credentials[] = {read_credentials(voting_credentials_), read_credentials(lucky_draw_credentials_),
                                         read_credentials(like_board_credentials_),
                                         read_credentials(like_board_credentials_)};
  std::vector<SnapshotUpload> uploads;
  {
    std::lock_guard queue(sync_mutex_);
    uploads = sync_.take_due(deps_.clock->steady_now(), [&](SnapshotChannel channel) {
      return credentials[static_cast<std::size_t>(channel)].usable();
    });
  }
  for (auto& upload : uploads) {
    const ToolCredentials& c = credentials[static_cast<std::size_t>(upload.key.channel)];
    track(spawn(deps_.executor, AdditionalServiceTasks::upload(shared_from_this(), std::move(upload), c),
                "tool snapshot upload"));
  }
}

void AdditionalService::complete_upload(const SnapshotUpload& upload, const UploadOutcome& outcome) {
  CompletionEffect effect;
  {
    std::lock_guard queue(sync_mutex_);
    effect = sync_.complete(upload, outcome, deps_.clock->steady_now());
  }
  if (effect.applied) {
    const std::string_view channel = snapshot_channel_name(upload.key.channel);
    switch (outcome.kind) {
      case UploadOutcome::Kind::failure:
        ZLOG_WARN(kLogTarget, "附加功能快照同步失败,退避后重发最新快照", log::kv("error", outcome.error),
                  log::kv("failures", effect.failures),
                  log::kv("delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(*effect.retry_after).count()),
                  log::kv("channel", channel), log::kv("config_id", upload.key.config_id));
        start_retry_timer(*effect.retry_after);
        break;
      case UploadOutcome::Kind::rejected:
        ZLOG_WARN(kLogTarget, "附加功能快照被服务端拒收(例如配置已在服务端删除),丢掉这一份不再重发",
                  log::kv("status", outcome.status), log::kv("channel", channel),
                  log::kv("config_id", upload.key.config_id));
        start_retry_timer(*effect.retry_after);
        break;
      case UploadOutcome::Kind::success:
        if (outcome.seq) apply_server_seq(upload.key, *outcome.seq);
        break;
    }
  }
  queue_additional_snapshot_sync();
}

void AdditionalService::apply_server_seq(const SnapshotKey& key, std::int64_t seq) {
  switch (key.channel) {
    case SnapshotChannel::Voting: {
      std::optional<engine::VotingToolRuntimeState> state;
      {
        std::lock_guard lock(voting_mutex_);
        state = engine::apply_voting_server_seq(voting_, key.config_id, seq);
      }
      if (state) deps_.emitter.voting(*state);
      break;
    }
    case SnapshotChannel::LuckyDraw: {
      std::optional<engine::LuckyDrawRuntimeState> state;
      {
        std::lock_guard lock(lucky_draw_mutex_);
        state = engine::apply_lucky_draw_server_seq(lucky_draw_, key.config_id, seq);
      }
      if (state) deps_.emitter.lucky_draw(*state);
      break;
    }
    case SnapshotChannel::LikeBoard: {
      std::optional<engine::LikeBoardRuntimeState> view;
      {
        std::lock_guard lock(like_board_mutex_);
        if (like_board_.configId != key.config_id || (like_board_.seq && *like_board_.seq >= seq)) return;
        like_board_.seq = seq;
        view = engine::build_like_board_snapshot(like_board_);
      }
      emit_like_board(view);
      break;
    }
    case SnapshotChannel::LikeBoardFull: break;
  }
}

void AdditionalService::start_retry_timer(Duration delay) {
  if (stopped_) return;
  track(spawn(deps_.executor, AdditionalServiceTasks::retry(shared_from_this(), delay), "tool snapshot retry"));
}

SnapshotSyncState AdditionalService::sync_state() const {
  std::lock_guard queue(sync_mutex_);
  return sync_;
}

// ---------------------------------------------------------------------------

std::shared_ptr<AdditionalService> make_additional_service(App& app) {
  AdditionalServiceDeps deps;
  deps.executor = app.runtime().executor();
  deps.clock = &app.clock();
  if (auto client = http::Client::build({.extra_ca_pem = dev_vendor_ca_pem()}); client.ok()) deps.client = std::move(*client);
  deps.emitter.voting = [&app](const engine::VotingToolRuntimeState& s) { app::emit_voting_state(app, s); };
  deps.emitter.lucky_draw = [&app](const engine::LuckyDrawRuntimeState& s) { app::emit_lucky_draw_state(app, s); };
  deps.emitter.like_board = [&app](const engine::LikeBoardRuntimeState& s) { app::emit_like_board_state(app, s); };
  return AdditionalService::create(std::move(deps));
}

}  // namespace zelto::app
