#include "core/json_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace zelto;
using Cut = std::vector<std::pair<std::string, bool>>;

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
  row.splice(std::move(more));
  EXPECT_FALSE(row.finished());
  row.finish();
  const std::string text = R"({"list":[{"a":1},{"b":"x"},{"c":[]}],"n":2,"m":[{"z":0}]})";
  EXPECT_EQ(row.joined(), text);
  EXPECT_EQ(row.text_size(), text.size());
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

}  // namespace
