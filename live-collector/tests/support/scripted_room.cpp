#include "support/scripted_room.hpp"

#include "core/wire/gzip.hpp"
#include "frame_fixtures.hpp"

#include <algorithm>
#include <chrono>

namespace zelto::collector::testing {

using fixtures::Bytes;
using fixtures::Writer;

namespace {

constexpr std::uint64_t kUsers = 500;
constexpr std::uint64_t kHeartId = 5487;
constexpr std::uint64_t kHeartDiamonds = 5;
constexpr std::uint64_t kPerfumeId = 5658;
constexpr std::uint64_t kPerfumeDiamonds = 30;
constexpr std::uint64_t kRoseId = 5655;
constexpr std::uint64_t kRoseDiamonds = 1;

const ScriptedRoom::GiftKind kHeart{kHeartId, ScriptedRoom::kComboGift, kHeartDiamonds, true};
const ScriptedRoom::GiftKind kPerfume{kPerfumeId, ScriptedRoom::kSingleGift, kPerfumeDiamonds, false};
const ScriptedRoom::GiftKind kRose{kRoseId, ScriptedRoom::kMinorGift, kRoseDiamonds, false};

// A message's header: its id, the room, and its creation time (Unix ms).
void common(Writer& w, std::uint64_t id, std::uint64_t created_ms) {
  w.message_field(1, [&](Writer& c) {
    c.varint_field(2, id).varint_field(3, ScriptedRoom::kRoomId).varint_field(4, created_ms);
  });
}

void user(Writer& w, std::uint32_t field, std::uint64_t n) {
  const std::string name = "viewer" + std::to_string(n);
  w.message_field(field, [&](Writer& u) { u.varint_field(1, 100000 + n).string_field(3, name).string_field(38, name); });
}

// `send_type` 1 keeps a combo open, 0 closes it; `group` 0 leaves it out.
Bytes gift(std::uint64_t id, std::uint64_t at, std::uint64_t sender, const ScriptedRoom::GiftKind& kind,
           std::uint64_t repeat, bool end, std::uint64_t group) {
  Writer w;
  common(w, id, at);
  w.varint_field(2, kind.id).varint_field(5, repeat);
  user(w, 7, sender);
  w.varint_field(9, end ? 1 : 0);
  if (group != 0) w.varint_field(11, group);
  w.message_field(15, [&](Writer& d) {
    d.varint_field(5, kind.id)
        .varint_field(11, kind.combo ? 1 : 2)
        .varint_field(12, kind.diamonds)
        .string_field(16, kind.name);
  });
  if (!end) w.varint_field(17, 1);
  return w.take();
}

Bytes chat(std::uint64_t id, std::uint64_t at, std::uint64_t sender, const std::string& text) {
  Writer w;
  common(w, id, at);
  user(w, 2, sender);
  w.string_field(3, text);
  return w.take();
}

Bytes like(std::uint64_t id, std::uint64_t at, std::uint64_t sender, std::uint64_t total) {
  Writer w;
  common(w, id, at);
  w.varint_field(2, 1).varint_field(3, total);
  user(w, 5, sender);
  return w.take();
}

Bytes member(std::uint64_t id, std::uint64_t at, std::uint64_t sender) {
  Writer w;
  common(w, id, at);
  user(w, 2, sender);
  w.varint_field(10, 1);
  return w.take();
}

Bytes follow(std::uint64_t id, std::uint64_t at, std::uint64_t sender) {
  Writer w;
  common(w, id, at);
  user(w, 2, sender);
  w.varint_field(4, 1);
  return w.take();
}

}  // namespace

ScriptedRoom::ScriptedRoom(Mix mix, std::uint32_t seed) : mix_(mix), rng_(seed) {}

// Messages carry the time they are made on the wall clock, each at least a
// millisecond younger than the one before, as a room's messages only ever get
// younger: a time that went back would put a busy room's newest gifts deep
// inside the newest-first lists.
std::uint64_t ScriptedRoom::stamp() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  last_ms_ = std::max(last_ms_ + 1, static_cast<std::uint64_t>(now));
  return last_ms_;
}

// Every other comment is a vote when the room has votes; the random pick
// comes only then, so that a room without votes plays as it always did.
std::string ScriptedRoom::comment_text(std::uint64_t n) {
  if (mix_.votes.empty() || comments_++ % 2 == 1) return "comment " + std::to_string(n);
  return mix_.votes[std::uniform_int_distribution<std::size_t>(0, mix_.votes.size() - 1)(rng_)];
}

std::uint64_t ScriptedRoom::pick_user() { return std::uniform_int_distribution<std::uint64_t>(1, kUsers)(rng_); }

void ScriptedRoom::add_streak_step(std::vector<Entry>& out, Streak& s) {
  // Now and then the platform re-sends the repeat it sent last, under a new id.
  if (s.repeat > 0 && std::uniform_int_distribution<int>(0, 9)(rng_) == 0) {
    const std::uint64_t id = take_id();
    out.push_back({"WebcastGiftMessage", gift(id, stamp(), s.user, kHeart, static_cast<std::uint64_t>(s.repeat), false, s.group), id});
    return;
  }
  s.repeat += std::uniform_int_distribution<std::int64_t>(1, 3)(rng_);
  const std::uint64_t id = take_id();
  out.push_back({"WebcastGiftMessage", gift(id, stamp(), s.user, kHeart, static_cast<std::uint64_t>(s.repeat), false, s.group), id});
  auto& high = worth_.combos[std::to_string(s.group)];
  worth_.diamonds += static_cast<std::int64_t>(kHeartDiamonds) * (s.repeat - high);
  worth_.gifts += s.repeat - high;
  high = s.repeat;
}

const std::vector<ScriptedRoom::GiftKind>& ScriptedRoom::gift_kinds() {
  static const std::vector<GiftKind> kinds{kHeart, kPerfume, kRose};
  return kinds;
}

void ScriptedRoom::add_single(std::vector<Entry>& out, const GiftKind& kind) {
  const std::uint64_t id = take_id();
  out.push_back({"WebcastGiftMessage", gift(id, stamp(), pick_user(), kind, 1, true, 0), id});
  worth_.diamonds += static_cast<std::int64_t>(kind.diamonds);
  worth_.gifts += 1;
  worth_.singles += 1;
}

void ScriptedRoom::add_gifts(std::vector<Entry>& out) {
  while (streaks_.size() < mix_.streaks)
    streaks_.push_back({next_group_++, pick_user(), 0, std::uniform_int_distribution<std::int64_t>(2, 40)(rng_)});
  // Every open streak moves on in every frame, so that none sits idle long
  // enough for the receiver to close it while the room still sends it.
  for (std::size_t at = 0; at < streaks_.size();) {
    Streak& s = streaks_[at];
    if (s.repeat < s.length) {
      add_streak_step(out, s);
      ++at;
      continue;
    }
    // The streak is done: mostly with its end message, sometimes without one.
    if (std::uniform_int_distribution<int>(0, 9)(rng_) != 0) {
      const std::uint64_t id = take_id();
      out.push_back(
          {"WebcastGiftMessage", gift(id, stamp(), s.user, kHeart, static_cast<std::uint64_t>(s.repeat), true, s.group), id});
    }
    streaks_.erase(streaks_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (std::size_t i = 0; i < mix_.singles; ++i) add_single(out, kPerfume);
  for (std::size_t i = 0; i < mix_.minor_singles; ++i) add_single(out, kRose);
}

std::vector<std::uint8_t> ScriptedRoom::pack(const std::vector<Entry>& entries) {
  Writer batch;
  for (const auto& e : entries) fixtures::add_message(batch, e.method, e.body, e.id);
  ++frames_;
  return fixtures::envelope(frames_, "pb", "msg", wire::gzip_compress(batch.take()));
}

std::vector<std::uint8_t> ScriptedRoom::next_frame() {
  std::vector<Entry> out;
  add_gifts(out);
  for (std::size_t i = 0; i < mix_.likes; ++i) {
    const std::uint64_t id = take_id();
    out.push_back({"WebcastLikeMessage", like(id, stamp(), pick_user(), id - kFirstId), id});
  }
  for (std::size_t i = 0; i < mix_.comments; ++i) {
    const std::uint64_t id = take_id();
    const std::uint64_t sender = pick_user();
    const std::string text = comment_text(id - kFirstId);
    out.push_back({"WebcastChatMessage", chat(id, stamp(), sender, text), id});
  }
  for (std::size_t i = 0; i < mix_.follows; ++i) {
    const std::uint64_t id = take_id();
    out.push_back({"WebcastSocialMessage", follow(id, stamp(), pick_user()), id});
  }
  for (std::size_t i = 0; i < mix_.joins; ++i) {
    const std::uint64_t id = take_id();
    out.push_back({"WebcastMemberMessage", member(id, stamp(), pick_user()), id});
  }
  return pack(out);
}

std::vector<std::uint8_t> ScriptedRoom::closing_frame() {
  std::vector<Entry> out;
  for (const Streak& s : streaks_) {
    if (s.repeat == 0) continue;
    const std::uint64_t id = take_id();
    out.push_back({"WebcastGiftMessage", gift(id, stamp(), s.user, kHeart, static_cast<std::uint64_t>(s.repeat), true, s.group), id});
  }
  streaks_.clear();
  return pack(out);
}

}  // namespace zelto::collector::testing
