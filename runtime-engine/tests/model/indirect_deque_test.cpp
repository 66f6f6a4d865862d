#include "runtime_engine/model/indirect_deque.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zelto::engine {
namespace {

// Long enough that a moved string would show a different buffer.
std::string text_of(int n) { return "element number " + std::to_string(n) + " with a heap-sized text"; }

template <class List>
void expect_same(const std::deque<std::string>& expected, const List& actual) {
  ASSERT_EQ(actual.size(), expected.size());
  ASSERT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin(), actual.end()));
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << i;
  if (!expected.empty()) {
    EXPECT_EQ(actual.front(), expected.front());
    EXPECT_EQ(actual.back(), expected.back());
  }
}

// Chunks of four, so that the edits split, empty and drop chunks all along.
template <class List>
void random_edits_match_a_standard_deque() {
  std::mt19937 rng(7);
  std::deque<std::string> expected;
  List actual;
  // A copy taken now and then must keep showing what the list held then,
  // whatever is done to the list (and its shared chunks) afterwards.
  std::deque<std::string> snapshot_expected;
  List snapshot;
  int next = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::size_t n = expected.size();
    const auto pick = [&](std::size_t bound) { return static_cast<std::size_t>(rng() % (bound + 1)); };
    // The addresses of the elements no edit touches stay as they were.
    std::vector<const std::string*> before;
    for (const auto& item : actual) before.push_back(&item);
    // The elements once at [kept_from, kept_to) now sit `shift` places later.
    std::size_t kept_from = 0, kept_to = 0;
    std::ptrdiff_t shift = 0;
    switch (rng() % 9) {
      case 0:
        expected.push_front(text_of(next));
        actual.push_front(text_of(next++));
        kept_from = 0, kept_to = n, shift = 1;
        break;
      case 1:
        expected.push_back(text_of(next));
        actual.emplace_back(text_of(next++));
        kept_from = 0, kept_to = n;
        break;
      case 2:
      case 3: {
        const std::size_t at = pick(n);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), text_of(next));
        const auto it = actual.insert(actual.begin() + static_cast<std::ptrdiff_t>(at), text_of(next++));
        EXPECT_EQ(it - actual.begin(), static_cast<std::ptrdiff_t>(at));
        kept_from = at, kept_to = n, shift = 1;
        break;
      }
      case 4:
      case 5:
        if (n > 0) {
          const std::size_t at = pick(n - 1);
          expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
          const auto it = actual.erase(actual.cbegin() + static_cast<std::ptrdiff_t>(at));
          EXPECT_EQ(it - actual.begin(), static_cast<std::ptrdiff_t>(at));
          kept_from = at + 1, kept_to = n, shift = -1;
        }
        break;
      case 6: {
        const std::size_t first = pick(n), last = first + pick(std::min<std::size_t>(n - first, 5));
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(first),
                       expected.begin() + static_cast<std::ptrdiff_t>(last));
        actual.erase(actual.begin() + static_cast<std::ptrdiff_t>(first),
                     actual.begin() + static_cast<std::ptrdiff_t>(last));
        break;
      }
      case 7: {
        const std::size_t size = pick(n + 3);
        expected.resize(size);
        actual.resize(size);
        kept_from = 0, kept_to = std::min(n, size);
        break;
      }
      case 8: {
        const std::vector<std::string> more = {text_of(next), text_of(next + 1)};
        next += 2;
        const std::size_t at = pick(n);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
        actual.insert(actual.begin() + static_cast<std::ptrdiff_t>(at), more.begin(), more.end());
        break;
      }
    }
    SCOPED_TRACE(step);
    expect_same(expected, actual);
    for (std::size_t i = kept_from; i < kept_to; ++i) {
      ASSERT_EQ(&actual[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + shift)], before[i]) << i;
    }
    expect_same(snapshot_expected, snapshot);
    if (step % 97 == 0) {
      snapshot = actual;
      snapshot_expected = expected;
    }
  }
}

TEST(IndirectDeque, RandomEditsMatchAStandardDequeAndNeverMoveTheElementsLeft) {
  random_edits_match_a_standard_deque<IndirectDeque<std::string>>();
  random_edits_match_a_standard_deque<IndirectDeque<std::string, 4>>();
}

// A copy of a long list shares its chunks; an edit copies only the chunk it
// lands in, so the ends of the list that it did not reach are the very same
// chunks in both lists, and the copy reads as before.
TEST(IndirectDeque, ACopySharesChunksAndAnEditCopiesOnlyTheChunkItLandsIn) {
  using List = IndirectDeque<std::string, 8>;
  List list;
  for (int n = 0; n < 200; ++n) list.push_front(text_of(n));
  ASSERT_GT(list.chunk_count(), 20u);
  const List copy = list;
  for (std::size_t c = 0; c < list.chunk_count(); ++c) EXPECT_EQ(list.chunk_share(c), copy.chunk_share(c)) << c;

  // An entry moved from place 10 to the front, as an open combo's repeat.
  const auto moved = list.node(10);
  list.erase(list.begin() + 10);
  list.push_front_node(moved);
  EXPECT_EQ(list[0], text_of(189));
  EXPECT_EQ(copy[0], text_of(199));
  EXPECT_EQ(copy[10], text_of(189));
  std::size_t shared = 0;
  for (std::size_t k = 1; k <= std::min(list.chunk_count(), copy.chunk_count()); ++k) {
    if (list.chunk_share(list.chunk_count() - k) != copy.chunk_share(copy.chunk_count() - k)) break;
    ++shared;
  }
  EXPECT_GE(shared, list.chunk_count() - 3);
  EXPECT_EQ(list.node(11), copy.node(11));  // the element itself is still shared
}

TEST(IndirectDeque, CopiesShareElementsUntilWrittenSortsReorderAndEqualityComparesElements) {
  IndirectDeque<std::string> list = {text_of(3), text_of(1), text_of(2)};
  IndirectDeque<std::string> copy = list;
  EXPECT_EQ(copy, list);
  EXPECT_EQ(&std::as_const(copy)[0], &std::as_const(list)[0]);
  EXPECT_NE(&copy[0], &list[0]);
  copy[0] = text_of(9);
  EXPECT_EQ(list[0], text_of(3));
  EXPECT_FALSE(copy == list);

  std::stable_sort(list.begin(), list.end());
  EXPECT_EQ(list, (IndirectDeque<std::string>{text_of(1), text_of(2), text_of(3)}));
  const auto& constant = list;
  EXPECT_EQ(std::partition_point(constant.begin(), constant.end(), [](const std::string& s) { return s < text_of(2); }) -
                constant.begin(),
            1);

  IndirectDeque<std::string> moved = std::move(copy);
  EXPECT_EQ(moved.size(), 3u);
  moved.swap(list);
  EXPECT_EQ(moved[0], text_of(1));
  EXPECT_EQ(list[0], text_of(9));
  EXPECT_FALSE(list == IndirectDeque<std::string>{text_of(9)});
}

// Every way of reaching an element for writing, as a case: a held node must
// read as it was after the write, the list must show the write, and an
// element nobody else holds is written where it stands.
TEST(IndirectDeque, AHeldNodeStaysAsItWasThroughEveryWritableAccess) {
  using List = IndirectDeque<std::string>;
  const struct {
    const char* name;
    std::size_t at;
    void (*write)(List&);
  } cases[] = {
      {"index", 1, [](List& l) { l[1] += "!"; }},
      {"front", 0, [](List& l) { l.front() += "!"; }},
      {"back", 2, [](List& l) { l.back() += "!"; }},
      {"iterator", 1, [](List& l) { *(l.begin() + 1) += "!"; }},
      {"iterator arrow", 1, [](List& l) { (l.begin() + 1)->append("!"); }},
      {"iterator index", 2, [](List& l) { l.begin()[2] += "!"; }},
      {"replace", 1, [](List& l) { l.replace(1, l[1] + "!"); }},
      {"swap", 0, [](List& l) { std::swap(l[0], l[2]); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    List list = {text_of(0), text_of(1), text_of(2)};
    const List& view = list;
    const std::string before = view[c.at];
    const std::shared_ptr<const std::string> held = list.node(c.at);
    const List copy = list;
    c.write(list);
    EXPECT_EQ(*held, before);
    EXPECT_EQ(copy[c.at], before);
    EXPECT_NE(view[c.at], before);
    EXPECT_NE(&view[c.at], held.get());

    // Alone again: written in place.
    List alone = {text_of(0), text_of(1), text_of(2)};
    const std::string* place = &std::as_const(alone)[c.at];
    c.write(alone);
    EXPECT_EQ(&std::as_const(alone)[c.at], place);
  }

  // A node put into another list is the same element there, until written.
  List from = {text_of(5)};
  List into;
  into.push_front_node(from.node(0));
  into.insert_node(into.end(), from.node(0));
  EXPECT_EQ(&std::as_const(into)[0], &std::as_const(from)[0]);
  into[1] += "?";
  EXPECT_EQ(from[0], text_of(5));
  EXPECT_EQ(into[0], text_of(5));
}

}  // namespace
}  // namespace zelto::engine
