#pragma once
// A long JSON text as a row of shared, never changed blocks, each cut into
// the pieces a page's bridge builds the text from: an entry of a list is a
// value piece of its own (parsed once, kept while unchanged), the text
// around the entries goes in plain pieces. A writer that keeps most of a
// text from one state to the next (a round's gift list) hands on the same
// blocks, so that a reader holding the last row takes every block it finds
// there as it is and looks only at the new ones.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

/// A piece of a JSON text: a value of its own (an entry of a list, with the
/// comma after it), or a piece of the text around such values.
struct JsonPiece {
  std::string_view text;
  bool value = false;
};

/// Whether the text holds the character U+FFFF (raw or escaped), which pages
/// use to mark the places of values in the text around them.
bool holds_value_mark(std::string_view text);

/// The JSON text in pieces that joined are the text: each object that is an
/// entry of a list (not inside another such entry) is a value piece, with
/// the comma after it; the text around them is cut after every "}," . A text
/// that holds the value mark has no value pieces. `text` may be a fragment
/// of a JSON text that starts and ends outside strings: only lists wholly
/// inside it give value pieces.
std::vector<JsonPiece> cut_json_text(std::string_view text);

/// One block of a row: its text and the pieces it is cut into.
class JsonBlock {
 public:
  /// A fragment of the text, cut by cut_json_text.
  static std::shared_ptr<const JsonBlock> plain(std::string text);
  /// Neighbouring entries of one list, each a value piece: `ends[i]` is
  /// where entry i ends in `text` (after its comma, when it has one).
  static std::shared_ptr<const JsonBlock> entries(std::string text, std::vector<std::uint32_t> ends);

  const std::string& text() const noexcept { return text_; }
  std::size_t piece_count() const noexcept { return ends_.size(); }
  JsonPiece piece(std::size_t i) const noexcept;
  /// Made of list entries only (entries()).
  bool entry_block() const noexcept { return entry_block_; }
  /// Whether the text holds the value mark (holds_value_mark).
  bool marked() const noexcept { return marked_; }

 private:
  explicit JsonBlock(std::string text) : text_(std::move(text)) {}
  std::string text_;
  std::vector<std::uint32_t> ends_;  // each piece's end in the text
  std::vector<bool> values_;         // each piece's kind (plain blocks only)
  bool entry_block_ = false;
  bool marked_ = false;
};

using JsonBlockPtr = std::shared_ptr<const JsonBlock>;

/// A JSON text as a row of blocks, written front to back: plain text goes
/// into an open buffer that becomes a plain block before the next block
/// added and at finish().
class JsonPieces {
 public:
  /// The open plain text, to append to.
  std::string& text() noexcept { return open_; }
  /// Adds a made block after what is written.
  void add(JsonBlockPtr block);
  /// Moves `more`'s row (and its open text) to the end of this one.
  void splice(JsonPieces&& more);
  /// Closes the open text into a block; the row is then complete.
  void finish();

  const std::vector<JsonBlockPtr>& blocks() const noexcept { return blocks_; }
  /// The text's length, the open text included.
  std::size_t text_size() const noexcept { return size_ + open_.size(); }
  /// Whether no open text is left (finish()).
  bool finished() const noexcept { return open_.empty(); }
  /// Whether any block holds the value mark (finished rows).
  bool marked() const noexcept { return marked_; }
  /// The whole text appended to `out`.
  void append_to(std::string& out) const;
  std::string joined() const;

 private:
  void close_open();
  std::vector<JsonBlockPtr> blocks_;
  std::string open_;
  std::size_t size_ = 0;
  bool marked_ = false;
};

}  // namespace zelto
