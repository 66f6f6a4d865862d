/*
 * Checks the pool's slots by address, content and the count of bytes in use. The count is shared
 * by the whole process, so each test takes it first and compares against that start rather than
 * against zero. Slots are freed with the size they were requested with, and a count back at its
 * start shows that nothing was kept.
 */
#include "core/lasting_pool.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zelto;

TEST(LastingPool, AFreedSlotIsTheNextOneOfItsSizeAndSizesKeepApart) {
  const std::size_t before = lasting_bytes_in_use();
  void* a = lasting_allocate(100);
  // 100 is rounded up to 7 * 16 = 112; 97 below rounds to the same 112, while 40 gives 48 and so
  // another slot.
  EXPECT_EQ(lasting_bytes_in_use(), before + 112);  // slots in steps of 16 bytes
  lasting_free(a, 100);
  EXPECT_EQ(lasting_bytes_in_use(), before);
  void* b = lasting_allocate(97);  // the same step
  EXPECT_EQ(b, a);
  void* c = lasting_allocate(40);
  EXPECT_NE(c, b);
  lasting_free(c, 40);
  lasting_free(b, 97);
  // Larger requests are the general heap's, not counted here.
  void* large = lasting_allocate(kLastingSlotMax + 1);
  EXPECT_EQ(lasting_bytes_in_use(), before);
  lasting_free(large, kLastingSlotMax + 1);
}

TEST(LastingPool, SlotsAcrossManySlabsAreAlignedAndDoNotOverlap) {
  const std::size_t before = lasting_bytes_in_use();
  // A few slabs' worth of record-sized slots, each filled with its number.
  constexpr std::size_t kBytes = 264;
  std::vector<unsigned char*> slots;
  for (std::size_t i = 0; i < 4000; ++i) {
    auto* slot = static_cast<unsigned char*>(lasting_allocate(kBytes));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % alignof(std::max_align_t), 0u);
    // The fill runs from 0 to 250, so it fits a byte and neighbouring slots differ; an overlap
    // would spoil a first or last byte.
    std::memset(slot, static_cast<int>(i % 251), kBytes);
    slots.push_back(slot);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const unsigned char expected = static_cast<unsigned char>(i % 251);
    EXPECT_EQ(slots[i][0], expected) << i;
    EXPECT_EQ(slots[i][kBytes - 1], expected) << i;
  }
  for (auto* slot : slots) lasting_free(slot, kBytes);
  EXPECT_EQ(lasting_bytes_in_use(), before);
}

TEST(LastingPool, SharedObjectsMadeOnOneThreadAndDroppedOnOthersGoBack) {
  const std::size_t before = lasting_bytes_in_use();
  std::vector<std::shared_ptr<std::string>> made;
  for (int i = 0; i < 2000; ++i)
    made.push_back(std::allocate_shared<std::string>(LastingAllocator<std::string>{}, "record " + std::to_string(i)));
  EXPECT_GT(lasting_bytes_in_use(), before);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Thread t gets entries t * 500 up to (t + 1) * 500, so four threads cover the 2000 exactly
    // once.
    std::vector<std::shared_ptr<std::string>> share(made.begin() + t * 500, made.begin() + (t + 1) * 500);
    // The share is moved in so that the thread holds the references itself; mutable lets it clear
    // them.
    threads.emplace_back([share = std::move(share), t]() mutable {
      // Each thread also makes and drops its own while the others run.
      for (int i = 0; i < 1000; ++i) {
        auto own = std::allocate_shared<std::string>(LastingAllocator<std::string>{}, std::to_string(t * 1000 + i));
        ASSERT_EQ(*own, std::to_string(t * 1000 + i));
      }
      for (std::size_t i = 0; i < share.size(); ++i)
        ASSERT_EQ(*share[i], "record " + std::to_string(static_cast<std::size_t>(t) * 500 + i));
      share.clear();
    });
  }
  // Runs while the threads work, so the last reference to an object may go on either side.
  made.clear();
  // The count is settled only after the joins, when the threads have dropped their shares.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(lasting_bytes_in_use(), before);
}

}  // namespace
