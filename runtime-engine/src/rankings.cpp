/*
 * Puts names, gift senders and anchors in order. Display names are compared character by character
 * through keys built from pinyin readings or lower-cased letters, and DisplayNameKey stores those
 * keys as bytes so that sorting needs few full comparisons. Senders are ranked either in one go by
 * rank_user_contributions or step by step by ContributionRanking, which gathers changed users in
 * note, moves them in update and falls back to a full rebuild when its state does not fit the
 * list. The last functions build the anchor leaderboard and the round's roster from a snapshot,
 * using displayOrder.
 */
#include "runtime_engine/rankings.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/json/loose_numbers.hpp"

namespace zelto::engine {
namespace {

// ---------------------------------------------------------------------------
// Pinyin readings

struct Reading {
  std::string syllable;  // plain, lower-case, no tone
  int tone = 6;          // trailing digit of the numbered form, 6 without one
};

// ICU's transliterators are costly to build and not safe for concurrent use,
// so one pair serves the whole process behind a lock, and every character's
// answer is kept: names repeat the same few thousand characters.
class PinyinTable {
 public:
  // Built once, by whichever thread comes first (a worker that prepares it
  // ahead, or the first name); the language's once-only initialisation makes
  // every other caller wait until it is done.
  static PinyinTable& instance() {
    static PinyinTable table;
    return table;
  }

  // The lock is held through compute as well, since the transliterators are shared too. A
  // character without a reading is cached as such, so it is not tried again.
  std::optional<Reading> reading(UChar32 c) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = cache_.find(c);
    if (it != cache_.end()) return it->second;
    auto computed = compute(c);
    cache_.emplace(c, computed);
    return computed;
  }

 private:
  PinyinTable() {
    UErrorCode status = U_ZERO_ERROR;
    han_.reset(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
    // Without either transliterator every lookup yields no reading, and key_of treats the
    // characters as letters or others instead of failing.
    if (U_FAILURE(status)) han_.reset();
    // ICU calls do nothing when handed a status that already holds an error, so a failure above
    // would otherwise take the second one down with it.
    status = U_ZERO_ERROR;
    numeric_.reset(icu::Transliterator::createInstance("Latin-NumericPinyin", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) numeric_.reset();
  }

  std::optional<Reading> compute(UChar32 c) const {
    if (!han_ || !numeric_) return std::nullopt;
    const icu::UnicodeString original(c);
    icu::UnicodeString latin(original);
    // Two steps: 中 becomes "zhōng", then "zhong1", which is stored as syllable "zhong" with tone
    // 1.
    han_->transliterate(latin);
    // A character without a reading comes back unchanged.
    if (latin == original || latin.isEmpty()) return std::nullopt;
    icu::UnicodeString numbered(latin);
    numeric_->transliterate(numbered);
    std::string text;
    numbered.toLower().toUTF8String(text);
    Reading reading;
    // The tone is read from the end before the loop below strips digits and spaces from the
    // syllable.
    if (!text.empty() && text.back() >= '0' && text.back() <= '9') reading.tone = text.back() - '0';
    for (char ch : text) {
      if ((ch >= '0' && ch <= '9') || ch == ' ') continue;
      reading.syllable.push_back(ch);
    }
    if (reading.syllable.empty()) return std::nullopt;
    return reading;
  }

  // Guards cache_ and every use of the two transliterators.
  std::mutex mutex_;
  std::unordered_map<UChar32, std::optional<Reading>> cache_;
  std::unique_ptr<icu::Transliterator> han_;
  std::unique_ptr<icu::Transliterator> numeric_;
};

// ---------------------------------------------------------------------------
// Character keys

enum class Group { other = 0, digit = 1, reading = 2, letter = 3 };

// Compared by group, then text, then sub. The group values set the order: other characters,
// digits, pinyin readings, letters. The sub field holds the tone of a reading and stays 0
// otherwise.
struct CharKey {
  Group group = Group::other;
  std::string text;
  int sub = 0;
};

// Appends nothing for a value that UTF-8 cannot encode.
void append_utf8(std::string& out, UChar32 c) {
  char buffer[U8_MAX_LENGTH];
  int length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// ASCII digits and letters are settled first, without taking the pinyin table's lock.
CharKey key_of(UChar32 c) {
  CharKey key;
  if (c >= '0' && c <= '9') {
    key.group = Group::digit;
    key.text.push_back(static_cast<char>(c));
    return key;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
    key.group = Group::letter;
    key.text.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return key;
  }
  // Readings must be tried before the letter test: Chinese characters are alphabetic in Unicode
  // too and would otherwise end up among the letters.
  if (c >= 0x80) {
    if (auto reading = PinyinTable::instance().reading(c)) {
      key.group = Group::reading;
      key.text = std::move(reading->syllable);
      key.sub = reading->tone;
      return key;
    }
    if (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
      key.group = Group::letter;
      if (c >= 0xC0) {
        // Full lower-casing: one character may become several.
        icu::UnicodeString lowered(c);
        lowered.toLower();
        lowered.toUTF8String(key.text);
      } else {
        append_utf8(key.text, c);
      }
      return key;
    }
  }
  // Punctuation, symbols and whatever else is left sort by their own UTF-8 bytes, ahead of all
  // digits and letters.
  append_utf8(key.text, c);
  return key;
}

// <0, 0, >0 as a before, equal to, after b.
int compare_keys(UChar32 a, UChar32 b) {
  const CharKey ka = key_of(a);
  const CharKey kb = key_of(b);
  if (ka.group != kb.group) return ka.group < kb.group ? -1 : 1;
  if (int text = ka.text.compare(kb.text); text != 0) return text < 0 ? -1 : 1;
  if (ka.sub != kb.sub) return ka.sub < kb.sub ? -1 : 1;
  // Characters that sound the same are told apart by code point. Letters get no such step, so 'A'
  // and 'a' return 0 and their case is left to the caller.
  if (ka.group == Group::reading && a != b) return a < b ? -1 : 1;
  return 0;
}

bool counts_as_upper(UChar32 c) { return (c >= 'A' && c <= 'Z') || (c > 0xBF && u_isUUppercase(c)); }

// Steps through UTF-8 text one code point at a time. Call next only while done is false.
class Utf8Walker {
 public:
  explicit Utf8Walker(std::string_view text) : text_(text) {}
  bool done() const { return offset_ >= static_cast<std::int32_t>(text_.size()); }
  UChar32 next() {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text_.data()), offset_, static_cast<std::int32_t>(text_.size()), c);
    // U8_NEXT gives a negative value for an ill-formed sequence but still moves on, so broken
    // names read as replacement characters and the loop ends.
    return c < 0 ? 0xFFFD : c;
  }

 private:
  std::string_view text_;
  std::int32_t offset_ = 0;
};

std::strong_ordering order_of(int value) {
  if (value < 0) return std::strong_ordering::less;
  if (value > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// Appends `text` so that a shorter text sorts first and bytes compare as
// they do in std::string: 0 ends the text, 0 and 1 inside it are escaped.
void append_terminated(std::string& out, const std::string& text) {
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Byte 0 becomes 1,1 and byte 1 becomes 1,2. The terminator is then the only 0 and lies below
    // everything else, and the escaped bytes keep their order.
    if (byte <= 1) {
      out.push_back('\x01');
      out.push_back(static_cast<char>(byte + 1));
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('\0');
}

// With duplicate ids the first anchor wins; null means that no anchor has this id.
const RuntimeAnchorSnapshot* first_anchor(const RuntimeSnapshot& snapshot, std::string_view id) {
  for (const auto& anchor : snapshot.anchors) {
    if (anchor.id == id) return &anchor;
  }
  return nullptr;
}

}  // namespace

// Forces the table to be built now, so that the first name compared does not have to wait for ICU.
void prepare_display_name_order() { (void)PinyinTable::instance(); }

// Two passes. The first ignores letter case and puts a name before any longer one it begins, so
// "ab" comes before "ABC". Only when that finds no difference does the second look at case, which
// puts "anna" before "Anna".
std::strong_ordering compare_display_names(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  Utf8Walker wa(a);
  Utf8Walker wb(b);
  while (true) {
    // Reaching the end of both names together means equal keys throughout, and the case pass must
    // decide.
    if (wa.done()) {
      if (!wb.done()) return std::strong_ordering::less;
      break;
    }
    if (wb.done()) return std::strong_ordering::greater;
    const UChar32 x = wa.next();
    const UChar32 y = wb.next();
    if (x == y) continue;
    if (int keys = compare_keys(x, y); keys != 0) return order_of(keys);
  }
  // Equal under the keys and equally long: the first differing character
  // decides, lower case before upper case.
  Utf8Walker ta(a);
  // Fresh walkers are needed because the first pass has used up both names.
  Utf8Walker tb(b);
  while (!ta.done() && !tb.done()) {
    const UChar32 x = ta.next();
    const UChar32 y = tb.next();
    if (x == y) continue;
    const bool ux = counts_as_upper(x);
    const bool uy = counts_as_upper(y);
    if (ux != uy) return ux ? std::strong_ordering::greater : std::strong_ordering::less;
    return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Only reachable for differing invalid byte sequences that decode alike.
  return order_of(a.compare(b));
}

DisplayNameKey::DisplayNameKey(std::string_view name) : name_(name) {
  // The per-character keys of compare_keys, laid out so that comparing the
  // bytes gives their order: group, text, tone, then (readings only) the
  // code point.
  key_.reserve(name.size() * 3);
  Utf8Walker walker(name);
  while (!walker.done()) {
    const UChar32 c = walker.next();
    const CharKey key = key_of(c);
    // The name "a1" gives 4,'a',0,0 for the letter and 2,'1',0,0 for the digit. The key of a name
    // that begins another is a prefix of the longer key, so it sorts first, as in
    // compare_display_names.
    key_.push_back(static_cast<char>(static_cast<int>(key.group) + 1));
    append_terminated(key_, key.text);
    key_.push_back(static_cast<char>(key.sub));
    // Three bytes with the highest first hold any code point and compare like the number itself.
    // Letters get none, so names differing only in case have equal keys.
    if (key.group == Group::reading) {
      key_.push_back(static_cast<char>((c >> 16) & 0xFF));
      key_.push_back(static_cast<char>((c >> 8) & 0xFF));
      key_.push_back(static_cast<char>(c & 0xFF));
    }
  }
}

// Must agree with compare_display_names for every pair, as both define the same order. The byte
// keys settle all but names that are equal under them.
std::strong_ordering DisplayNameKey::compare(const DisplayNameKey& other) const {
  if (name_ == other.name_) return std::strong_ordering::equal;
  if (const int keys = key_.compare(other.key_); keys != 0) return order_of(keys);
  // Equal keys: the rare tie-break on the characters themselves.
  return compare_display_names(name_, other.name_);
}

namespace {

// Borrows the name key through a pointer, so its owner must outlive the RankKey and stay where it
// is.
struct RankKey {
  std::int64_t score;
  std::int64_t giftCount;
  const DisplayNameKey* name;
  std::uint64_t seq;
};

// Higher score first, then more gifts, then the name, then the lower seq. At 100 points each, a
// sender with 5 gifts comes before one with 3. Distinct seq values mean no two senders tie, which
// the binary searches further down depend on.
bool rank_before(const RankKey& a, const RankKey& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.giftCount != b.giftCount) return a.giftCount > b.giftCount;
  if (const auto names = a.name->compare(*b.name); names != 0) return names < 0;
  return a.seq < b.seq;
}

}  // namespace

std::vector<RuntimeUserContribution> rank_user_contributions(const InsertionOrderedMap<UserTotal>& totals) {
  std::vector<RuntimeUserContribution> entries;
  entries.reserve(totals.size());
  for (const auto& entry : totals) {
    const UserTotal& total = entry.value;
    // The rank of 0 is only a placeholder; the overload below assigns the real one.
    entries.push_back(RuntimeUserContribution{0, total.userId, total.senderTiktokId, total.userName, total.userAvatar,
                                              total.score, total.giftCount});
  }
  return rank_user_contributions(std::move(entries));
}

std::vector<RuntimeUserContribution> rank_user_contributions(std::vector<RuntimeUserContribution> entries) {
  // Each name's key once, then a sort of indices by plain comparisons; the
  // position is the last tie-break, which makes the sort stable.
  std::vector<DisplayNameKey> names;
  // The name keys are complete before any RankKey points at them; growing this vector later would
  // leave those pointers dangling.
  names.reserve(entries.size());
  for (const auto& entry : entries) names.emplace_back(entry.userName);
  std::vector<RankKey> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back(RankKey{entries[i].score, entries[i].giftCount, &names[i], i});
  }
  std::sort(keys.begin(), keys.end(), rank_before);
  std::vector<RuntimeUserContribution> ranked;
  ranked.reserve(entries.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Here seq is the entry's original index, and each index occurs once, so moving the entry out
    // is fine.
    ranked.push_back(std::move(entries[keys[i].seq]));
    ranked.back().rank = static_cast<std::int64_t>(i) + 1;
  }
  return ranked;
}

// ---------------------------------------------------------------------------
// Incremental ranking

namespace {

// The result points at the sender's own name key, so it is valid only as long as the sender is.
RankKey key_of_sender(const auto& sender) { return RankKey{sender.score, sender.giftCount, &sender.name, sender.seq}; }

// Moves the element at `from` to `to`, the ones between one step over: one
// move each (std::rotate swaps, three moves each, for a type like this).
template <class T>
void shift_one(std::vector<T>& items, std::size_t from, std::size_t to) {
  // The target is the final index: moving from 3 to 1 turns a,b,c,d into a,d,b,c.
  if (from == to) return;
  T moving = std::move(items[from]);
  if (to < from) {
    // Going up, the others shift right over themselves and must be moved from the back; going
    // down, they shift left and are moved from the front.
    std::move_backward(items.begin() + to, items.begin() + from, items.begin() + from + 1);
  } else {
    std::move(items.begin() + from + 1, items.begin() + to + 1, items.begin() + from);
  }
  items[to] = std::move(moving);
}

// Copies everything but the rank, which depends on the position and is set by the caller.
void write_contribution(RuntimeUserContribution& entry, const UserTotal& total) {
  entry.userId = total.userId;
  entry.senderTiktokId = total.senderTiktokId;
  entry.userName = total.userName;
  entry.userAvatar = total.userAvatar;
  entry.score = total.score;
  entry.giftCount = total.giftCount;
}

}  // namespace

// The pointers in order_ lead into senders_, so the two have to be emptied together. Sequence
// numbers start again from 0.
void ContributionRanking::clear() {
  senders_.clear();
  order_.clear();
  noted_.clear();
  next_seq_ = 0;
}

// Remembers that a user's total may have changed without ranking anything yet; update does the
// work later. The check for an unchanged entry runs only while nothing is waiting, because
// otherwise an update is due anyway.
void ContributionRanking::note(const InsertionOrderedMap<UserTotal>& totals, std::string_view userId,
                               const std::vector<RuntimeUserContribution>& ranked) {
  // A booking that changed nothing of a ranked sender (a combo's closing
  // message repeating the count already booked) changes no rank: noting it
  // would only rank every sender afresh for the next state.
  if (noted_.empty() && order_.size() == ranked.size()) {
    const UserTotal* total = totals.find(userId);
    const auto it = senders_.find(std::string(userId));
    if (total && it != senders_.end()) {
      // The sender still holds the score it was last ranked with, so this finds its present row,
      // whose fields are then compared with the new total.
      const std::size_t at = place_of(it->second);
      if (at < ranked.size()) {
        const RuntimeUserContribution& entry = ranked[at];
        if (entry.userId == total->userId && entry.score == total->score && entry.giftCount == total->giftCount &&
            entry.userName == total->userName && entry.senderTiktokId == total->senderTiktokId &&
            entry.userAvatar == total->userAvatar)
          return;
      }
    }
  }
  noted_.emplace_back(userId);
}

// Compares sizes, not contents: a new user shows up here, but a changed score does not unless it
// was passed to note. Every change to the totals therefore has to be noted or given to update.
bool ContributionRanking::current(const InsertionOrderedMap<UserTotal>& totals,
                                  const std::vector<RuntimeUserContribution>& ranked) const {
  return noted_.empty() && order_.size() == ranked.size() && ranked.size() == totals.size() &&
         senders_.size() == totals.size();
}

// Brings the list up to date for the noted users and this one. Senders are moved one at a time,
// and those still waiting keep their old score until their turn, so order_ remains sorted for each
// search. A failure halfway does no harm, since the rebuild starts again from the totals.
void ContributionRanking::update(const InsertionOrderedMap<UserTotal>& totals, std::string_view userId,
                                 std::vector<RuntimeUserContribution>& ranked) {
  bool ok = order_.size() == ranked.size() && senders_.size() == ranked.size();
  if (ok) {
    // The same id may be in the list twice; the second move finds the sender already in place.
    noted_.emplace_back(userId);
    for (const auto& id : noted_) {
      const UserTotal* total = totals.find(id);
      if (!total || !move_sender(*total, ranked)) {
        ok = false;
        break;
      }
    }
  }
  noted_.clear();
  // Totals this ranking never heard of (or a list somebody else wrote).
  if (!ok || ranked.size() != totals.size()) rebuild(totals, ranked);
}

// Binary search by the sender's stored score, gift count, name and seq. It works only while those
// are the values it was placed with. The pointer check confirms the hit, and the size of order_
// stands for not found.
std::size_t ContributionRanking::place_of(const Sender& sender) const {
  const auto at = std::lower_bound(order_.begin(), order_.end(), key_of_sender(sender),
                                   [](const Sender* s, const RankKey& k) { return rank_before(key_of_sender(*s), k); });
  return at != order_.end() && *at == &sender ? static_cast<std::size_t>(at - order_.begin()) : order_.size();
}

bool ContributionRanking::move_sender(const UserTotal& total, std::vector<RuntimeUserContribution>& ranked) {
  // References to elements of an unordered_map survive a rehash, so adding a sender leaves the
  // pointers in order_ and the id pointers valid.
  auto [it, created] = senders_.try_emplace(total.userId);
  Sender& sender = it->second;
  // For a new sender this is the index of the row appended below; for a known one it is replaced
  // by the place found.
  std::size_t from = ranked.size();
  if (created) {
    sender.id = &it->first;
    sender.seq = next_seq_++;
    sender.name = DisplayNameKey(total.userName);
    ranked.emplace_back();
    order_.push_back(&sender);
  } else {
    // The place must be looked up before the new score is stored, as the search goes by the old
    // one. A row belonging to another user means the list and order_ have drifted apart, and false
    // makes update rebuild both.
    from = place_of(sender);
    if (from == order_.size() || ranked[from].userId != total.userId) return false;
  }
  sender.score = total.score;
  sender.giftCount = total.giftCount;
  write_contribution(ranked[from], total);

  const RankKey now = key_of_sender(sender);
  auto before = [](const Sender* s, const RankKey& k) { return rank_before(key_of_sender(*s), k); };
  std::size_t to = from;
  // Moving up: only the rows above are searched, since they are still in order. With 50, 40, 30,
  // 20 and the last raised to 45, the search stops at the 40, so the row goes from 3 to 1.
  if (from > 0 && rank_before(now, key_of_sender(*order_[from - 1]))) {
    to =
        static_cast<std::size_t>(std::lower_bound(order_.begin(), order_.begin() + from, now, before) - order_.begin());
    shift_one(order_, from, to);
    shift_one(ranked, from, to);
  } else if (from + 1 < order_.size() && rank_before(key_of_sender(*order_[from + 1]), now)) {
    // Moving down: the search covers the rows below, and one is subtracted because they close the
    // gap the sender leaves. With 50, 40, 30, 20 and the first lowered to 35, the search stops at
    // index 2 and the row lands at 1.
    to = static_cast<std::size_t>(std::lower_bound(order_.begin() + from + 1, order_.end(), now, before) -
                                  order_.begin()) -
         1;
    shift_one(order_, from, to);
    shift_one(ranked, from, to);
  }
  // Only rows between the old and new place have changed position. When nothing moved, the loop
  // still runs once and gives a new sender at the end its rank.
  for (std::size_t i = std::min(from, to); i <= std::max(from, to); ++i) {
    ranked[i].rank = static_cast<std::int64_t>(i) + 1;
  }
  return true;
}

// Ranks everything afresh from the totals and makes ranked match, whatever it held before.
// Sequence numbers follow the order of the totals, so full ties go to the user who comes first
// there.
void ContributionRanking::rebuild(const InsertionOrderedMap<UserTotal>& totals,
                                  std::vector<RuntimeUserContribution>& ranked) {
  // The old senders are kept aside for their name keys, since making a key means looking up every
  // character again. The clear that follows also puts the moved-from map back into a known state.
  std::unordered_map<std::string, Sender> known = std::move(senders_);
  clear();
  senders_.reserve(totals.size());
  order_.reserve(totals.size());
  for (const auto& entry : totals) {
    const UserTotal& total = entry.value;
    auto [it, created] = senders_.try_emplace(total.userId);
    if (!created) continue;
    Sender& sender = it->second;
    sender.id = &it->first;
    sender.seq = next_seq_++;
    // A sender's name never changes within a round: keep its key.
    auto old = known.find(total.userId);
    // The stored key is reused only if the name is exactly the same; otherwise a new one is made.
    sender.name = old != known.end() && old->second.name.name() == total.userName ? std::move(old->second.name)
                                                                                  : DisplayNameKey(total.userName);
    sender.score = total.score;
    sender.giftCount = total.giftCount;
    order_.push_back(&sender);
  }
  std::sort(order_.begin(), order_.end(),
            [](const Sender* a, const Sender* b) { return rank_before(key_of_sender(*a), key_of_sender(*b)); });
  // Surplus rows are cut and missing ones added; the loop then overwrites every row, so nothing of
  // the old contents remains.
  ranked.resize(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) {
    // The result of find is used unchecked, which relies on the totals being keyed by the userId
    // that each total holds.
    write_contribution(ranked[i], *totals.find(*order_[i]->id));
    ranked[i].rank = static_cast<std::int64_t>(i) + 1;
  }
}

// Sorts pointers, so the snapshot's own order is untouched. Equal scores go by the lower
// displayOrder, then by list order, and still get different ranks: two anchors at 100 become 1 and
// 2.
Leaderboard build_leaderboard(const std::vector<RuntimeAnchorSnapshot>& anchors) {
  std::vector<const RuntimeAnchorSnapshot*> order;
  order.reserve(anchors.size());
  for (const auto& anchor : anchors) order.push_back(&anchor);
  std::stable_sort(order.begin(), order.end(), [](const RuntimeAnchorSnapshot* a, const RuntimeAnchorSnapshot* b) {
    if (a->score != b->score) return a->score > b->score;
    return a->displayOrder < b->displayOrder;
  });
  Leaderboard board;
  board.entries.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& anchor = *order[i];
    RuntimeLeaderboardEntry entry;
    entry.id = anchor.id;
    entry.name = anchor.name;
    entry.avatar = anchor.avatar;
    entry.score = anchor.score;
    entry.rank = static_cast<std::int64_t>(i) + 1;
    entry.roundCount = anchor.roundCount;
    entry.isActive = anchor.isActive;
    entry.isEliminated = anchor.isEliminated;
    board.entries.push_back(std::move(entry));
  }
  // The total covers all anchors, including inactive and eliminated ones.
  for (const auto& anchor : anchors) board.total = loose::sat_add(board.total, anchor.score);
  return board;
}

// Drops repeated ids and ids without an anchor, then sorts by displayOrder, with ties left in the
// order given. With a at 1, b at 2 and no x, the ids b, a, b, x become a, b.
std::vector<std::string> order_round_roster(const RuntimeSnapshot& snapshot, const std::vector<std::string>& ids) {
  std::vector<std::pair<std::int64_t, const std::string*>> kept;
  // Holds views into ids, as kept holds pointers into it; neither may outlive that vector.
  std::unordered_set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    if (const auto* anchor = first_anchor(snapshot, id)) kept.emplace_back(anchor->displayOrder, &id);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> ordered;
  ordered.reserve(kept.size());
  for (const auto& [order, id] : kept) ordered.push_back(*id);
  return ordered;
}

RuntimeRoundRosterGroup push_roster_group(std::string key, std::vector<std::string> anchorIds) {
  return make_round_roster_group(std::move(key), std::move(anchorIds));
}

// Each mode picks its participants and groups them; a group without anchors is left out. All
// anchors not taking part are then listed as waiting, so every anchor of the snapshot is on one
// side or the other.
RuntimeRoundRoster build_round_roster(const RuntimeSnapshot& snapshot) {
  RuntimeRoundRoster roster;
  std::vector<std::string> participants;
  switch (snapshot.mode) {
    case GameMode::pk: {
      static const std::vector<std::string> none;
      auto defenders = order_round_roster(snapshot, snapshot.pk ? snapshot.pk->defenderIds : none);
      auto attackers = order_round_roster(snapshot, snapshot.pk ? snapshot.pk->attackerIds : none);
      // The joint list has to be copied before the two sides are moved into their groups.
      std::vector<std::string> both = defenders;
      both.insert(both.end(), attackers.begin(), attackers.end());
      if (!defenders.empty()) roster.groups.push_back(push_roster_group("defender", std::move(defenders)));
      if (!attackers.empty()) roster.groups.push_back(push_roster_group("attacker", std::move(attackers)));
      // Ordering the joint list again mixes the sides by displayOrder and keeps an anchor named on
      // both sides only once.
      participants = order_round_roster(snapshot, both);
      break;
    }
    case GameMode::sticker: {
      std::vector<std::string> ids;
      // An empty list of active ids is treated like a missing one, and the anchors' own isActive
      // flags decide instead.
      if (snapshot.sticker && !snapshot.sticker->activeAnchorIds.empty()) {
        ids = snapshot.sticker->activeAnchorIds;
      } else {
        for (const auto& anchor : snapshot.anchors) {
          if (anchor.isActive) ids.push_back(anchor.id);
        }
      }
      participants = order_round_roster(snapshot, ids);
      if (!participants.empty()) roster.groups.push_back(push_roster_group("all", participants));
      break;
    }
    case GameMode::multi_pk: {
      std::vector<std::string> ids;
      if (snapshot.multiPk) {
        for (const auto& position : snapshot.multiPk->positions) {
          // Positions without an anchor are skipped.
          if (position.anchorId) ids.push_back(*position.anchorId);
        }
      }
      participants = order_round_roster(snapshot, ids);
      if (!participants.empty()) roster.groups.push_back(push_roster_group("multi_pk", participants));
      break;
    }
    case GameMode::free:
    case GameMode::solo: {
      std::vector<std::string> ids;
      // At most one anchor takes part in these modes; without an active one, everybody waits.
      if (snapshot.activeAnchorId) ids.push_back(*snapshot.activeAnchorId);
      participants = order_round_roster(snapshot, ids);
      if (!participants.empty()) roster.groups.push_back(push_roster_group("active", participants));
      break;
    }
  }

  std::vector<const RuntimeAnchorSnapshot*> full;
  full.reserve(snapshot.anchors.size());
  for (const auto& anchor : snapshot.anchors) full.push_back(&anchor);
  std::stable_sort(full.begin(), full.end(), [](const RuntimeAnchorSnapshot* a, const RuntimeAnchorSnapshot* b) {
    return a->displayOrder < b->displayOrder;
  });
  // The set holds views into participants, so that vector is handed to the roster only after the
  // waiting list is complete.
  std::unordered_set<std::string_view> taking(participants.begin(), participants.end());
  for (const auto* anchor : full) {
    if (!taking.count(anchor->id)) roster.waitingAnchorIds.push_back(anchor->id);
  }
  roster.participatingAnchorIds = std::move(participants);
  return roster;
}

}  // namespace zelto::engine
