#pragma once
// A TikTok live room played from a script: each call makes the next push
// frame, one gzip batch of the gifts, likes, comments, joins and follows due
// in one frame interval, every message with its own id. Gifts are singles
// and combo streaks: a streak repeats a gift with a growing repeat count,
// sometimes re-sends a repeat under a new id, and mostly ends with its end
// message; a streak whose end never comes closes on the receiver's idle
// timeout. Each message carries the wall-clock time it was made. The room
// keeps what its gifts are worth when each is booked once.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zelto::collector::testing {

class ScriptedRoom {
 public:
  /// Messages of each kind per frame: `streaks` combos run at once and each
  /// sends one message per frame; the joins come last in a frame.
  struct Mix {
    std::size_t singles = 2;
    std::size_t streaks = 3;
    std::size_t likes = 3;
    std::size_t comments = 2;
    std::size_t follows = 1;
    std::size_t joins = 1;
    /// Single gifts of a third, cheap kind (`kMinorGift`) per frame, after
    /// the others; none unless asked for.
    std::size_t minor_singles = 0;
    /// What voting viewers comment (an option's number or its text, as a
    /// viewer types it): with any, every other comment is one of them,
    /// picked at random; the others, and all without any, read
    /// "comment N".
    std::vector<std::string> votes{};
  };
  /// The room id the messages name.
  static constexpr std::uint64_t kRoomId = 7001;
  /// The gift names: combos and singles.
  static constexpr const char* kComboGift = "Finger Heart";
  static constexpr const char* kSingleGift = "Perfume";
  static constexpr const char* kMinorGift = "Rose";
  /// Each kind of gift the room sends: its id, name, diamonds a piece and
  /// whether it comes in combo streaks.
  struct GiftKind {
    std::uint64_t id;
    const char* name;
    std::uint64_t diamonds;
    bool combo;
  };
  static const std::vector<GiftKind>& gift_kinds();

  ScriptedRoom(Mix mix, std::uint32_t seed);

  /// The next frame.
  std::vector<std::uint8_t> next_frame();
  /// A frame with the end message of every open streak (which then closes).
  std::vector<std::uint8_t> closing_frame();
  /// Stops every open streak without its end message.
  void abandon_streaks() { streaks_.clear(); }

  /// What the gifts of the frames made so far add up to, each single booked
  /// once and each combo at its highest repeat.
  struct Worth {
    std::int64_t diamonds = 0;
    std::int64_t gifts = 0;
    /// Combo group id (decimal) → highest repeat sent.
    std::map<std::string, std::int64_t> combos;
    std::int64_t singles = 0;
  };
  const Worth& worth() const { return worth_; }
  /// Messages and frames made so far.
  std::uint64_t messages() const { return next_id_ - kFirstId; }
  std::uint64_t frames() const { return frames_; }
  /// The id of the last message made (a join, when the frame had one).
  std::uint64_t last_id() const { return next_id_ - 1; }

 private:
  static constexpr std::uint64_t kFirstId = 7449000000000000000ULL;
  struct Streak {
    std::uint64_t group = 0;
    std::uint64_t user = 0;
    std::int64_t repeat = 0;
    std::int64_t length = 0;
  };
  struct Entry {
    const char* method;
    std::vector<std::uint8_t> body;
    std::uint64_t id;
  };
  std::uint64_t take_id() { return next_id_++; }
  std::uint64_t stamp();
  std::uint64_t pick_user();
  std::string comment_text(std::uint64_t n);
  void add_single(std::vector<Entry>& out, const GiftKind& kind);
  void add_gifts(std::vector<Entry>& out);
  void add_streak_step(std::vector<Entry>& out, Streak& s);
  std::vector<std::uint8_t> pack(const std::vector<Entry>& entries);

  Mix mix_;
  std::mt19937 rng_;
  std::uint64_t next_id_ = kFirstId;
  std::uint64_t next_group_ = 9000;
  std::uint64_t last_ms_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t comments_ = 0;
  std::vector<Streak> streaks_;
  Worth worth_;
};

}  // namespace zelto::collector::testing
