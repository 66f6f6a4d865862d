/*
 * Checks how JSON text is cut into pieces, how blocks of such pieces are joined into a row, and
 * how a block is held compressed. Cutting is compared as pairs of text and value flag, both from
 * the bare cutter and through a plain block, so the two paths must agree. A row collects text and
 * shared blocks, takes over another row by splicing, and is finished before its blocks are read.
 * Packed blocks keep their id and piece count, and their text comes back on the first read of a
 * piece or of the text.
 */
#include "core/json_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zelto;
using Cut = std::vector<std::pair<std::string, bool>>;

// Copies each piece into an owned string, so the result can be compared after the cutter's own
// pieces are gone.
Cut cut(std::string_view text) {
  Cut pieces;
  for (const auto& piece : cut_json_text(text)) pieces.emplace_back(piece.text, piece.value);
  return pieces;
}

Cut pieces_of(const JsonBlock& block) {
  Cut pieces;
  for (std::size_t i = 0; i < block.piece_count(); ++i) pieces.emplace_back(block.piece(i).text, block.piece(i).value);
  return pieces;
}

TEST(JsonPieces, EntriesOfListsArePiecesOfTheirOwn) {
  // The pieces of a row, put end to end, give its text back. A comma stays with the entry before
  // it, and a list nested in an entry is not cut again. Text outside such lists is also cut after
  // "},", but not inside a string, as the value of "d" shows.
  const struct {
    const char* text;
    Cut pieces;
  } rows[] = {
      {R"({"a":[{"id":1,"in":[{"x":1}]},{"id":2}],"b":{"c":[{"d":"},"}]},"e":[1,2]})",
       {{R"({"a":[)", false},
        {R"({"id":1,"in":[{"x":1}]},)", true},
        {R"({"id":2})", true},
        {R"(],"b":{"c":[)", false},
        {R"({"d":"},"})", true},
        {R"(]},)", false},
        {R"("e":[1,2]})", false}}},
      // A text with the mark has none.
      {R"({"a":[{"n":"￿"},{"m":1}]})", {{R"({"a":[{"n":"￿"},)", false}, {R"({"m":1}]})", false}}},
      {R"({"a":[{"n":"\uffFF"}]})", {{R"({"a":[{"n":"\uffFF"}]})", false}}},
      // Fragments: only lists wholly inside give values.
      {R"(],"n":1},{"k":[{"x":1}],"tail":[)",
       {{R"(],"n":1},)", false}, {R"({"k":[)", false}, {R"({"x":1})", true}, {R"(],"tail":[)", false}}},
      {R"({"gifts":[{"open":1)", {{R"({"gifts":[)", false}, {R"({"open":1)", false}}},
      {"", {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cut(row.text), row.pieces) << row.text;
    EXPECT_EQ(pieces_of(*JsonBlock::plain(row.text)), row.pieces) << row.text;
  }
}

TEST(JsonPieces, ARowJoinsItsBlocksAndKeepsThemShared) {
  // The numbers are end offsets into the text, not lengths: the first entry takes 8 bytes with its
  // comma, the second 10, so it ends at 18.
  const auto entries = JsonBlock::entries(R"({"a":1},{"b":"x"},)", {8, 18});
  const auto last = JsonBlock::entries(R"({"c":[]})", {8});
  EXPECT_EQ(pieces_of(*entries), (Cut{{R"({"a":1},)", true}, {R"({"b":"x"},)", true}}));
  EXPECT_TRUE(entries->entry_block());

  JsonPieces row;
  row.text() = R"({"list":[)";
  row.add(entries);
  row.add(last);
  row.text() += "]";
  JsonPieces more;
  more.text() = R"(,"n":2)";
  more.add(JsonBlock::plain(R"(,"m":[{"z":0}])"));
  more.text() += "}";
  // Splicing must not merge the open "]" with the text that starts the other row; the check of
  // blocks()[3] below relies on that.
  row.splice(std::move(more));
  EXPECT_FALSE(row.finished());
  row.finish();
  const std::string text = R"({"list":[{"a":1},{"b":"x"},{"c":[]}],"n":2,"m":[{"z":0}]})";
  EXPECT_EQ(row.joined(), text);
  EXPECT_EQ(row.text_size(), text.size());
  // Three texts come from this row and its blocks as "{"list":[", the entries and the last entry,
  // then "]"; the spliced row adds its text, its plain block and "}", which makes seven.
  ASSERT_EQ(row.blocks().size(), 7u);
  EXPECT_EQ(row.blocks()[1], entries) << "the block itself, not a copy";
  EXPECT_EQ(row.blocks()[3]->text(), "]");
  EXPECT_FALSE(row.marked());

  JsonPieces marked;
  const std::string mark = "{\"n\":\"\xEF\xBF\xBF\"},";
  marked.add(JsonBlock::entries(mark, {static_cast<std::uint32_t>(mark.size())}));
  marked.finish();
  EXPECT_TRUE(marked.marked());
}

// Entries of a long list as a writer makes them: alike in their keys,
// different in their values.
JsonBlockPtr gift_entries(int count) {
  std::string text;
  std::vector<std::uint32_t> ends;
  for (int i = 0; i < count; ++i) {
    text += R"({"giftName":"Rose","messageId":")" + std::to_string(7312345678901234567 + i * 7919) +
            R"(","userName":"viewer )" + std::to_string(i % 37) + R"(","quantity":)" + std::to_string(i % 5) + "},";
    // The end is taken after the comma is appended, so it counts as part of the entry, the last
    // one included.
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  return JsonBlock::entries(std::move(text), std::move(ends));
}

TEST(JsonPieces, APackedBlockIsTheSameBlockHoldingItsTextCompressedUntilRead) {
  const JsonBlockPtr block = gift_entries(200);
  const JsonBlockPtr packed = JsonBlock::packed(block);
  // Packing returns the same pointer when nothing is gained, so a differing pointer shows that
  // compression took place.
  ASSERT_NE(packed, block);
  EXPECT_TRUE(packed->is_packed());
  EXPECT_FALSE(packed->text_held());
  EXPECT_EQ(packed->id(), block->id());
  EXPECT_NE(gift_entries(1)->id(), block->id());
  EXPECT_EQ(packed->size(), block->size());
  EXPECT_EQ(packed->piece_count(), block->piece_count());
  EXPECT_TRUE(packed->entry_block());
  // Less than a third of the text size may be held, which the repeated keys and short cycles of
  // values make reachable.
  EXPECT_LT(packed->held_bytes() * 3, block->size());

  // Joining a row with it or writing it out leaves it packed.
  JsonPieces row;
  row.text() = "[";
  row.add(packed);
  row.text() += "]";
  row.finish();
  EXPECT_EQ(row.text_size(), block->size() + 2);
  EXPECT_EQ(row.joined(), "[" + block->text() + "]");
  EXPECT_FALSE(packed->text_held());

  // Reading a piece unpacks it once; packing it again shares the
  // compressed text and holds nothing else.
  EXPECT_EQ(pieces_of(*packed), pieces_of(*block));
  EXPECT_TRUE(packed->text_held());
  EXPECT_EQ(packed->text(), block->text());
  // Made from a block that now holds both forms, so the result has to leave the unpacked text
  // behind.
  const JsonBlockPtr again = JsonBlock::packed(packed);
  ASSERT_NE(again, packed);
  EXPECT_EQ(again->id(), block->id());
  EXPECT_FALSE(again->text_held());
  // This has to come before again->text() below: a packed block without its text is returned as it
  // is, but reading it makes it hold the text.
  EXPECT_EQ(JsonBlock::packed(again), again);
  EXPECT_EQ(again->text(), block->text());

  // A text that does not shrink stays as it is.
  const JsonBlockPtr short_block = JsonBlock::entries(R"({"a":1},)", {8});
  EXPECT_EQ(JsonBlock::packed(short_block), short_block);
  EXPECT_FALSE(short_block->is_packed());
}

TEST(JsonPieces, APackedBlockReadOnManyThreadsAtOnceUnpacksOnce) {
  const JsonBlockPtr block = gift_entries(300);
  for (int round = 0; round < 20; ++round) {
    // A fresh packed block each round, since one that has been read is already unpacked and would
    // leave the threads nothing to race for.
    const JsonBlockPtr packed = JsonBlock::packed(block);
    ASSERT_TRUE(packed->is_packed());
    std::vector<const char*> seen(4, nullptr);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < seen.size(); ++t) {
      readers.emplace_back([&, t] {
        const std::string_view piece = packed->piece(static_cast<std::size_t>(round) + t).text;
        EXPECT_EQ(piece, block->piece(static_cast<std::size_t>(round) + t).text);
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed;
        // the joins below come before the pointers are read.
        seen[t] = packed->text().data();
      });
    }
    for (auto& reader : readers) reader.join();
    // EXPECT_EQ on char pointers compares addresses, not contents, so a second unpacked copy would
    // fail here.
    for (const char* data : seen) EXPECT_EQ(data, seen[0]) << "one text for every reader";
  }
}

}  // namespace
