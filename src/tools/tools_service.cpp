/*
 * Turns calls on the service into messages to the tools' actor and turns the actor's replies into
 * awaitable results. Creation moves the dependencies into the actor's state, spawns its loop and
 * keeps a handle for posting. Commands, reads and the stop wait for a reply, while account calls
 * and live events are posted and their result is dropped. Because the state is reached only
 * through messages, calls need no lock here, and their effect follows the order of arrival. The
 * last function wires the service to the application's clock, executor and state emitters.
 */
#include "tools/tools_service.hpp"
#include "tools/tool_answers.hpp"
#include "app_context/dev_vendor.hpp"

#include "core/random.hpp"
#include "app_context/app.hpp"
#include "runtime/runtime_service.hpp"

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// The value `read_state` reads from the state between two messages, or
// `fallback` when the actor has ended. Takes the actor's handle itself, so
// the service may go while the read waits.
template <class T, class Read>
asio::awaitable<T> read_state_of(ToolsActor::Ref actor, Read read_state, T fallback) {
  // Shared between this coroutine and the message, so the visit has a valid place to write even if
  // the waiting side is gone. It starts as the fallback, which is what remains when the visit
  // never runs.
  auto value = std::make_shared<T>(std::move(fallback));
  auto asked = actor.ask<bool>(
      [value, read_state = std::move(read_state)](OneShotSender<bool> done) mutable {
        return ToolsMessage::Inspect{[value, read_state](ToolsActorState& s) { *value = read_state(s); },
                                     std::move(done)};
      },
      std::string(kToolsStopped));
  (void)co_await std::move(asked);
  co_return std::move(*value);
}

// Takes its own copy of the handle, so the stop can complete after the service has been destroyed.
asio::awaitable<void> stop_actor(ToolsActor::Ref actor) {
  auto asked =
      actor.ask<bool>([](OneShotSender<bool> done) { return ToolsMessage::Stop{std::move(done)}; },
                      std::string(kToolsStopped));
  (void)co_await std::move(asked);
}

}  // namespace

std::uint64_t secure_draw_bits() { return secure_u64(); }

std::shared_ptr<ToolsService> ToolsService::create(ToolsServiceDeps deps) {
  ToolsActorDeps actor_deps;
  actor_deps.executor = deps.executor;
  actor_deps.clock = deps.clock;
  // Without a client the actor's pointer stays null: the tools still work, but their uploads fail.
  if (deps.client) actor_deps.client = std::make_shared<const http::Client>(std::move(*deps.client));
  actor_deps.draw_source = deps.draw_source ? std::move(deps.draw_source) : DrawSource(&secure_draw_bits);
  actor_deps.emitter = std::move(deps.emitter);
  auto opened = ToolsActor::open();
  // The loop holds no handle of its own: it ends once the service is gone
  // and what was queued has been handled.
  ToolsActorState state(std::move(actor_deps), opened.ref.weak());
  // The loop may start before the service object exists; messages wait in the inbox, so no order
  // between the two is needed.
  spawn(deps.executor, ToolsActor::run(std::move(state), std::move(opened.inbox), std::move(opened.gate)),
        "tools actor");
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<ToolsService>(new ToolsService(std::move(opened.ref)));
}

ToolsService::ToolsService(ToolsActor::Ref actor) : actor_(std::move(actor)) {}

// Releasing the handle is what lets the loop end. Reads and stops under way hold copies of it and
// keep the loop going until they are done.
ToolsService::~ToolsService() = default;

// ---------------------------------------------------------------------------
// Commands

asio::awaitable<Json> ToolsService::command(ToolCommand command, Json payload) const {
  // Taken before the first suspension: the caller's arguments may be gone after it.
  ToolsMessage::Command message{command, std::move(payload), {}};
  // The builder moves the message out, so it can serve one call only. It may capture by reference
  // because the message lives in this coroutine's frame.
  auto asked = actor_.ask<Json>(
      [&](OneShotSender<Json> reply) {
        message.reply = std::move(reply);
        return std::move(message);
      },
      std::string(kToolsStopped));
  Result<Json> answer = co_await std::move(asked);
  // Covers only a missing reply. A command that the actor refuses arrives as an ordinary answer
  // with the error inside.
  if (!answer.ok()) co_return tool_answers::failure(answer.error());
  co_return std::move(*answer);
}

// ---------------------------------------------------------------------------
// Account, exit, live intake

void ToolsService::update_access_token(std::string_view token) const {
  (void)actor_.post(ToolsMessage::UpdateAccessToken{std::string(token)});
}

void ToolsService::logout() const { (void)actor_.post(ToolsMessage::Logout{}); }

asio::awaitable<void> ToolsService::stop() const { return stop_actor(actor_); }

// The record is copied into the message, so the caller may drop it on return. The time is the
// caller's, so a like that waits in the inbox keeps its time of arrival.
void ToolsService::take_like(const LiveLikeRecord& like, std::int64_t now) {
  (void)actor_.post(ToolsMessage::LiveLike{like, now});
}

void ToolsService::take_chat(const LiveChatRecord& chat, std::int64_t now) {
  (void)actor_.post(ToolsMessage::LiveChat{chat, now});
}

void ToolsService::end_running_like_board(std::int64_t now_ms) {
  (void)actor_.post(ToolsMessage::EndRunningLikeBoard{now_ms});
}

asio::awaitable<Json> ToolsService::like_board_value() const {
  return read_state_of<Json>(
      actor_, [](ToolsActorState& s) { return s.like_board_value(); }, Json::object());
}

// The copy is made inside the visit, between two messages, so it shows the queue at one moment and
// does not follow later changes.
asio::awaitable<SnapshotSyncState> ToolsService::sync_state() const {
  return read_state_of<SnapshotSyncState>(
      actor_, [](const ToolsActorState& s) { return s.sync; }, SnapshotSyncState{});
}

// ---------------------------------------------------------------------------

std::shared_ptr<ToolsService> make_tools_service(App& app, std::shared_ptr<widget::LocalWidgetState> widgets) {
  ToolsServiceDeps deps;
  deps.executor = app.runtime().executor();
  deps.clock = &app.clock();
  // A failed build is not an error here: the client stays empty and the service starts without
  // uploads.
  if (auto client = http::Client::build({.extra_ca_pem = dev_vendor_ca_pem()}); client.ok())
    deps.client = std::move(*client);
  // The application is captured by reference and must outlive the actor, which owns these
  // emitters. The widget state is shared and may be null, in which case a null pointer is passed
  // on.
  deps.emitter.voting = [&app, widgets](const engine::VotingToolRuntimeState& s) {
    app::emit_voting_state(app, widgets.get(), s);
  };
  deps.emitter.lucky_draw = [&app, widgets](const engine::LuckyDrawRuntimeState& s) {
    app::emit_lucky_draw_state(app, widgets.get(), s);
  };
  deps.emitter.like_board = [&app, widgets](const engine::LikeBoardRuntimeState& s) {
    app::emit_like_board_state(app, widgets.get(), s);
  };
  return ToolsService::create(std::move(deps));
}

}  // namespace zelto::app
