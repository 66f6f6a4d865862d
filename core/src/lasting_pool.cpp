#include "core/lasting_pool.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

namespace zelto {

namespace {

constexpr std::size_t kGrain = alignof(std::max_align_t);
constexpr std::size_t kClasses = kLastingSlotMax / kGrain;
// Large enough that the general heap hands each slab out whole (or maps it).
constexpr std::size_t kSlabBytes = 256 * 1024;

struct FreeSlot {
  FreeSlot* next;
};

// The slots of one size: the freed ones first, then the rest of the newest
// slab.
struct SizeClass {
  std::mutex mutex;
  FreeSlot* free = nullptr;
  char* fresh = nullptr;
  char* fresh_end = nullptr;
};

struct Pool {
  std::array<SizeClass, kClasses> classes;
  std::atomic<std::size_t> in_use{0};
};

Pool& pool() {
  // Never destroyed: a static holder of a slot may free it at exit.
  static Pool* instance = new Pool();
  return *instance;
}

constexpr std::size_t class_of(std::size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }

}  // namespace

void* lasting_allocate(std::size_t bytes) {
  if (bytes > kLastingSlotMax) return ::operator new(bytes);
  const std::size_t index = class_of(bytes);
  const std::size_t slot_bytes = (index + 1) * kGrain;
  Pool& p = pool();
  SizeClass& c = p.classes[index];
  void* slot = nullptr;
  {
    std::lock_guard lock(c.mutex);
    if (c.free) {
      slot = c.free;
      c.free = c.free->next;
    } else {
      if (c.fresh == c.fresh_end) {
        c.fresh = static_cast<char*>(::operator new(kSlabBytes));
        c.fresh_end = c.fresh + kSlabBytes / slot_bytes * slot_bytes;
      }
      slot = c.fresh;
      c.fresh += slot_bytes;
    }
  }
  p.in_use.fetch_add(slot_bytes, std::memory_order_relaxed);
  return slot;
}

void lasting_free(void* slot, std::size_t bytes) noexcept {
  if (!slot) return;
  if (bytes > kLastingSlotMax) {
    ::operator delete(slot);
    return;
  }
  const std::size_t index = class_of(bytes);
  Pool& p = pool();
  SizeClass& c = p.classes[index];
  {
    std::lock_guard lock(c.mutex);
    c.free = new (slot) FreeSlot{c.free};
  }
  p.in_use.fetch_sub((index + 1) * kGrain, std::memory_order_relaxed);
}

std::size_t lasting_bytes_in_use() noexcept { return pool().in_use.load(std::memory_order_relaxed); }

}  // namespace zelto
