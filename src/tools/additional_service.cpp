/*
 * Starts the actor that owns the interactive tools' state and turns calls into messages to it.
 * Commands are awaited as coroutines, while likes and chats are posted without waiting. Account,
 * exit and end-of-board calls go through deliver, which waits for the actor only when called off
 * the runtime's threads. Reads send a function that runs inside the actor and leaves its result in
 * shared storage, so no tool state is touched from another thread.
 */
#include "tools/additional_service.hpp"
#include "app_context/dev_vendor.hpp"

#include "core/random.hpp"
#include "app_context/app.hpp"
#include "runtime/runtime_service.hpp"

#include <boost/asio/io_context.hpp>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// For the calls made outside the runtime: the actor answers at once (it
// never waits inside a handler); the limit covers a runtime that no longer
// runs, at exit.
constexpr Duration kToolsAnswerLimit = 5s;

}  // namespace

std::uint64_t secure_draw_bits() { return secure_u64(); }

std::shared_ptr<AdditionalService> AdditionalService::create(AdditionalServiceDeps deps) {
  ToolsActorDeps actor_deps;
  actor_deps.executor = deps.executor;
  actor_deps.clock = deps.clock;
  if (deps.client) actor_deps.client = std::make_shared<const http::Client>(std::move(*deps.client));
  actor_deps.draw_source = deps.draw_source ? std::move(deps.draw_source) : DrawSource(&secure_draw_bits);
  actor_deps.emitter = std::move(deps.emitter);
  auto opened = ToolsActor::open();
  // The loop holds no handle of its own: it ends once the service is gone
  // and what was queued has been handled.
  ToolsActorState state(std::move(actor_deps), opened.ref.weak());
  spawn(deps.executor, ToolsActor::run(std::move(state), std::move(opened.inbox), std::move(opened.gate)),
        "tools actor");
  // The constructor is private and out of reach for std::make_shared, hence the plain new.
  return std::shared_ptr<AdditionalService>(new AdditionalService(std::move(opened.ref), deps.executor));
}

AdditionalService::AdditionalService(ToolsActor::Ref actor, asio::any_io_executor executor)
    : actor_(std::move(actor)), executor_(std::move(executor)) {}

AdditionalService::~AdditionalService() = default;

bool AdditionalService::on_runtime() const {
  // target gives null unless the executor is exactly an io_context executor. Wrapped in a strand,
  // for example, it would count as off the runtime, and deliver would then wait.
  const auto* io = executor_.target<asio::io_context::executor_type>();
  return io && io->running_in_this_thread();
}

template <class Make>
void AdditionalService::deliver(Make make) const {
  // Waiting here would block a thread the actor may need in order to answer; with a single runtime
  // thread neither could go on. The sender is empty because nobody listens for the result.
  if (on_runtime()) {
    (void)actor_.post(make(OneShotSender<bool>{}));
    return;
  }
  (void)actor_.ask_blocking<bool>(std::move(make), std::string(kToolsStopped), kToolsAnswerLimit);
}

// ---------------------------------------------------------------------------
// Commands

asio::awaitable<Json> AdditionalService::command(ToolCommand command, Json payload) const {
  // Taken before the first suspension: the caller's arguments may be gone after it.
  ToolsMessage::Command message{command, std::move(payload), {}};
  // The lambda takes message by reference, which holds because message lives in this coroutine's
  // frame and so outlasts the co_await below.
  auto asked = actor_.ask<Json>(
      [&](OneShotSender<Json> reply) {
        message.reply = std::move(reply);
        return std::move(message);
      },
      std::string(kToolsStopped));
  Result<Json> answer = co_await std::move(asked);
  // A failed ask becomes an ordinary JSON answer, so the caller has no Result to handle.
  if (!answer.ok()) co_return Json{{"error", answer.error()}, {"success", false}};
  co_return std::move(*answer);
}

// ---------------------------------------------------------------------------
// Account, exit, live intake

void AdditionalService::update_access_token(std::string_view token) const {
  // The message needs its own copy of the text: on the runtime this call returns before the actor
  // has handled it, and the caller's view may be gone by then. The lambda moves the copy out, so
  // it can be called only once.
  deliver([token = std::string(token)](OneShotSender<bool> done) mutable {
    return ToolsMessage::UpdateAccessToken{std::move(token), std::move(done)};
  });
}

void AdditionalService::logout() const {
  deliver([](OneShotSender<bool> done) { return ToolsMessage::Logout{std::move(done)}; });
}

void AdditionalService::stop() const {
  deliver([](OneShotSender<bool> done) { return ToolsMessage::Stop{std::move(done)}; });
}

// The caller's now travels in the message, so time spent waiting in the inbox does not shift it.
void AdditionalService::take_like(const LiveLikeRecord& like, std::int64_t now) {
  (void)actor_.post(ToolsMessage::LiveLike{like, now});
}

void AdditionalService::take_chat(const LiveChatRecord& chat, std::int64_t now) {
  (void)actor_.post(ToolsMessage::LiveChat{chat, now});
}

void AdditionalService::end_running_like_board(std::int64_t now_ms) {
  deliver([now_ms](OneShotSender<bool> done) { return ToolsMessage::EndRunningLikeBoard{now_ms, std::move(done)}; });
}

// Unlike deliver, this waits on whatever thread it is called from, so it must be called off the
// runtime. When no answer comes in time, the fallback placed in value beforehand is what gets
// returned.
template <class T, class Read>
T AdditionalService::read(Read read_state, T fallback) const {
  // Shared with the visit: after a time-out the actor may still run it.
  auto value = std::make_shared<T>(std::move(fallback));
  (void)actor_.ask_blocking<bool>(
      [&](OneShotSender<bool> done) {
        return ToolsMessage::Inspect{[value, read_state](ToolsActorState& s) { *value = read_state(s); },
                                     std::move(done)};
      },
      std::string(kToolsStopped), kToolsAnswerLimit);
  return std::move(*value);
}

Json AdditionalService::build_like_board_snapshot() {
  // An actor that does not answer yields the same empty object as a board without a configuration;
  // the caller cannot tell the two apart.
  return read<Json>([](ToolsActorState& s) { return s.like_board_value(); }, Json::object());
}

SnapshotSyncState AdditionalService::sync_state() const {
  return read<SnapshotSyncState>([](const ToolsActorState& s) { return s.sync; });
}

// ---------------------------------------------------------------------------

std::shared_ptr<AdditionalService> make_additional_service(App& app, std::shared_ptr<widget::LocalWidgetState> widgets) {
  AdditionalServiceDeps deps;
  deps.executor = app.runtime().executor();
  deps.clock = &app.clock();
  // A client that cannot be built is not fatal: deps.client stays empty and the service starts
  // without one.
  if (auto client = http::Client::build({.extra_ca_pem = dev_vendor_ca_pem()}); client.ok())
    deps.client = std::move(*client);
  // The emitters hold app by reference, so it must outlive the actor that calls them. widgets is
  // shared and kept alive by each lambda; without one, get() passes null.
  deps.emitter.voting = [&app, widgets](const engine::VotingToolRuntimeState& s) {
    app::emit_voting_state(app, widgets.get(), s);
  };
  deps.emitter.lucky_draw = [&app, widgets](const engine::LuckyDrawRuntimeState& s) {
    app::emit_lucky_draw_state(app, widgets.get(), s);
  };
  deps.emitter.like_board = [&app, widgets](const engine::LikeBoardRuntimeState& s) {
    app::emit_like_board_state(app, widgets.get(), s);
  };
  return AdditionalService::create(std::move(deps));
}

}  // namespace zelto::app
