#include "runtime_engine/model/gift_text.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/lasting_pool.hpp"

namespace zelto::engine {
namespace text_rep {
namespace {

constexpr std::size_t kAlign = alignof(Rep);

constexpr std::size_t rep_bytes(std::size_t size) {
  return (sizeof(Rep) + size + 1 + kAlign - 1) / kAlign * kAlign;
}

// Writes a run for `text` at `at`, `back` bytes after its block's start.
const Rep* place(char* at, std::size_t back, std::string_view text) {
  auto* rep = new (at) Rep{static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(back)};
  char* chars = at + sizeof(Rep);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  chars[text.size()] = '\0';
  return rep;
}

// A block that stays as long as its records (a record's packed texts, a
// viewer's shared ones) comes from the pool of long-lived objects when it
// fits a slot; a run made on the way to a record from the general heap.
Block* new_block(std::size_t run_bytes, std::uint32_t refs, std::uint16_t interned, bool lasting) {
  const std::size_t bytes = sizeof(Block) + run_bytes;
  if (lasting && bytes <= kLastingSlotMax) {
    return new (lasting_allocate(bytes)) Block{refs, interned, static_cast<std::uint16_t>(bytes)};
  }
  void* memory = std::malloc(bytes);
  if (!memory) throw std::bad_alloc();
  return new (memory) Block{refs, interned, 0};
}

char* runs_of(Block* block) { return reinterpret_cast<char*>(block) + sizeof(Block); }

struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
  std::size_t operator()(const Rep* rep) const noexcept { return (*this)(rep->view()); }
};
struct ViewEqual {
  using is_transparent = void;
  static std::string_view of(std::string_view text) noexcept { return text; }
  static std::string_view of(const Rep* rep) noexcept { return rep->view(); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return of(a) == of(b);
  }
};

// The table of shared runs. It holds no reference: a run whose count fell
// to zero is never taken again, and its last holder unlists it.
struct Table {
  std::mutex mutex;
  std::unordered_set<const Rep*, ViewHash, ViewEqual> runs;
};

Table& table() {
  static Table* instance = new Table();  // outlives every static holder of a text
  return *instance;
}

// The characters after the empty run: its NUL.
struct EmptyRun {
  Rep rep{0, 0};
  char nul = '\0';
};
const EmptyRun kEmptyRun{};

}  // namespace

const Rep* empty_rep() noexcept { return &kEmptyRun.rep; }

const Rep* make_own(std::string_view text) {
  Block* block = new_block(rep_bytes(text.size()), 1, 0, false);
  return place(runs_of(block), sizeof(Block), text);
}

const Rep* make_shared(std::string_view text) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (auto it = t.runs.find(text); it != t.runs.end()) {
    Block* block = block_of(*it);
    // Taken only while someone else still holds it.
    std::uint32_t refs = block->refs.load(std::memory_order_relaxed);
    while (refs > 0) {
      if (block->refs.compare_exchange_weak(refs, refs + 1, std::memory_order_relaxed)) return *it;
    }
    t.runs.erase(it);  // its last holder is freeing it
  }
  Block* block = new_block(rep_bytes(text.size()), 1, 1, true);
  const Rep* rep = place(runs_of(block), sizeof(Block), text);
  t.runs.insert(rep);
  return rep;
}

void release_slow(Block* block) noexcept {
  if (block->interned) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    const Rep* rep = reinterpret_cast<const Rep*>(runs_of(block));
    if (auto it = t.runs.find(rep); it != t.runs.end() && *it == rep) t.runs.erase(it);
  }
  const std::size_t pooled = block->pooled;
  block->~Block();
  if (pooled) {
    lasting_free(block, pooled);
  } else {
    std::free(block);
  }
}

std::size_t shared_count() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.runs.size();
}

}  // namespace text_rep

void pack_own_texts(std::initializer_list<const text_rep::Rep**> slots) {
  using text_rep::Rep;
  // A record has a handful of own texts; more than this go unpacked.
  constexpr std::size_t kMost = 16;
  if (slots.size() > kMost) return;
  // The distinct texts to place, and whether they already share one block
  // that holds nothing else.
  std::array<std::string_view, kMost> texts;
  std::size_t distinct = 0;
  const text_rep::Block* common = nullptr;
  bool together = true;
  std::size_t held = 0;
  for (const Rep** slot : slots) {
    const Rep* rep = *slot;
    if (!rep || rep == text_rep::empty_rep()) continue;
    ++held;
    const text_rep::Block* block = text_rep::block_of(rep);
    if (!common) common = block;
    if (block != common || block->interned) together = false;
    if (std::find(texts.begin(), texts.begin() + distinct, rep->view()) == texts.begin() + distinct)
      texts[distinct++] = rep->view();
  }
  if (held == 0) return;
  // One block already, referenced only by these slots: nothing to gain.
  if (together && common->refs.load(std::memory_order_relaxed) == held) return;
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < distinct; ++k) bytes += text_rep::rep_bytes(texts[k].size());
  auto* block = text_rep::new_block(bytes, static_cast<std::uint32_t>(held), 0, true);
  std::array<const Rep*, kMost> placed;
  char* at = text_rep::runs_of(block);
  for (std::size_t k = 0; k < distinct; ++k) {
    placed[k] = text_rep::place(at, static_cast<std::size_t>(at - reinterpret_cast<char*>(block)), texts[k]);
    at += text_rep::rep_bytes(texts[k].size());
  }
  // `texts` views the old runs: they are dropped once every slot moved.
  std::array<const Rep*, kMost> olds;
  std::size_t moved = 0;
  for (const Rep** slot : slots) {
    const Rep* rep = *slot;
    if (!rep || rep == text_rep::empty_rep()) continue;
    const auto k = static_cast<std::size_t>(std::find(texts.begin(), texts.begin() + distinct, rep->view()) -
                                            texts.begin());
    olds[moved++] = rep;
    *slot = placed[k];
  }
  for (std::size_t k = 0; k < moved; ++k) text_rep::release(olds[k]);
}

}  // namespace zelto::engine
