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
// The loop ends when every sender is gone (every ActorRef, and any Sender a
// state keeps for itself) and the queued messages are handled; the ticker
// ends with the refs. An ask to an ended actor gives the caller's "stopped" text.

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelto {

/// The ticker's message; a state that has a ticker handles it.
struct Tick {};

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

}  // namespace detail

template <class... Msg>
class WeakActorRef;

/// The handle callers share. Copies reach the same actor; when the last one
/// (and every Sender the state keeps) is gone, the actor ends.
template <class... Msg>
class ActorRef {
 public:
  using Message = std::variant<Msg...>;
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
    return ask_through<Reply>(core_, std::move(make_message), std::move(stopped_text));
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
  template <class Reply, class MakeMessage>
  static boost::asio::awaitable<Result<Reply>> ask_through(std::shared_ptr<detail::ActorCore<Message>> core,
                                                           MakeMessage make_message, std::string stopped_text) {
    if (!core) co_return fail(std::move(stopped_text));
    auto [reply_tx, reply_rx] = oneshot<Reply>();
    // The inbox is unbounded: posting never waits.
    if (!core->sender.send(Message{make_message(std::move(reply_tx))})) co_return fail(std::move(stopped_text));
    std::optional<Reply> reply = co_await reply_rx.wait();
    if (!reply) co_return fail(std::move(stopped_text));
    co_return std::move(*reply);
  }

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

/// A ticker of one part of a state (a vote's countdown, say) on `clock` by
/// `policy`: posts `make()` while the actor lives, until its task is
/// aborted. Its ticks take their place among the messages by arrival, as
/// the actor's own ticks do; each carries its own message, so none coalesce.
template <class... Msg, class MakeMessage>
boost::asio::awaitable<void> run_part_ticker(WeakActorRef<Msg...> weak, const Clock& clock, TickerPolicy policy,
                                             MakeMessage make) {
  auto next = clock.steady_now();
  if (!policy.first_at_once) {
    next = following_tick(next, next, policy);
    co_await clock.sleep_until(next);
  }
  for (;;) {
    if (!weak.post(make())) co_return;
    next = following_tick(next, clock.steady_now(), policy);
    co_await clock.sleep_until(next);
  }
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
/// (returning void, or awaitable<void> when it waits). Optionally
/// `using Run = M; static constexpr std::size_t run_limit; void end_run();`:
/// a message of type Run and up to run_limit - 1 more queued right behind it
/// are handled as one run, closed by one end_run() call.
template <class State, class... Msg>
class Actor {
 public:
  using Message = std::variant<Msg...>;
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
    started.loop = spawn(executor, run(std::move(state), std::move(inbox), gate), options.name);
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

  /// The receive loop; ends when every sender is gone.
  static boost::asio::awaitable<void> run(State state, Receiver<Message> inbox,
                                          std::shared_ptr<detail::TickGate> gate) {
    while (std::optional<Message> message = co_await inbox.recv()) {
      if constexpr (detail::HasRun<State>) {
        if (std::holds_alternative<typename State::Run>(*message)) {
          auto next = run_of(state, inbox, *message);
          if (!next) continue;
          message = std::move(next);
        }
      }
      auto step = dispatch(state, *message, *gate);
      if (step) co_await std::move(*step);
    }
  }

  /// Posts ticks on `clock` by `policy` while a handle lives.
  static boost::asio::awaitable<void> run_ticker(WeakActorRef<Msg...> weak, const Clock& clock, TickerPolicy policy) {
    auto next = clock.steady_now();
    if (!policy.first_at_once) {
      next = following_tick(next, next, policy);
      co_await clock.sleep_until(next);
    }
    for (;;) {
      {
        auto ref = weak.lock();
        if (!ref || !ref->post_tick()) co_return;
      }
      next = following_tick(next, clock.steady_now(), policy);
      co_await clock.sleep_until(next);
    }
  }

 private:
  // The handler's step: nothing when it ran to the end already.
  static std::optional<boost::asio::awaitable<void>> dispatch(State& state, Message& message, detail::TickGate& gate) {
    return std::visit(
        [&](auto& m) -> std::optional<boost::asio::awaitable<void>> {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, Tick>) gate.waiting.store(false);
          using R = decltype(state.handle(m));
          if constexpr (detail::is_awaitable<R>::value) {
            return state.handle(m);
          } else {
            state.handle(m);
            return std::nullopt;
          }
        },
        message);
  }

  // Handles `first` and the run queued behind it; the message that ended the
  // run, if one did.
  static std::optional<Message> run_of(State& state, Receiver<Message>& inbox,
                                       Message& first) requires detail::HasRun<State> {
    using Run = typename State::Run;
    state.handle(std::get<Run>(first));
    std::optional<Message> next;
    for (std::size_t n = 1; n < State::run_limit; ++n) {
      next = inbox.try_recv();
      if (!next) break;
      auto* more = std::get_if<Run>(&*next);
      if (!more) break;
      state.handle(*more);
      next.reset();
    }
    state.end_run();
    return next;
  }
};

}  // namespace zelto
