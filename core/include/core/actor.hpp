#pragma once
// The actor kit: a state, a message variant, one receive loop.
//
//   struct Counter {
//     int n = 0;
//     void handle(Add& m) { n += m.by; }                       // plain handler
//     asio::awaitable<void> handle(Get& m) { m.reply.send(n); co_return; }
//     void handle(Tick&) { ... }                                // the ticker's tick
//   };
//   auto started = Actor<Counter, Add, Get, Tick>::start(executor, Counter{}, {&clock, TickerPolicy{100ms}});
//   started.ref.post(Add{2});
//   Result<int> n = co_await started.ref.ask<int>([](auto reply) { return Get{std::move(reply)}; }, "stopped");
//
// The loop owns the state and hands each message to the state's handler for
// its type. A ticker on the injected clock posts `Tick` into the same inbox,
// so a due tick takes its place among the messages by arrival: it goes after
// what was already waiting and before what comes later. That one rule is the
// only order the kit decides; it is the same on every run, and neither side
// can starve the other (a flood of messages delays a tick by at most the
// backlog it found, and with coalescing at most one tick ever waits).
//
// A state may also set a deadline of its own (a held-back state to send once
// a spacing has passed, say): the loop asks for it before each wait and wakes
// the state at that time on the injected clock when no message came first; a
// message already waiting goes first.
//
// The loop ends when every sender is gone (every ActorRef, and any Sender a
// state keeps for itself) and the queued messages are handled, or when the
// state says it has ended; the ticker ends with the refs. An ask to an ended
// actor gives the caller's "stopped" text.

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelto {

/// The ticker's message; a state that has a ticker handles it.
struct Tick {};

/// What a state with a deadline is handed when the deadline has come.
struct DeadlineDue {};

/// What a ticker does with ticks it could not post on time (the process was
/// stalled, or the clock jumped).
enum class LateTicks {
  skip,      ///< the next tick is the next one on the schedule after now
  catch_up,  ///< every missed tick is posted at once, in a burst
};

struct TickerPolicy {
  Duration period{};
  /// At most one tick waits in the inbox; a tick due while one waits is dropped.
  bool coalesce = true;
  LateTicks late = LateTicks::skip;
  /// The first tick at start, else one period after it.
  bool first_at_once = true;
};

/// When the tick after the one due at `due` is due, the ticker standing at
/// `now`: one period later, or, for a late ticker that skips, the first time
/// on the same schedule after `now` (a caught-up ticker posts the missed ones
/// without waiting).
inline SteadyClock::time_point following_tick(SteadyClock::time_point due, SteadyClock::time_point now,
                                              const TickerPolicy& policy) {
  const Duration period = policy.period > Duration::zero() ? policy.period : Duration(1);
  auto next = due + period;
  if (next <= now && policy.late == LateTicks::skip) next += ((now - next) / period + 1) * period;
  return next;
}

namespace detail {

/// The coalescing flag, shared by the ticker (sets it) and the loop (clears
/// it as it takes the tick out).
struct TickGate {
  std::atomic<bool> waiting{false};
};

template <class Message>
struct ActorCore {
  Sender<Message> sender;
  std::shared_ptr<TickGate> gate = std::make_shared<TickGate>();
  bool coalesce = true;
};

template <class T>
struct is_awaitable : std::false_type {};
template <class T>
struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {};

template <class State>
concept HasRun = requires(State& s) {
  typename State::Run;
  { State::run_limit } -> std::convertible_to<std::size_t>;
  s.end_run();
};

template <class State>
concept HasDeadline = requires(const State& cs, State& s, DeadlineDue& due) {
  { cs.deadline() } -> std::same_as<std::optional<SteadyClock::time_point>>;
  s.handle(due);
};

template <class State>
concept HasEnd = requires(const State& s) {
  { s.ended() } -> std::convertible_to<bool>;
};

template <class State, class M>
concept HasFailureHook = requires(State& s, M& m, const std::exception& e) { s.handler_failed(m, e); };

/// The inbox's element: the message itself for an actor of one message
/// type, else a variant of them.
template <class... Msg>
struct InboxOf {
  using type = std::variant<Msg...>;
};
template <class M>
struct InboxOf<M> {
  using type = M;
};

template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

/// Calls `f` with the message inside `message`.
template <class Message, class F>
decltype(auto) visit_message(Message& message, F&& f) {
  if constexpr (is_variant<Message>::value) {
    return std::visit(std::forward<F>(f), message);
  } else {
    return std::forward<F>(f)(message);
  }
}

/// The message of type M inside `message`, or null.
template <class M, class Message>
M* message_if(Message& message) {
  if constexpr (is_variant<Message>::value) {
    return std::get_if<M>(&message);
  } else if constexpr (std::is_same_v<M, Message>) {
    return &message;
  } else {
    return nullptr;
  }
}

}  // namespace detail

/// Sends `inbox` the message `make_message` builds around a reply sender and
/// awaits the reply: `stopped_text` when the actor has ended, else
/// `unanswered_text` when it dropped the message unanswered. The asking task
/// holds its own copy of the inbox's sender, and `keep` (the actor's handle,
/// say) until the answer comes, so the caller's may go meanwhile.
/// Build the call before awaiting it: GCC 12 destroys by-value coroutine
/// arguments made inside a co_await expression twice.
template <class Reply, class Message, class MakeMessage>
boost::asio::awaitable<Result<Reply>> ask_inbox(Sender<Message> inbox, MakeMessage make_message,
                                                std::string stopped_text, std::string unanswered_text,
                                                std::shared_ptr<const void> keep = {}) {
  (void)keep;
  auto [reply_tx, reply_rx] = oneshot<Reply>();
  // The inbox is unbounded: posting never waits.
  if (!inbox.send(Message{make_message(std::move(reply_tx))})) co_return fail(std::move(stopped_text));
  std::optional<Reply> reply = co_await reply_rx.wait();
  if (!reply) co_return fail(std::move(unanswered_text));
  co_return std::move(*reply);
}

template <class... Msg>
class WeakActorRef;

/// The handle callers share. Copies reach the same actor; when the last one
/// (and every Sender the state keeps) is gone, the actor ends.
template <class... Msg>
class ActorRef {
 public:
  using Message = typename detail::InboxOf<Msg...>::type;
  using Weak = WeakActorRef<Msg...>;

  ActorRef() = default;

  /// Queues `message`; false when the actor has ended (the message is dropped).
  bool post(Message message) const { return core_ && core_->sender.send(std::move(message)); }

  /// Posts a tick, unless one already waits and ticks coalesce. False only
  /// when the actor has ended.
  bool post_tick() const
    requires(std::is_same_v<Msg, Tick> || ...)
  {
    if (!core_) return false;
    if (core_->coalesce && core_->gate->waiting.exchange(true)) return !core_->sender.is_closed();
    if (core_->sender.send(Message{Tick{}})) return true;
    core_->gate->waiting.store(false);
    return false;
  }

  /// Builds the message around a reply sender, posts it and awaits the
  /// reply; `stopped_text` when the actor has ended or drops the message
  /// unanswered.
  /// The asking task holds the actor's handle itself, so the caller's copy
  /// may go before the answer comes.
  template <class Reply, class MakeMessage>
  boost::asio::awaitable<Result<Reply>> ask(MakeMessage make_message, std::string stopped_text) const {
    Sender<Message> inbox = core_ ? core_->sender : Sender<Message>{};
    return ask_inbox<Reply>(std::move(inbox), std::move(make_message), stopped_text, stopped_text, core_);
  }

  /// As ask, for a thread outside the runtime (a window thread, a test):
  /// blocks at most `limit`; `stopped_text` also when no answer came in time.
  template <class Reply, class MakeMessage>
  Result<Reply> ask_blocking(MakeMessage make_message, std::string stopped_text, Duration limit) const {
    if (!core_) return fail(std::move(stopped_text));
    auto [reply_tx, reply_rx] = oneshot<Reply>();
    if (!core_->sender.send(Message{make_message(std::move(reply_tx))})) return fail(std::move(stopped_text));
    std::optional<Reply> reply = reply_rx.wait_blocking(limit);
    if (!reply) return fail(std::move(stopped_text));
    return std::move(*reply);
  }

  /// True once the actor has ended.
  bool stopped() const { return !core_ || core_->sender.is_closed(); }
  explicit operator bool() const { return core_ != nullptr; }
  WeakActorRef<Msg...> weak() const;

 private:
  template <class State, class... M>
  friend class Actor;
  friend class WeakActorRef<Msg...>;
  explicit ActorRef(std::shared_ptr<detail::ActorCore<Message>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ActorCore<Message>> core_;
};

/// A handle that does not keep the actor alive (for its own helper tasks).
template <class... Msg>
class WeakActorRef {
 public:
  WeakActorRef() = default;
  /// The actor's handle while some ActorRef still lives.
  std::optional<ActorRef<Msg...>> lock() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return ActorRef<Msg...>(std::move(core));
  }
  /// Posts through a live handle; false when every ActorRef is gone.
  bool post(typename ActorRef<Msg...>::Message message) const {
    auto ref = lock();
    return ref && ref->post(std::move(message));
  }

 private:
  friend class ActorRef<Msg...>;
  explicit WeakActorRef(std::weak_ptr<detail::ActorCore<typename ActorRef<Msg...>::Message>> core)
      : core_(std::move(core)) {}
  std::weak_ptr<detail::ActorCore<typename ActorRef<Msg...>::Message>> core_;
};

template <class... Msg>
WeakActorRef<Msg...> ActorRef<Msg...>::weak() const {
  return WeakActorRef<Msg...>(core_);
}

/// Calls `post()` on `clock` by `policy` until it answers false (the actor it
/// posts to has ended) or the task is aborted.
template <class Post>
boost::asio::awaitable<void> run_ticks(const Clock& clock, TickerPolicy policy, Post post) {
  auto next = clock.steady_now();
  if (!policy.first_at_once) {
    next = following_tick(next, next, policy);
    co_await clock.sleep_until(next);
  }
  for (;;) {
    if (!post()) co_return;
    next = following_tick(next, clock.steady_now(), policy);
    co_await clock.sleep_until(next);
  }
}

/// A ticker of one part of a state (a vote's countdown, say) on `clock` by
/// `policy`: posts `make()` while the actor lives, until its task is
/// aborted. Its ticks take their place among the messages by arrival, as
/// the actor's own ticks do; each carries its own message, so none coalesce.
template <class... Msg, class MakeMessage>
boost::asio::awaitable<void> run_part_ticker(WeakActorRef<Msg...> weak, const Clock& clock, TickerPolicy policy,
                                             MakeMessage make) {
  return run_ticks(clock, policy, [weak = std::move(weak), make = std::move(make)]() mutable {
    return weak.post(make());
  });
}

/// Where an actor runs and how it ticks.
struct ActorOptions {
  /// The clock of the ticker; required with a ticker.
  const Clock* clock = nullptr;
  /// Without it, ticks come only from ActorRef::post_tick.
  std::optional<TickerPolicy> ticker;
  /// Ticks coalesce also without a ticker task (post_tick), unless false.
  bool coalesce = true;
  std::string name = "actor";
};

/// An actor over `State`, which has a `handle(M&)` for each message type M
/// (returning void, or awaitable<void> when it waits). Optionally:
/// - `using Run = M; static constexpr std::size_t run_limit; void end_run();`:
///   a message of type Run and up to run_limit - 1 more queued right behind it
///   are handled as one run, closed by one end_run() call;
/// - `std::optional<SteadyClock::time_point> deadline() const` with
///   `handle(DeadlineDue&)`: before each wait the loop asks for the deadline
///   and, when one is set and no message is waiting, wakes the state at that
///   time on the loop's clock (at once when it has passed). A message waiting,
///   or arriving as the deadline comes, goes first; the next pass asks again;
/// - `bool ended() const`: asked after each message (a run counts as one); once true the loop ends
///   and the messages still queued are dropped (their askers get "stopped");
/// - `void handler_failed(M&, const std::exception&)` (for each message type M,
///   and DeadlineDue with a deadline; a template covers them all): a handler
///   of M that throws hands its message and the exception to it, and the loop
///   goes on with the next message and the state as the handler left it. The
///   hook answers the message's asker if it has one, and logs. Without a hook
///   for M, an exception of M's handler ends the loop, and every later ask
///   gets "stopped".
template <class State, class... Msg>
class Actor {
 public:
  using Message = typename detail::InboxOf<Msg...>::type;
  using Ref = ActorRef<Msg...>;

  struct Started {
    Ref ref;
    TaskHandle loop;
    TaskHandle ticker;
  };

  /// Makes the inbox and starts the loop (and the ticker) on `executor`.
  static Started start(const boost::asio::any_io_executor& executor, State state, ActorOptions options) {
    auto [ref, inbox, gate] = open(options.ticker ? options.ticker->coalesce : options.coalesce);
    Started started;
    started.ref = ref;
    started.loop = spawn(executor, run(std::move(state), std::move(inbox), gate, options.clock), options.name);
    if constexpr ((std::is_same_v<Msg, Tick> || ...)) {
      if (options.ticker && options.clock)
        started.ticker =
            spawn(executor, run_ticker(ref.weak(), *options.clock, *options.ticker), options.name + " tick");
    }
    return started;
  }

  struct Opened {
    Ref ref;
    Receiver<Message> inbox;
    std::shared_ptr<detail::TickGate> gate;
  };
  /// The inbox and its handle, for a service that builds its state around
  /// its own handle before starting the loop with run().
  static Opened open(bool coalesce = true) {
    auto [tx, rx] = channel<Message>();
    auto core = std::make_shared<detail::ActorCore<Message>>();
    core->sender = std::move(tx);
    core->coalesce = coalesce;
    auto gate = core->gate;
    return {Ref(std::move(core)), std::move(rx), std::move(gate)};
  }

  /// The receive loop over `inbox` (from open(), or a plain channel when
  /// nothing posts ticks); ends when every sender is gone or the state has
  /// ended. `clock` wakes a state with a deadline (the system's when null).
  static boost::asio::awaitable<void> run(State state, Receiver<Message> inbox,
                                          std::shared_ptr<detail::TickGate> gate = {},
                                          const Clock* clock = nullptr) {
    const Clock& wake_clock = clock ? *clock : SystemClock::instance();
    (void)wake_clock;
    // Each pass: the deadline asked, one wait, then the deadline's wake or
    // the message (or the run it opens), and the state's end asked.
    for (;;) {
      std::optional<Message> message;
      bool due = false;
      if constexpr (detail::HasDeadline<State>) {
        const std::optional<SteadyClock::time_point> deadline = std::as_const(state).deadline();
        if (deadline) {
          auto waiting = next_or_due(inbox, wake_clock, *deadline);
          Next next = co_await std::move(waiting);
          due = next.due;
          message = std::move(next.message);
        } else {
          message = co_await inbox.recv();
        }
      } else {
        message = co_await inbox.recv();
      }
      if (due) {
        if constexpr (detail::HasDeadline<State>) {
          DeadlineDue wake;
          auto step = handle_one(state, wake);
          if (step) co_await std::move(*step);
        }
        if (ended(state)) co_return;
        continue;
      }
      if (!message) co_return;
      if constexpr (detail::HasRun<State>) {
        if (detail::message_if<typename State::Run>(*message)) {
          auto next = run_of(state, inbox, *message);
          if (ended(state)) co_return;  // a run counts as one message
          if (!next) continue;
          message = std::move(next);
        }
      }
      auto step = dispatch(state, *message, gate.get());
      if (step) co_await std::move(*step);
      if (ended(state)) co_return;
    }
  }

  /// Posts ticks on `clock` by `policy` while a handle lives.
  static boost::asio::awaitable<void> run_ticker(WeakActorRef<Msg...> weak, const Clock& clock, TickerPolicy policy) {
    return run_ticks(clock, policy, [weak = std::move(weak)] {
      auto ref = weak.lock();
      return ref && ref->post_tick();
    });
  }

 private:
  static bool ended(const State& state) {
    if constexpr (detail::HasEnd<State>) {
      return state.ended();
    } else {
      return false;
    }
  }

  // A plain handler, its failure handed to the state's hook when it has one.
  template <class M>
  static void handle_now(State& state, M& m) {
    if constexpr (detail::HasFailureHook<State, M>) {
      try {
        state.handle(m);
      } catch (const std::exception& e) {
        state.handler_failed(m, e);
      }
    } else {
      state.handle(m);
    }
  }

  // An awaiting handler's step, its failure handed to the state's hook. The
  // state and the message live in the loop's frame until the step is done.
  template <class M>
  static boost::asio::awaitable<void> guarded_step(State& state, M& m) {
    try {
      co_await state.handle(m);
    } catch (const std::exception& e) {
      state.handler_failed(m, e);
    }
  }

  // The handler's step: nothing when it ran to the end already.
  template <class M>
  static std::optional<boost::asio::awaitable<void>> handle_one(State& state, M& m) {
    using R = decltype(state.handle(m));
    if constexpr (detail::is_awaitable<R>::value) {
      if constexpr (detail::HasFailureHook<State, M>) {
        return guarded_step(state, m);
      } else {
        return state.handle(m);
      }
    } else {
      handle_now(state, m);
      return std::nullopt;
    }
  }

  static std::optional<boost::asio::awaitable<void>> dispatch(State& state, Message& message,
                                                              detail::TickGate* gate) {
    return detail::visit_message(message, [&](auto& m) -> std::optional<boost::asio::awaitable<void>> {
      using M = std::decay_t<decltype(m)>;
      if constexpr (std::is_same_v<M, Tick>) {
        if (gate) gate->waiting.store(false);
      }
      return handle_one(state, m);
    });
  }

  struct Next {
    std::optional<Message> message;
    bool due = false;  // the deadline came first; else no message means every sender is gone
  };

  // The next message, or the deadline when it comes first. Both results of
  // the race are looked at, so a message that arrives as the deadline comes
  // is kept.
  static boost::asio::awaitable<Next> next_or_due(Receiver<Message>& inbox, const Clock& clock,
                                                  SteadyClock::time_point deadline) {
    if (auto ready = inbox.try_recv()) co_return Next{std::move(ready), false};
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    auto recv_op = asio::co_spawn(executor, inbox.recv(), asio::deferred);
    auto sleep_op = asio::co_spawn(executor, clock.sleep_until(deadline), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(recv_op), std::move(sleep_op));
    auto [order, recv_error, message, sleep_error] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)sleep_error;
    if (message) co_return Next{std::move(message), false};
    // A receive that ended by itself found the inbox closed; one that was
    // cancelled lost the race to the deadline.
    co_return Next{std::nullopt, recv_error != nullptr};
  }

  // Handles `first` and the run queued behind it; the message that ended the
  // run, if one did.
  static std::optional<Message> run_of(State& state, Receiver<Message>& inbox,
                                       Message& first) requires detail::HasRun<State> {
    using Run = typename State::Run;
    handle_now(state, *detail::message_if<Run>(first));
    std::optional<Message> next;
    for (std::size_t n = 1; n < State::run_limit; ++n) {
      next = inbox.try_recv();
      if (!next) break;
      auto* more = detail::message_if<Run>(*next);
      if (!more) break;
      handle_now(state, *more);
      next.reset();
    }
    state.end_run();
    return next;
  }
};

}  // namespace zelto
