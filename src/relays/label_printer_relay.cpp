/*
 * Turns live gift messages and new followers into label records and hands them to the widget
 * server's label-printer queue. A plain gift becomes a record at once. A combo gift is merged into
 * a pending entry until its streak ends, goes quiet or is evicted, and release() then swaps that
 * entry for a remembered high-water mark, so later repeats count only the excess. Posts and timer
 * ticks meet in one actor inbox, which is what lets the book go without a lock.
 * run_label_printer_relay takes that inbox and the state out of the relay once; until then posts
 * wait.
 */
#include "relays/label_printer_relay.hpp"

#include "app_context/app.hpp"
#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"
#include "widget_server/lib.hpp"

#include "core/actor.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace zelto::app {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// Sits between the parts of a key, so that "a" with "bc" and "ab" with "c" stay different keys.
constexpr char kUnitSeparator = '\x1f';

// A number or numeric text, floored and saturated; `fallback` otherwise.
std::int64_t label_number(const Json& value, std::int64_t fallback) {
  auto n = loose::number_of(value);
  // NaN and the infinities take the fallback too, so only finite values are floored: "2.9" gives
  // 2, "x" gives the fallback.
  if (!n || !std::isfinite(*n)) return fallback;
  return loose::floor_i64(*n);
}

// Returns a trimmed copy of the first text with more than whitespace in it: {" ", " fan "} gives
// "fan". The fallback is returned as it stands.
std::string first_non_blank(std::initializer_list<std::string_view> texts, std::string_view fallback) {
  for (std::string_view t : texts)
    if (auto v = text::trim(t); !v.empty()) return std::string(v);
  return std::string(fallback);
}

Json gift_record(std::string_view userId, std::string_view userName, std::string_view avatarUrl,
                 std::string_view giftId, std::string_view giftName, std::string_view giftIcon, std::int64_t diamond,
                 std::int64_t count) {
  Json record = Json::object();
  record["kind"] = "gift";
  record["userId"] = userId;
  record["userName"] = userName;
  record["avatarUrl"] = avatarUrl;
  record["giftId"] = giftId;
  record["giftName"] = giftName;
  record["giftIcon"] = giftIcon;
  record["diamond"] = diamond;
  // A count of 0 or less prints as 1. Clamping before the cast also keeps a negative count from
  // wrapping to a huge unsigned one.
  record["count"] = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 1));
  return record;
}

// A blank room becomes nullopt, so the label carries no room instead of an empty name.
std::optional<std::string> room_of(std::string_view room) {
  auto t = text::trim(room);
  return t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
}

}  // namespace

bool BoundedSeenSet::insert(std::string key) {
  // A repeat leaves order_ alone, so a key's age runs from its first insert, not from its last
  // sighting.
  if (keys_.count(key)) return false;
  keys_.insert(key);
  order_.push_back(std::move(key));
  // keys_ and order_ must hold the same keys, so both drop the front together. With capacity 2 and
  // a, b held, inserting c forgets a.
  while (order_.size() > capacity_) {
    keys_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

// Moves one streak from pending_ to sent_ and builds its label; nullopt when the key is not
// pending.
std::optional<LabelRecord> LabelPrinterBook::release(std::string_view key, std::int64_t now) {
  auto it = pending_.find_entry(key);
  if (it == pending_.end()) return std::nullopt;
  // Entry and key are taken out first, because the erase ends the life of what the iterator points
  // to.
  Entry entry = std::move(it->value);
  std::string k = it->key;
  pending_.erase(it);
  // Stores the highest repeat seen, not the printed count. A streak released at 3 and again at 5
  // prints 3, then 2, and remembers 5.
  sent_[k] = Sent{entry.highWater, now + bounds_.sent_memory_ms};
  return LabelRecord{entry.room, gift_record(entry.userId, entry.userName, entry.avatarUrl, entry.giftId,
                                             entry.giftName, entry.giftIcon, entry.diamond, entry.count)};
}

std::vector<LabelRecord> LabelPrinterBook::intake_gift(const LabelGiftInput& gift, std::string_view room,
                                                       std::int64_t now) {
  std::vector<LabelRecord> out;

  // A message without an id, or with id "0", skips the duplicate check. A msgId of "0" still wins
  // over id, so id is not consulted then.
  const std::string messageKey = first_non_blank({gift.msgId, gift.id}, "");
  if (!messageKey.empty() && messageKey != "0" &&
      !seen_gift_messages_.insert(std::string("gift") + kUnitSeparator + messageKey))
    return out;

  const std::string userId = first_non_blank({gift.userId, gift.uniqueId}, "");
  const std::int64_t diamond = std::max<std::int64_t>(label_number(gift.unitPrice, 0), 0);
  const std::optional<std::string> labelRoom = room_of(room);

  if (!loose::lenient_flag(gift.isCombo)) {
    // A repeat count from 1 up wins over the quantity: repeat 0 with quantity 5 gives 5. If both
    // are 0, gift_record raises the count to 1.
    const std::int64_t repeat = label_number(gift.repeatCount, 0);
    const std::int64_t count = repeat >= 1 ? repeat : label_number(gift.quantity, 0);
    out.push_back({labelRoom, gift_record(userId, gift.userName, gift.avatarUrl, gift.giftId, gift.giftName,
                                          gift.giftIcon, diamond, count)});
    return out;
  }

  // The fallback -1 tells an unreadable count from a real 0: 0 is taken as the first repeat, while
  // unreadable or negative falls back to the quantity, at least 1.
  std::int64_t repeat = label_number(gift.repeatCount, -1);
  if (repeat == 0)
    repeat = 1;
  else if (repeat < 0)
    repeat = std::max<std::int64_t>(label_number(gift.quantity, 0), 1);

  const std::int64_t sendType = gift.sendType.is_null() ? -1 : label_number(gift.sendType, -1);
  // Besides a set repeatEnd, a missing sendType or one outside 1, 2 and 4 ends the streak.
  // Unreadable text becomes -1 and so ends it as well.
  const bool ended = (!gift.repeatEnd.is_null() && loose::lenient_flag(gift.repeatEnd)) || gift.sendType.is_null() ||
                     (sendType != 1 && sendType != 2 && sendType != 4);

  // The room is trimmed, so " room " and "room" share a streak. Without a groupId the message's
  // own id closes the key, which gives messages with different ids separate streaks.
  std::string key(text::trim(room));
  key += kUnitSeparator;
  key += first_non_blank({gift.userId, gift.uniqueId}, "unknown-user");
  key += kUnitSeparator;
  key += first_non_blank({gift.giftId, gift.giftName}, "unknown-gift");
  key += kUnitSeparator;
  key += first_non_blank({gift.groupId, gift.msgId, gift.id}, "");

  if (Entry* entry = pending_.find(key)) {
    // Repeats are running totals, so only the rise above the mark is added: 1, 2, 3 adds 1 each
    // time and gives 3. A 2 arriving after 3 adds nothing.
    entry->count = loose::sat_add(entry->count, std::max<std::int64_t>(loose::sat_sub(repeat, entry->highWater), 0));
    entry->highWater = std::max(entry->highWater, repeat);
    // Even a repeat that adds nothing pushes the quiet deadline back.
    entry->dueAt = now + bounds_.streak_quiet_ms;
    auto replace = [](std::string& field, const std::string& text) {
      if (!text.empty()) field = text;
    };
    replace(entry->userId, userId);
    replace(entry->userName, gift.userName);
    replace(entry->avatarUrl, gift.avatarUrl);
    replace(entry->giftId, gift.giftId);
    replace(entry->giftName, gift.giftName);
    replace(entry->giftIcon, gift.giftIcon);
    // A price of 0 means none was readable or given, so the earlier one stays.
    if (diamond > 0) entry->diamond = diamond;
  } else {
    std::int64_t previous = 0;
    // The expiry is tested here as well, since a mark can outlive its time until the next tick
    // sweeps it.
    if (auto sent = sent_.find(key); sent != sent_.end() && sent->second.expiresAt > now)
      previous = sent->second.highWater;
    const std::int64_t fresh = loose::sat_sub(repeat, previous);
    if (fresh <= 0) return out;  // a late repeat of a released streak
    // This comes after the check for late repeats, so a message that starts no streak evicts
    // nothing. The key is copied because release() erases the entry it belongs to.
    if (pending_.size() >= bounds_.pending_streaks) {
      const std::string oldest = pending_.begin()->key;
      if (auto released = release(oldest, now)) out.push_back(std::move(*released));
    }
    Entry created;
    created.userId = userId;
    created.userName = gift.userName;
    created.avatarUrl = gift.avatarUrl;
    created.giftId = gift.giftId;
    created.giftName = gift.giftName;
    created.giftIcon = gift.giftIcon;
    created.diamond = diamond;
    created.room = labelRoom;
    created.sequence = ++next_sequence_;
    // count is what will be printed, highWater the total seen: a 5 after a release at 3 starts
    // with 2 and 5.
    created.count = fresh;
    created.highWater = std::max(repeat, previous);
    created.dueAt = now + bounds_.streak_quiet_ms;
    pending_.insert_or_assign(key, std::move(created));
  }
  // A streak that starts and ends in one message still passes through pending_, so its mark is
  // remembered. An evicted streak's label goes out ahead of this one.
  if (ended)
    if (auto released = release(key, now)) out.push_back(std::move(*released));
  return out;
}

std::vector<LabelRecord> LabelPrinterBook::intake_follow(const LabelFollowInput& follower, std::string_view room) {
  const std::string key = first_non_blank({follower.userId, follower.uniqueId}, "");
  // The key includes the room, so a user prints once in each. A follower without any id cannot be
  // recognised and prints each time.
  if (!key.empty() && !seen_follows_.insert(std::string(text::trim(room)) + kUnitSeparator + key)) return {};
  Json record = Json::object();
  record["kind"] = "follow";
  record["userId"] = key;
  record["userName"] = follower.userName;
  record["avatarUrl"] = follower.avatarUrl;
  return {LabelRecord{room_of(room), std::move(record)}};
}

std::vector<LabelRecord> LabelPrinterBook::tick(std::int64_t now) {
  std::erase_if(sent_, [now](const auto& e) { return e.second.expiresAt <= now; });
  std::vector<std::string> due;  // in creation order, which is sequence order
  for (const auto& e : pending_)
    if (e.value.dueAt <= now) due.push_back(e.key);
  std::vector<LabelRecord> out;
  // release() erases from pending_, so it works from the copied keys and not inside the loop
  // above.
  for (const std::string& key : due)
    if (auto released = release(key, now)) out.push_back(std::move(*released));
  return out;
}

namespace {

// Hands records to the widget server's label-printer queue, in order.
void push_label_printer_records(const widget::LocalWidgetState& widgets, std::vector<LabelRecord> records) {
  if (records.empty()) return;
  auto handle = widgets.handle();
  if (!handle) return;  // no widget server: the labels are lost
  for (LabelRecord& r : records)
    widget::push_label_printer_record(handle->label_printer, std::move(r.record), std::move(r.room));
}

// What the live room posts: a gift message, a new follower, or a label it
// made itself (a chat line); and the question for the pending streaks.
struct LabelGift {
  LabelGiftInput gift;
  std::string room;
  // Supplied by the poster, while ticks read the actor's clock. Both must use the same time base,
  // or the deadlines mean nothing.
  std::int64_t now = 0;
};
struct LabelFollow {
  LabelFollowInput follower;
  std::string room;
};
struct LabelReady {
  LabelRecord label;
};
struct LabelPendingAsk {
  OneShotSender<std::size_t> reply;
};

// The actor's state: the book and where its labels go. Every label, booked
// from a post or released by a tick, is pushed by the handler that released
// it, so the labels leave in the order the inbox brought their causes.
struct LabelPrinterActorState {
  LabelPrinterBook book;
  std::shared_ptr<widget::LocalWidgetState> widgets;
  // Null until run_label_printer_relay sets it, which must happen before the first Tick.
  const Clock* clock = nullptr;

  void push(std::vector<LabelRecord> records) {
    if (widgets) push_label_printer_records(*widgets, std::move(records));
  }
  void handle(LabelGift& m) { push(book.intake_gift(m.gift, m.room, m.now)); }
  void handle(LabelFollow& m) { push(book.intake_follow(m.follower, m.room)); }
  // Finished labels bypass the book, so they are neither merged nor checked for duplicates.
  void handle(LabelReady& m) {
    std::vector<LabelRecord> records;
    records.push_back(std::move(m.label));
    push(std::move(records));
  }
  void handle(LabelPendingAsk& m) { m.reply.send(book.pending_count()); }
  void handle(Tick&) { push(book.tick(clock->now_ms())); }
};

using LabelPrinterActor = Actor<LabelPrinterActorState, LabelGift, LabelFollow, LabelReady, LabelPendingAsk, Tick>;

}  // namespace

// The actor's inbox until the relay's run takes it, and the weak handle the
// posts go through: the strong one lives in the run's frame, so aborting the
// run ends the actor.
struct LabelPrinterRelay::Inbox {
  LabelPrinterActor::Opened opened = LabelPrinterActor::open();
  // Initialized from opened, so it has to be declared after it.
  LabelPrinterActor::Ref::Weak weak = opened.ref.weak();
  LabelPrinterActorState state;
  // Set by the first run and never cleared, as the inbox can be moved out only once.
  std::atomic<bool> taken{false};
};

LabelPrinterRelay::LabelPrinterRelay(std::shared_ptr<widget::LocalWidgetState> widgets, LabelPrinterBounds bounds)
    : inbox_(std::make_unique<Inbox>()) {
  // The Inbox starts with a book of default bounds; it is replaced here, before anything can be
  // posted.
  inbox_->state.book = LabelPrinterBook(bounds);
  inbox_->state.widgets = std::move(widgets);
}

// Defined here because unique_ptr needs the complete Inbox type to delete it.
LabelPrinterRelay::~LabelPrinterRelay() = default;

bool LabelPrinterRelay::post_gift(LabelGiftInput gift, std::string_view room, std::int64_t now) {
  // The room is copied because the message is handled later, when the caller's view may be gone.
  return inbox_->weak.post(LabelGift{std::move(gift), std::string(room), now});
}

bool LabelPrinterRelay::post_follow(LabelFollowInput follower, std::string_view room) {
  return inbox_->weak.post(LabelFollow{std::move(follower), std::string(room)});
}

bool LabelPrinterRelay::post_label(LabelRecord label) { return inbox_->weak.post(LabelReady{std::move(label)}); }

asio::awaitable<std::optional<std::size_t>> LabelPrinterRelay::pending_count() {
  if (!inbox_->taken.load()) co_return std::nullopt;  // nothing would answer yet
  auto ref = inbox_->weak.lock();
  if (!ref) co_return std::nullopt;
  auto answer = co_await ref->ask<std::size_t>([](auto reply) { return LabelPendingAsk{std::move(reply)}; },
                                               "label printer relay stopped");
  if (!answer.ok()) co_return std::nullopt;
  co_return *answer;
}

asio::awaitable<void> run_label_printer_relay(std::shared_ptr<LabelPrinterRelay> relay, const Clock& clock) {
  LabelPrinterRelay::Inbox& inbox = *relay->inbox_;
  // A second run returns here without touching the moved-out inbox.
  if (inbox.taken.exchange(true)) co_return;
  // The strong handle lives in this frame: aborting the task ends the actor
  // (once the messages already queued are handled).
  LabelPrinterActor::Ref ref = std::move(inbox.opened.ref);
  LabelPrinterActorState state = std::move(inbox.state);
  // The clock is held by address, so it must outlive the actor and the ticker.
  state.clock = &clock;
  auto executor = co_await asio::this_coro::executor;
  spawn(executor,
        LabelPrinterActor::run(std::move(state), std::move(inbox.opened.inbox), std::move(inbox.opened.gate), &clock),
        "label printer relay");
  const TickerPolicy policy{.period = kLabelTickInterval, .coalesce = true, .late = LateTicks::skip,
                            .first_at_once = true};
  // The ticker gets a weak handle, which leaves this frame's strong one in charge of the actor's
  // lifetime.
  auto ticks = LabelPrinterActor::run_ticker(ref.weak(), clock, policy);
  co_await std::move(ticks);
}

std::shared_ptr<LabelPrinterRelay> label_printer_relay_access(const widget::LocalWidgetState* widgets,
                                                              std::shared_ptr<LabelPrinterRelay> relay) {
  if (!widgets || !relay) return nullptr;
  auto handle = widgets->handle();
  // The answer holds only for the moment of the call, since pages can connect or leave afterwards.
  if (!handle || !handle->server->has_label_printer_clients()) return nullptr;
  return relay;
}

}  // namespace zelto::app
