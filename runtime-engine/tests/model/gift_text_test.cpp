/*
 * Checks how gift records store their texts. Shared texts with equal characters point at one
 * counted run, while a record's own texts can be packed into a single block taken from a pool. The
 * tests compare addresses as well as contents, because equal contents alone would not show that
 * memory is shared. Counts are taken before an inner scope and compared after it, so that a run or
 * block left behind is noticed.
 */
#include "runtime_engine/model/gift_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/lasting_pool.hpp"
#include "runtime_engine/gift_intake.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "model/model_fixtures.hpp"

namespace zelto::engine {
namespace {

// Both constructors must find the same run, so two holders add 1 to the count, not 2. An own text
// with the same characters stays outside this sharing yet still compares equal.
TEST(GiftText, SharedTextsOfEqualCharactersHoldOneRun) {
  // Counted relative to the start, since other shared texts may be alive in the process.
  const std::size_t before = text_rep::shared_count();
  {
    SharedText a(std::string("viewer-with-a-name-longer-than-sso"));
    SharedText b(std::string_view("viewer-with-a-name-longer-than-sso"));
    EXPECT_EQ(a.rep(), b.rep());
    EXPECT_EQ(text_rep::shared_count(), before + 1);
    OwnText own("viewer-with-a-name-longer-than-sso");
    EXPECT_NE(own.rep(), a.rep());
    EXPECT_EQ(own, a);
    // A run dropped by every holder leaves the table; a new one is made.
    a = "other";
    EXPECT_EQ(b.view(), "viewer-with-a-name-longer-than-sso");
  }
  EXPECT_EQ(text_rep::shared_count(), before);
}

// An absent text and an empty one differ in has_value() and in comparison. Assigning nullopt makes
// a set text absent again.
TEST(GiftText, OptionalTextsKeepAbsentAndEmptyApart) {
  OptionalSharedText absent;
  OptionalSharedText empty(std::string(""));
  OptionalSharedText avatar(std::optional<std::string>("https://cdn.example/a.png"));
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_NE(absent, empty);
  EXPECT_EQ(absent, std::nullopt);
  EXPECT_EQ(empty, std::optional<std::string>(""));
  EXPECT_EQ(avatar, "https://cdn.example/a.png");
  EXPECT_EQ(static_cast<std::optional<std::string>>(absent), std::nullopt);
  EXPECT_EQ(avatar.value_or("x"), "https://cdn.example/a.png");
  EXPECT_EQ(absent.value_or("x"), "x");
  EXPECT_EQ(*avatar + "?s=1", "https://cdn.example/a.png?s=1");
  avatar = std::nullopt;
  EXPECT_FALSE(avatar);
}

// Empty texts must come back as keys holding "", not vanish; comparing the written object with the
// input would show a lost key.
TEST(GiftText, AnEmptyTextReadsBackPresentAndEmpty) {
  nlohmann::json value = testing::required_gift_detail_json();
  value["logId"] = "";
  value["senderTiktokId"] = "";
  value["userName"] = "";
  auto read = read_runtime_gift_detail(value);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read->logId.has_value());
  EXPECT_TRUE(read->senderTiktokId.has_value());
  EXPECT_FALSE(read->msgId.has_value());
  const nlohmann::json written = write_gift_detail_list(std::vector<RuntimeGiftDetail>{*read})[0];
  EXPECT_EQ(written, value);
}

// The message id and msgId are equal on purpose, so that packing can store them once. The log id
// is present but empty, and the user id is a shared text, which packing leaves alone.
RuntimeGiftDetail gift_with_own_texts() {
  RuntimeGiftDetail d;
  d.messageId = "7312345678901234567";
  d.msgId = "7312345678901234567";
  d.giftDetailKey = "100042:5487:1765800000123";
  d.groupId = "1765800000123";
  d.comboKey = "7300000000000000001:100042:5487:1765800000123";
  d.logId = std::string("");
  d.userId = "100042";
  return d;
}

// Packing changes where the texts live, not what they say, so the record must equal the copy taken
// before it. Addresses are read only after packing, since they change with it.
TEST(GiftText, PackingMovesAGiftsOwnTextsIntoOneBlock) {
  RuntimeGiftDetail d = gift_with_own_texts();
  const RuntimeGiftDetail before = d;
  d.pack_texts();
  EXPECT_EQ(d, before);
  const auto* block = text_rep::block_of(d.messageId.rep());
  for (const auto* rep : {d.msgId->rep(), d.giftDetailKey->rep(), d.groupId->rep(), d.comboKey->rep()})
    EXPECT_EQ(text_rep::block_of(rep), block);
  // Equal texts share one run; the empty one stays present and empty.
  EXPECT_EQ(d.messageId.rep(), d.msgId->rep());
  EXPECT_TRUE(d.logId.has_value());
  EXPECT_TRUE(d.logId->empty());
  // Shared texts are not moved.
  EXPECT_NE(text_rep::block_of(d.userId.rep()), block);

  // A copy shares the block; changing one text of the copy leaves the
  // original and the other texts as they were.
  RuntimeGiftDetail copy = d;
  // In the copy, messageId and msgId point at one run. Replacing the first must not write into
  // that run, or msgId and the original record would change too.
  copy.messageId = "7399999999999999999";
  EXPECT_EQ(d.messageId, "7312345678901234567");
  EXPECT_EQ(copy.msgId, "7312345678901234567");
  copy.pack_texts();
  EXPECT_EQ(copy.messageId, "7399999999999999999");
  EXPECT_EQ(copy.comboKey, "7300000000000000001:100042:5487:1765800000123");
  EXPECT_EQ(d, before);
  // Packed again with nothing changed, a record keeps its block.
  const auto* packed = text_rep::block_of(copy.messageId.rep());
  // Only the address can show this: packing into a new block would give equal texts.
  copy.pack_texts();
  EXPECT_EQ(text_rep::block_of(copy.messageId.rep()), packed);
}

// The byte count must return exactly to its start, so all texts are created and dropped within the
// inner scope.
TEST(GiftText, APackedRecordsBlocksGoBackToThePoolWithTheirLastHolder) {
  const std::size_t before = lasting_bytes_in_use();
  {
    RuntimeGiftDetail d = gift_with_own_texts();
    d.pack_texts();
    // The packed block and the shared texts are the pool's.
    EXPECT_GT(lasting_bytes_in_use(), before);
    const RuntimeGiftDetail copy = d;
    // Resetting the original takes away one holder only; the copy still needs the block, so its
    // memory stays in use and its texts stay readable.
    d = RuntimeGiftDetail{};
    EXPECT_GT(lasting_bytes_in_use(), before);
    EXPECT_EQ(copy.comboKey, "7300000000000000001:100042:5487:1765800000123");
  }
  EXPECT_EQ(lasting_bytes_in_use(), before);
}

// Builds two gifts from one viewer that differ only in their message and log ids. The test does
// not call pack_texts() itself, so the builder has to deliver records that are already packed.
TEST(GiftText, AViewersGiftsShareTheirTextsAndEachKeepsItsOwnInOneBlock) {
  LiveGiftEvent gift;
  gift.userId = "7012345678901234567";
  gift.uniqueId = "a.viewer.handle";
  gift.nickname = "A viewer with a long display name";
  gift.avatar = "https://p16-sign.example.com/tos-maliva-avt-0068/abcdef0123456789~c5_100x100.webp";
  gift.giftId = "5655";
  gift.giftName = "Rose";
  gift.roomId = "7300000000000000001";
  gift.isCombo = true;
  gift.groupId = "1765800000123";
  // Works on a copy of the event, so an id set for one gift does not reach the next.
  const auto gift_of = [&](const std::string& id) {
    LiveGiftEvent copy = gift;
    copy.msgId = id;
    copy.logId = "log-" + id;
    return build_runtime_gift_detail(copy, 1765800000000, false);
  };
  const RuntimeGiftDetail first = gift_of("7312345678901234567");
  const RuntimeGiftDetail second = gift_of("7312345678901234568");
  // Both records are alive here, which is what lets their shared runs be compared by address. The
  // first pair is spelled out because the element type cannot be deduced from bare braces.
  for (const auto& [a, b] : {std::pair{first.userId.rep(), second.userId.rep()},
                             {first.userName.rep(), second.userName.rep()},
                             {first.userAvatar->rep(), second.userAvatar->rep()},
                             {first.senderTiktokId->rep(), second.senderTiktokId->rep()},
                             {first.tiktokRoomId->rep(), second.tiktokRoomId->rep()}})
    EXPECT_EQ(a, b);
  EXPECT_EQ(second.messageId, "7312345678901234568");
  // The key joins user id, gift id and group id with colons. It does not contain the message id,
  // so both gifts of this combo have the same key.
  EXPECT_EQ(second.giftDetailKey, "7012345678901234567:5655:1765800000123");
  const auto* block = text_rep::block_of(second.messageId.rep());
  for (const auto* rep : {second.msgId->rep(), second.logId->rep(), second.giftDetailKey->rep(), second.groupId->rep()})
    EXPECT_EQ(text_rep::block_of(rep), block);
  // Equal own texts, such as the group id, are not shared across records: each gift has its own
  // block and can be released by itself.
  EXPECT_NE(text_rep::block_of(first.messageId.rep()), block);
}

// Four threads keep creating and dropping the same 16 names, so a run is often looked up in one
// thread while its last holder goes away in another.
TEST(GiftText, SharedTextsMadeAndDroppedOnManyThreads) {
  const std::size_t before = text_rep::shared_count();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int round = 0; round < 2000; ++round) {
        std::vector<SharedText> held;
        // Each round holds eight names in a row, wrapping at 16: round 15 takes 15, then 0 to 6.
        // Moving on by one drops and remakes names that other threads may be using.
        for (int n = 0; n < 8; ++n) held.emplace_back("viewer-" + std::to_string((round + n) % 16));
        for (int n = 0; n < 8; ++n) EXPECT_EQ(held[static_cast<std::size_t>(n)], "viewer-" + std::to_string((round + n) % 16));
      }
    });
  }
  // The count is compared only after all threads have joined, when none of them can still hold a
  // text.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(text_rep::shared_count(), before);
}

}  // namespace
}  // namespace zelto::engine
