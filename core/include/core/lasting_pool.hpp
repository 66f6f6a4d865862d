#pragma once
// Memory for the small objects a long round keeps for minutes, apart from
// the general heap.

#include <cstddef>

namespace zelto {

/// Slots of at most this many bytes come from the pool; larger requests go
/// to the general heap.
inline constexpr std::size_t kLastingSlotMax = 512;

/// A slot of `bytes` (aligned for any fundamental type) from the pool of
/// long-lived objects: slabs of same-sized slots, held apart from the
/// general heap. A round holds its gift records and their texts by the
/// hundred thousand while every job allocates and frees its own short-lived
/// values; in one heap those values fill the gaps the records leave, spread
/// over the whole of it, and the allocator walks ever longer free lists. A
/// freed slot goes to the next request of its size; slabs stay with the
/// process. Safe from any thread.
void* lasting_allocate(std::size_t bytes);
/// Gives back a slot that `lasting_allocate(bytes)` answered.
void lasting_free(void* slot, std::size_t bytes) noexcept;
/// Bytes of slots handed out and not given back (not the slabs' size).
std::size_t lasting_bytes_in_use() noexcept;

/// A standard allocator over the pool, for `std::allocate_shared` of the
/// objects a round keeps.
template <class T>
struct LastingAllocator {
  static_assert(alignof(T) <= alignof(std::max_align_t), "slots are aligned for fundamental types only");
  using value_type = T;
  LastingAllocator() noexcept = default;
  template <class U>
  LastingAllocator(const LastingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(lasting_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { lasting_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LastingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace zelto
