#pragma once
// A long JSON text as a row of shared, never changed blocks, each cut into
// the pieces a page's bridge builds the text from: an entry of a list is a
// value piece of its own (parsed once, kept while unchanged), the text
// around the entries goes in plain pieces. A writer that keeps most of a
// text from one state to the next (a round's gift list) hands on the same
// blocks, so that a reader holding the last row takes every block it finds
// there as it is (by its id) and looks only at the new ones. A block that
// stays for long can be held compressed (JsonBlock::packed): readers that
// know it by its id never read its text again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

/// One block of a row: its text and the pieces it is cut into. A block is
/// never changed; a reader that holds it knows it again by its id.
class JsonBlock {
 public:
  /// A fragment of the text, cut by cut_json_text.
  static std::shared_ptr<const JsonBlock> plain(std::string text);
  /// Neighbouring entries of one list, each a value piece: `ends[i]` is
  /// where entry i ends in `text` (after its comma, when it has one).
  static std::shared_ptr<const JsonBlock> entries(std::string text, std::vector<std::uint32_t> ends);
  /// The same block (same id, text and pieces) holding its text compressed
  /// until it is read: for a block that stays in the rows for long and that
  /// their readers know by its id, seldom reading it again. A packed block
  /// whose text was read gives a new one that holds only the compressed
  /// text again; `block` itself when packing does not pay.
  static std::shared_ptr<const JsonBlock> packed(const std::shared_ptr<const JsonBlock>& block);
  ~JsonBlock();
  JsonBlock(const JsonBlock&) = delete;
  JsonBlock& operator=(const JsonBlock&) = delete;

  /// The same for a block and its packed forms; no other block has it.
  std::uint64_t id() const noexcept { return id_; }
  /// The text. A packed block unpacks it at the first call (on any thread)
  /// and keeps it from then on.
  const std::string& text() const;
  /// The text's length (without unpacking it).
  std::size_t size() const noexcept { return size_; }
  /// Appends the text to `out`; a packed block does not keep the text.
  void append_to(std::string& out) const;
  std::size_t piece_count() const noexcept { return ends_.size(); }
  JsonPiece piece(std::size_t i) const;
  /// Made of list entries only (entries()).
  bool entry_block() const noexcept { return entry_block_; }
  /// Whether the text holds the value mark (holds_value_mark).
  bool marked() const noexcept { return marked_; }
  /// Whether the text is held compressed (packed()).
  bool is_packed() const noexcept { return packed_ != nullptr; }
  /// Whether the text is in memory as it is (a plain block, or a packed one
  /// that was read).
  bool text_held() const noexcept;
  /// The bytes of text held now (the compressed ones while packed and unread).
  std::size_t held_bytes() const noexcept;

 private:
  JsonBlock() = default;
  std::uint64_t id_ = 0;
  std::size_t size_ = 0;
  mutable std::string text_;                   // empty in a packed block until read
  std::shared_ptr<const std::string> packed_;  // the compressed text, shared by a block's packed forms
  mutable std::once_flag unpacked_once_;
  mutable std::atomic<bool> unpacked_{false};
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
