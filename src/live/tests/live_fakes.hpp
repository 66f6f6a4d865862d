/*
 * Builds a dispatch context in memory, with fakes in place of the consumers. Rig owns the journal,
 * gives the fakes a reference to it and puts them into the state that `ctx` carries. A test sets
 * the fakes' public fields to choose their answers, passes `ctx` to the fan-out, then reads
 * order() and the recorded payloads. The runtime service is the real one, posting into a channel
 * the rig keeps, so its posts are inferred from the queue's length. The journal has no lock, so
 * calls must not overlap between threads.
 */
#pragma once
// Recording fakes of the services the live fan-out feeds. Every fake writes
// one line per call into a shared journal, so that tests can check the order
// across consumers, and keeps the payloads it was given.

#include "relays/label_printer_relay.hpp"
#include "live/live_fanout.hpp"
#include "pipeline_counters/pipeline_counters.hpp"
#include "runtime/runtime_service.hpp"
#include "core/channel.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace live_fakes {

using Json = nlohmann::json;
using namespace zelto::app;

struct Journal {
  std::vector<std::string> lines;
  /// The runtime queue's length: a post shows up as "runtime" before the
  /// next line (or at `sync`).
  std::function<std::size_t()> runtime_size;
  // How many queued posts already have their line. It must go back to 0 when the queue is emptied.
  std::size_t seen = 0;
  // Writes one line for each post not yet seen: with `seen` at 1 and three posts queued it adds
  // two lines and ends at 3. Without `runtime_size` it adds nothing.
  void sync() {
    for (std::size_t n = runtime_size ? runtime_size() : 0; seen < n; ++seen) lines.push_back("runtime");
  }
  // Syncing first puts a post made since the last call ahead of this call's line.
  void add(std::string line) {
    sync();
    lines.push_back(std::move(line));
  }
};

// Fountain frames leave `kind` empty, since theirs is inside the payload.
struct Posted {
  std::string room;
  std::string kind;
  Json payload;
};

// One template serves both inputs that take push_live_event; the name tells them apart in the
// journal, as in "timed:gift" and "goals:gift".
template <class Base>
class FakeLiveEvents final : public Base {
 public:
  FakeLiveEvents(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}
  void push_live_event(std::string_view room, std::string_view kind, Json payload) override {
    journal_.add(name_ + ":" + std::string(kind));
    // Room and kind arrive as views and are copied, so the record does not depend on the caller's
    // buffers.
    posted.push_back({std::string(room), std::string(kind), std::move(payload)});
  }
  std::vector<Posted> posted;

 private:
  Journal& journal_;
  std::string name_;
};

class FakeCheckIn final : public CheckInInput {
 public:
  explicit FakeCheckIn(Journal& journal) : journal_(journal) {}
  void push_user_action(std::string_view room, CheckInUserAction action) override {
    // The kind is read here because the action is moved away below.
    journal_.add("check-in:" + action.kind);
    rooms.emplace_back(room);
    actions.push_back(std::move(action));
  }
  std::vector<std::string> rooms;
  std::vector<CheckInUserAction> actions;

 private:
  Journal& journal_;
};

class FakeTools final : public InteractiveToolsInput {
 public:
  explicit FakeTools(Journal& journal) : journal_(journal) {}
  bool apply_like_board_event(const LiveLikeRecord& like, std::int64_t) override {
    journal_.add("like-board:" + like.msgId);
    return like_board_changes;
  }
  // Numbers the snapshots from 1, so a test can tell which one was emitted. Building one leaves no
  // journal line.
  Json build_like_board_snapshot() override { return Json{{"board", ++snapshots}}; }
  void emit_like_board_state(const Json& snapshot) override {
    journal_.add("like-board-emit");
    board_emits.push_back(snapshot);
  }
  ThrottleSlot& like_board_emit_slot() override { return board_slot; }
  // `on_start` runs before the handle is returned, which lets a test change the slot while the
  // caller is still starting the throttle.
  zelto::TaskHandle start_like_board_emit_throttle(std::uint64_t generation) override {
    journal_.add("like-board-throttle");
    started_generations.push_back(generation);
    if (on_start) on_start(board_slot);
    return next_task;
  }
  void request_like_board_snapshot_sync() override { journal_.add("like-board-sync"); }
  void request_like_board_likers_sync() override { journal_.add("like-board-likers-sync"); }
  // With `vote_changes` off the empty result reports no change; otherwise the state echoes the
  // chat text.
  std::optional<Json> apply_voting_event(const LiveChatRecord& chat, std::int64_t) override {
    journal_.add("vote:" + chat.content);
    if (!vote_changes) return std::nullopt;
    return Json{{"votes", chat.content}};
  }
  void emit_voting_state(const Json& state) override {
    journal_.add("vote-emit");
    vote_emits.push_back(state);
  }
  ThrottleSlot& voting_emit_slot() override { return vote_slot; }
  zelto::TaskHandle start_voting_emit_throttle(std::uint64_t) override {
    journal_.add("vote-throttle");
    return next_task;
  }

  // Both flags start as true, so a test has to switch off a change it does not want.
  bool like_board_changes = true;
  bool vote_changes = true;
  int snapshots = 0;
  std::vector<Json> board_emits, vote_emits;
  std::vector<std::uint64_t> started_generations;
  ThrottleSlot board_slot, vote_slot;
  zelto::TaskHandle next_task;
  std::function<void(ThrottleSlot&)> on_start;

 private:
  Journal& journal_;
};

// The label-printer relay's book run in place: each post books at once and
// records the labels it releases.
class FakeLabelPrinter final : public LabelPrinterPort {
 public:
  FakeLabelPrinter(Journal& journal, std::vector<LabelRecord>& labels) : journal_(journal), labels_(labels) {}
  bool post_gift(LabelGiftInput gift, std::string_view room, std::int64_t now) override {
    return take(book.intake_gift(gift, room, now));
  }
  bool post_follow(LabelFollowInput follower, std::string_view room) override {
    return take(book.intake_follow(follower, room));
  }
  // Skips the book, so the label is recorded whatever gifts are pending there.
  bool post_label(LabelRecord label) override {
    std::vector<LabelRecord> records;
    records.push_back(std::move(label));
    return take(std::move(records));
  }

  LabelPrinterBook book;

 private:
  // Logs the number of labels released, so a post that releases none still shows up, as "label:0".
  // The result is true because booking in place cannot be refused.
  bool take(std::vector<LabelRecord> records) {
    journal_.add("label:" + std::to_string(records.size()));
    for (auto& r : records) labels_.push_back(std::move(r));
    return true;
  }
  Journal& journal_;
  std::vector<LabelRecord>& labels_;
};

class FakeRelays final : public LiveRelays {
 public:
  explicit FakeRelays(Journal& journal) : journal_(journal) {}
  bool fountain_active() const override { return fountain; }
  void queue_fountain_frame(std::string_view room, Json payload) override {
    journal_.add("fountain:" + payload.value("kind", ""));
    fountain_frames.push_back({std::string(room), "", std::move(payload)});
  }
  // A test may set `relay` to null to play a time when no label-printer page is connected.
  std::shared_ptr<LabelPrinterPort> find_label_printer_relay() override { return relay; }

  bool fountain = true;
  std::vector<Posted> fountain_frames;
  std::vector<LabelRecord> labels;

 private:
  Journal& journal_;

 public:
  // Must stay below `labels` and `journal_`: members are initialised in declaration order, and
  // this one takes references to both.
  std::shared_ptr<FakeLabelPrinter> relay = std::make_shared<FakeLabelPrinter>(journal_, labels);
};

class FakeGiftLog final : public CollectorGiftLog {
 public:
  explicit FakeGiftLog(Journal& journal) : journal_(journal) {}
  std::size_t free_places() const override { return free; }
  // The attempt is logged whatever the answer, but the record is kept only on ok. `free` does not
  // shrink by itself.
  zelto::TrySend try_send(CollectorGiftRecord record) override {
    journal_.add("gift-log");
    if (answer == zelto::TrySend::ok) records.push_back(std::move(record));
    return answer;
  }
  // Handed out by reference, so the caller's counting lands in the fields the test reads.
  std::atomic<std::uint64_t>& dropped_sampled() override { return sampled; }
  std::atomic<std::uint64_t>& dropped_total() override { return total; }

  std::size_t free = 1000;
  zelto::TrySend answer = zelto::TrySend::ok;
  std::vector<CollectorGiftRecord> records;
  std::atomic<std::uint64_t> sampled{0}, total{0};

 private:
  Journal& journal_;
};

/// A dispatch context wired to one of each fake; the runtime's queue is kept
/// so that tests can take the posted jobs and run them.
struct Rig {
  // Declared first so that it exists before the fakes that refer to it and is destroyed after the
  // rig's own members.
  Journal journal;
  std::shared_ptr<FakeLiveEvents<TimedFeatureInput>> timed =
      std::make_shared<FakeLiveEvents<TimedFeatureInput>>(journal, "timed");
  std::shared_ptr<FakeLiveEvents<InteractionGoalInput>> goals =
      std::make_shared<FakeLiveEvents<InteractionGoalInput>>(journal, "goals");
  std::shared_ptr<FakeCheckIn> check_in = std::make_shared<FakeCheckIn>(journal);
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>(journal);
  std::shared_ptr<FakeRelays> relays = std::make_shared<FakeRelays>(journal);
  std::shared_ptr<FakeGiftLog> gift_log = std::make_shared<FakeGiftLog>(journal);
  std::pair<zelto::Sender<RuntimeServiceMessage>, zelto::Receiver<RuntimeServiceMessage>> queue =
      zelto::channel<RuntimeServiceMessage>();
  zelto::ManualClock clock{1'700'000'000'000};
  PipelineCounters counters;
  LiveDispatchContext ctx;

  Rig() {
    auto state = std::make_shared<LiveDispatchState>();
    state->timed_features = timed;
    state->interaction_goals = goals;
    state->check_in = check_in;
    state->tools = tools;
    state->relays = relays;
    state->collector_gift_log = gift_log;
    state->clock = &clock;
    ctx.state = state;
    ctx.runtime = std::make_shared<RuntimeService>(queue.first);
    // The blanks are deliberate input: the gift test expects "room-1" on the label.
    ctx.room_key = " room-1 ";
    ctx.counters = &counters;
    // Captures `this`, and the state points at `clock`, so a rig must stay where it was built and
    // not be copied or moved.
    journal.runtime_size = [this] { return queue.second.size(); };
  }

  /// The journal so far, runtime posts included.
  std::vector<std::string> order() {
    // Posts made after the last fake's call have no later line to bring them in, so they are added
    // here.
    journal.sync();
    return journal.lines;
  }

  /// Takes every posted job and runs it on `manager`.
  std::vector<zelto::engine::RuntimeJobOutput> run_jobs(zelto::engine::RuntimeManager& manager, std::int64_t now) {
    // The posts must be written down before the loop empties the queue, or their lines would be
    // lost.
    journal.sync();
    std::vector<zelto::engine::RuntimeJobOutput> out;
    while (auto message = queue.second.try_recv()) out.push_back(message->job.run(manager, now));
    // The queue is empty again. If `seen` stayed at 2 after two jobs, the next two posts would get
    // no line.
    journal.seen = 0;
    return out;
  }
};

}  // namespace live_fakes
