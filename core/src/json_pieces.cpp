#include "core/json_pieces.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zelto {

namespace {

// Cuts `text` after every "}," into plain pieces.
void cut_plain(std::string_view text, std::vector<JsonPiece>& pieces) {
  std::size_t start = 0;
  for (auto at = text.find("},"); at != std::string_view::npos; at = text.find("},", at + 2)) {
    pieces.push_back({text.substr(start, at + 2 - start)});
    start = at + 2;
  }
  if (start < text.size()) pieces.push_back({text.substr(start)});
}

std::uint64_t next_block_id() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// A middle level: a block is packed once and stays so for most of a round,
// so a better ratio is worth more than speed.
constexpr int kPackLevel = 6;
// Packing pays when the compressed text is at most this share of it.
constexpr std::size_t kPackedAtMostPercent = 60;

// The compressed text, or empty when it does not pay.
std::string deflate_text(std::string_view text) {
  thread_local std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(kPackLevel), &libdeflate_free_compressor);
  if (!compressor) return {};
  std::string out(libdeflate_deflate_compress_bound(compressor.get(), text.size()), '\0');
  const std::size_t size =
      libdeflate_deflate_compress(compressor.get(), text.data(), text.size(), out.data(), out.size());
  if (size == 0 || size * 100 > text.size() * kPackedAtMostPercent) return {};
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

void inflate_text(const std::string& packed, std::size_t size, char* out) {
  thread_local std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  std::size_t got = 0;
  if (!decompressor || libdeflate_deflate_decompress(decompressor.get(), packed.data(), packed.size(), out, size,
                                                     &got) != LIBDEFLATE_SUCCESS ||
      got != size) {
    // Our own compressed text: failing to read it back is memory gone bad.
    std::fputs("json_pieces: a packed block does not unpack\n", stderr);
    std::abort();
  }
}

}  // namespace

bool holds_value_mark(std::string_view text) {
  if (text.find("\xEF\xBF\xBF") != std::string_view::npos) return true;
  for (auto at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    const auto unit = text.substr(at + 2, 4);
    if (unit.size() == 4 && std::all_of(unit.begin(), unit.end(), [](char c) { return c == 'f' || c == 'F'; }))
      return true;
  }
  return false;
}

std::vector<JsonPiece> cut_json_text(std::string_view text) {
  std::vector<JsonPiece> pieces;
  if (holds_value_mark(text)) {
    cut_plain(text, pieces);
    return pieces;
  }
  std::vector<char> open;        // the containers around the current character
  std::size_t plain_start = 0;   // where the text around the values resumes
  std::size_t value_start = 0;
  std::size_t value_depth = 0;   // containers around the open value; 0: none open
  bool in_text = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_text) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_text = false;
      continue;
    }
    if (c == '"') {
      in_text = true;
    } else if (c == '{' || c == '[') {
      if (c == '{' && value_depth == 0 && !open.empty() && open.back() == '[') {
        cut_plain(text.substr(plain_start, i - plain_start), pieces);
        value_start = i;
        value_depth = open.size() + 1;
      }
      open.push_back(c);
    } else if ((c == '}' || c == ']') && !open.empty()) {
      const bool closes_value = c == '}' && open.size() == value_depth;
      open.pop_back();
      if (closes_value) {
        std::size_t end = i + 1;
        if (end < text.size() && text[end] == ',') ++end;
        pieces.push_back({text.substr(value_start, end - value_start), true});
        plain_start = end;
        value_depth = 0;
        i = end - 1;
      }
    }
  }
  cut_plain(text.substr(value_depth != 0 ? value_start : plain_start), pieces);
  return pieces;
}

JsonBlockPtr JsonBlock::plain(std::string text) {
  std::shared_ptr<JsonBlock> block(new JsonBlock());
  block->id_ = next_block_id();
  block->size_ = text.size();
  block->text_ = std::move(text);
  const std::string_view all = block->text_;
  const auto pieces = cut_json_text(all);
  block->ends_.reserve(pieces.size());
  block->values_.reserve(pieces.size());
  for (const auto& piece : pieces) {
    block->ends_.push_back(static_cast<std::uint32_t>(piece.text.data() + piece.text.size() - all.data()));
    block->values_.push_back(piece.value);
  }
  block->marked_ = holds_value_mark(all);
  return block;
}

JsonBlockPtr JsonBlock::entries(std::string text, std::vector<std::uint32_t> ends) {
  std::shared_ptr<JsonBlock> block(new JsonBlock());
  block->id_ = next_block_id();
  block->size_ = text.size();
  block->text_ = std::move(text);
  block->ends_ = std::move(ends);
  block->entry_block_ = true;
  block->marked_ = holds_value_mark(block->text_);
  return block;
}

JsonBlockPtr JsonBlock::packed(const JsonBlockPtr& block) {
  if (block->is_packed() && !block->text_held()) return block;
  std::shared_ptr<const std::string> packed = block->packed_;
  if (!packed) {
    std::string bytes = deflate_text(block->text_);
    if (bytes.empty()) return block;
    packed = std::make_shared<const std::string>(std::move(bytes));
  }
  std::shared_ptr<JsonBlock> twin(new JsonBlock());
  twin->id_ = block->id_;
  twin->size_ = block->size_;
  twin->packed_ = std::move(packed);
  twin->ends_ = block->ends_;
  twin->values_ = block->values_;
  twin->entry_block_ = block->entry_block_;
  twin->marked_ = block->marked_;
  return twin;
}

JsonBlock::~JsonBlock() = default;

const std::string& JsonBlock::text() const {
  if (!packed_) return text_;
  std::call_once(unpacked_once_, [this] {
    std::string text(size_, '\0');
    inflate_text(*packed_, size_, text.data());
    text_ = std::move(text);
    unpacked_.store(true, std::memory_order_release);
  });
  return text_;
}

void JsonBlock::append_to(std::string& out) const {
  if (!packed_ || text_held()) {
    out += text();
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + size_);
  inflate_text(*packed_, size_, out.data() + at);
}

bool JsonBlock::text_held() const noexcept { return !packed_ || unpacked_.load(std::memory_order_acquire); }

std::size_t JsonBlock::held_bytes() const noexcept {
  if (!packed_) return text_.size();
  return packed_->size() + (text_held() ? size_ : 0);
}

JsonPiece JsonBlock::piece(std::size_t i) const {
  const std::size_t start = i == 0 ? 0 : ends_[i - 1];
  return {std::string_view(text()).substr(start, ends_[i] - start), entry_block_ || values_[i]};
}

void JsonPieces::close_open() {
  if (open_.empty()) return;
  auto block = JsonBlock::plain(std::move(open_));
  open_.clear();
  size_ += block->size();
  marked_ = marked_ || block->marked();
  blocks_.push_back(std::move(block));
}

void JsonPieces::add(JsonBlockPtr block) {
  close_open();
  if (block->size() == 0) return;
  size_ += block->size();
  marked_ = marked_ || block->marked();
  blocks_.push_back(std::move(block));
}

void JsonPieces::splice(JsonPieces&& more) {
  if (!more.blocks_.empty()) {
    close_open();
    blocks_.reserve(blocks_.size() + more.blocks_.size());
    for (auto& block : more.blocks_) blocks_.push_back(std::move(block));
    size_ += more.size_;
    marked_ = marked_ || more.marked_;
  }
  open_ += more.open_;
  more = JsonPieces();
}

void JsonPieces::finish() { close_open(); }

void JsonPieces::append_to(std::string& out) const {
  out.reserve(out.size() + text_size());
  for (const auto& block : blocks_) block->append_to(out);
  out += open_;
}

std::string JsonPieces::joined() const {
  std::string out;
  append_to(out);
  return out;
}

}  // namespace zelto
