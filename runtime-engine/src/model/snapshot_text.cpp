/*
 * Turns a runtime snapshot into JSON text while reusing the text of long lists from one write to
 * the next. `append` makes the cache the thread's active context and builds a JSON value in which
 * a cached list leaves a numbered binary placeholder; the serialiser then walks that value and
 * puts the list's kept blocks where the placeholder stands. For a changed list,
 * `rebuild_list_blocks` regroups the entries first, and `age_list_blocks` packs blocks that have
 * lasted. Placeholder numbers hold for one write, so building and serialising must stay within the
 * same `append`.
 */
#include "runtime_engine/model/snapshot_text.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "snapshot_writing.hpp"

namespace zelto::engine {

using Json = nlohmann::json;

namespace detail {

namespace {
// Null means no text write is running on this thread, and `cached_list` then builds plain arrays.
// Being per thread, it keeps writes on different threads from seeing each other's cache.
thread_local ListTextContext* active_context = nullptr;
}  // namespace

ListTextContext* active_list_text() noexcept { return active_context; }

ListTextContext* set_active_list_text(ListTextContext* context) noexcept {
  ListTextContext* previous = active_context;
  active_context = context;
  return previous;
}

// With no active context, lists nested in an element come out as plain arrays. A placeholder there
// would be dumped by `element_text` as a binary value instead of the list's text.
SuspendListText::SuspendListText() noexcept : saved_(active_context) { active_context = nullptr; }
SuspendListText::~SuspendListText() { active_context = saved_; }

// These dump arguments must match those in `append_string` and `append_value`, or cached entries
// would differ from freshly serialised ones. The replace handler turns invalid UTF-8 into U+FFFD
// where the default would throw.
std::string element_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Splices the new rank's digits over the old ones, so `"rank":9,` becomes `"rank":10,` and the
// text around it is copied unchanged. When the key or its digits are not found, nullopt makes the
// caller write the element anew.
std::optional<std::string> ListRespelling<RuntimeUserContribution>::respell(std::string_view text,
                                                                            const RuntimeUserContribution& now) {
  // The keys are in byte order and only "giftCount", a number, comes
  // before "rank": its first occurrence is the key.
  constexpr std::string_view kKey = "\"rank\":";
  const std::size_t key = text.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const std::size_t from = key + kKey.size();
  std::size_t to = from;
  while (to < text.size() && (text[to] == '-' || (text[to] >= '0' && text[to] <= '9'))) ++to;
  if (to == from) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 4);
  out.append(text.substr(0, from));
  out += std::to_string(now.rank);
  out.append(text.substr(to));
  return out;
}

// Running totals with one more value than there are blocks: blocks of 256, 44 and 1 entries give
// 0, 256, 300, 301. The extra value lets callers read a block's end as `starts[b + 1]`.
std::vector<std::size_t> list_block_starts(const ListSlotBase& slot) {
  std::vector<std::size_t> starts(slot.blocks.size() + 1, 0);
  for (std::size_t b = 0; b < slot.blocks.size(); ++b) starts[b + 1] = starts[b] + slot.blocks[b]->piece_count();
  return starts;
}

namespace {

// Entry `k` of block `b` without the comma after it: only the list's last
// entry, in the last block, has none.
std::string_view bare_entry_text(const ListSlotBase& slot, std::size_t b, std::size_t k) {
  std::string_view text = slot.blocks[b]->piece(k).text;
  if (b + 1 < slot.blocks.size()) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view kept_entry_text(const ListSlotBase& slot, const std::vector<std::size_t>& starts, std::size_t i) {
  // The last start not above `i` marks its block. With starts 0, 256, 300, 301 and `i` = 256,
  // `upper_bound` lands on index 2, so `b` is 1 and the entry is number 0 of that block.
  const std::size_t b =
      static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin()) - 1;
  return bare_entry_text(slot, b, i - starts[b]);
}

void rebuild_list_blocks(ListSlotBase& slot, const std::vector<ListStretch>& stretches) {
  const auto& old = slot.blocks;
  const std::vector<std::size_t> starts = list_block_starts(slot);  // where each old block starts
  // The new list as kept blocks and groups of entries to write into blocks.
  struct Unit {
    JsonBlockPtr kept;
    std::uint32_t writes_kept = 0;  // of the kept block
    std::vector<std::string> loose;
  };
  std::vector<Unit> units;
  const auto loose = [&]() -> std::vector<std::string>& {
    if (units.empty() || units.back().kept) units.emplace_back();
    return units.back().loose;
  };
  // Moves only forward across all stretches, so the kept stretches must name old entries in rising
  // order.
  std::size_t b = 0;
  for (std::size_t s = 0; s < stretches.size(); ++s) {
    const ListStretch& stretch = stretches[s];
    if (stretch.count == 0) {
      loose().push_back(stretch.text);
      continue;
    }
    const std::size_t to = stretch.from + stretch.count;
    for (std::size_t k = stretch.from; k < to;) {
      while (starts[b + 1] <= k) ++b;
      const std::size_t block_end = starts[b + 1];
      // A kept block keeps its commas: it may end the new list only when
      // it held the old list's last entry, and it must then.
      const bool ends_list = s + 1 == stretches.size() && block_end == to;
      // Appending to blocks of 256, 44 and 1 keeps the first two, but the third has no comma and
      // no longer ends the list, so its entry goes loose. That crumb then opens the block of 44,
      // and the result is blocks of 256, 45 and 1.
      if (k == starts[b] && block_end <= to && ends_list == (b + 1 == old.size())) {
        units.push_back({old[b], b < slot.writes_kept.size() ? slot.writes_kept[b] : 0, {}});
        k = block_end;
        continue;
      }
      auto& group = loose();
      for (const std::size_t stop = std::min(block_end, to); k < stop; ++k)
        group.push_back(std::string(bare_entry_text(slot, b, k - starts[b])));
    }
  }
  // The new last entry, in a block of its own.
  JsonBlockPtr last;
  std::uint32_t last_kept = 0;
  // A kept unit at the end can only be the old last block, by the test above, so it already is a
  // single entry without a comma. Taking it out leaves only blocks with commas in `units`, which
  // `open_up` relies on when it strips one character per entry.
  if (!units.empty() && units.back().kept) {
    last = std::move(units.back().kept);
    last_kept = units.back().writes_kept;
    units.pop_back();
  } else if (!units.empty()) {
    auto& group = units.back().loose;
    std::string text = std::move(group.back());
    group.pop_back();
    if (group.empty()) units.pop_back();
    // Read before the call, because `text` is moved from in the same argument list.
    const auto size = static_cast<std::uint32_t>(text.size());
    last = JsonBlock::entries(std::move(text), {size});
  }
  // A crumb of rewritten entries joins a neighbouring block that is not full.
  const auto open_up = [](Unit& unit) {
    if (!unit.kept || unit.kept->piece_count() >= kListBlockEntries) return false;
    for (std::size_t k = 0; k < unit.kept->piece_count(); ++k) {
      std::string_view text = unit.kept->piece(k).text;
      text.remove_suffix(1);
      unit.loose.emplace_back(text);
    }
    unit.kept.reset();
    return true;
  };
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (units[u].kept || units[u].loose.size() >= kListBlockCrumb) continue;
    // The block before is tried first and the one after only if that fails. An opened unit stays
    // separate here; the writing loop below joins neighbouring loose units into one group.
    if (u > 0 && open_up(units[u - 1])) continue;
    if (u + 1 < units.size()) (void)open_up(units[u + 1]);
  }
  std::vector<JsonBlockPtr> blocks;
  std::vector<std::uint32_t> writes_kept;
  blocks.reserve(units.size() + 2);
  writes_kept.reserve(units.size() + 2);
  std::vector<std::string> group;
  const auto write_group = [&] {
    const std::size_t n = group.size();
    const std::size_t parts = (n + kListBlockEntries - 1) / kListBlockEntries;
    std::size_t at = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      // Spreads the entries evenly instead of filling blocks and leaving a small rest: 257 entries
      // make two parts, taking 257 / 2 = 128 and then 129. An empty group has zero parts and
      // writes nothing.
      const std::size_t take = (n - at) / (parts - p);
      std::size_t bytes = 0;
      for (std::size_t k = at; k < at + take; ++k) bytes += group[k].size() + 1;
      std::string text;
      text.reserve(bytes);
      std::vector<std::uint32_t> ends;
      ends.reserve(take);
      for (std::size_t k = at; k < at + take; ++k) {
        text += group[k];
        text += ',';
        // End offsets count the comma, so each piece includes it and `bare_entry_text` has to
        // strip it.
        ends.push_back(static_cast<std::uint32_t>(text.size()));
      }
      blocks.push_back(JsonBlock::entries(std::move(text), std::move(ends)));
      writes_kept.push_back(0);
      at += take;
    }
    group.clear();
  };
  for (auto& unit : units) {
    if (unit.kept) {
      write_group();
      blocks.push_back(std::move(unit.kept));
      writes_kept.push_back(unit.writes_kept);
    } else {
      for (auto& text : unit.loose) group.push_back(std::move(text));
    }
  }
  write_group();
  if (last) {
    blocks.push_back(std::move(last));
    writes_kept.push_back(last_kept);
  }
  slot.blocks = std::move(blocks);
  slot.writes_kept = std::move(writes_kept);
  slot.entries = 0;
  slot.text_bytes = 0;
  for (const auto& block : slot.blocks) {
    slot.entries += block->piece_count();
    slot.text_bytes += block->size();
  }
}

void age_list_blocks(ListSlotBase& slot) {
  slot.writes_kept.resize(slot.blocks.size(), 0);
  for (std::size_t b = 0; b < slot.blocks.size(); ++b) {
    JsonBlockPtr& block = slot.blocks[b];
    // The write that creates a block counts as its first, since ageing follows rebuilding. An
    // unpacked block is considered only when the count equals the limit, so one that is too small
    // then is not tried again at later writes.
    const std::uint32_t kept = ++slot.writes_kept[b];
    // A packed block that a reader unpacked since is packed again (its
    // compressed text shared); the one that reader holds goes with its row.
    const bool due = block->is_packed() ? block->text_held()
                                        : kept == kPackBlockAfterWrites && block->entry_block() &&
                                              block->size() >= kPackBlockFromBytes;
    if (due) block = JsonBlock::packed(block);
  }
}

}  // namespace detail

namespace {

// A text that the serialiser writes as it stands: printable ASCII without
// quote or backslash (every key the writers use, most values).
bool plain_text(const std::string& text) {
  for (const char c : text) {
    // Where `char` is signed, bytes from 0x80 up would compare as negative without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void append_string(std::string& out, const std::string& text) {
  if (plain_text(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

struct SnapshotTextCache::Impl final : detail::ListTextContext {
  struct Entry {
    std::unique_ptr<detail::ListSlotBase> slot;
    std::uint64_t used = 0;  // the number of the write that last used it
  };
  // Keyed by the list's address and its kept type, which lets the caller downcast the slot. A list
  // that moves to another address starts with an empty slot and is written whole.
  std::map<std::pair<const void*, std::type_index>, Entry> slots;
  std::vector<const detail::ListSlotBase*> placed;  // by placeholder number
  std::uint64_t writes = 0;

  detail::ListSlotBase& slot(const void* address, std::type_index type,
                             std::unique_ptr<detail::ListSlotBase> (*make)()) override {
    Entry& entry = slots.try_emplace({address, type}).first->second;
    if (!entry.slot) entry.slot = make();
    entry.used = writes;
    return *entry.slot;
  }

  // The binary subtype carries the index into `placed`, which `append_value` uses to find the slot
  // again.
  Json placeholder(const detail::ListSlotBase& slot) override {
    placed.push_back(&slot);
    return Json::binary({}, placed.size() - 1);
  }

  void append_list(JsonPieces& out, const detail::ListSlotBase& slot) const {
    // The blocks carry their own commas, so only the brackets are added.
    out.text() += '[';
    for (const auto& block : slot.blocks) out.add(block);
    out.text() += ']';
  }

  void append_value(JsonPieces& pieces, const Json& value) const {
    std::string& out = pieces.text();
    switch (value.type()) {
      case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
          if (!first) out += ',';
          first = false;
          append_string(out, key);
          out += ':';
          append_value(pieces, member);
        }
        out += '}';
        return;
      }
      case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_ref<const Json::array_t&>()) {
          if (!first) out += ',';
          first = false;
          append_value(pieces, element);
        }
        out += ']';
        return;
      }
      case Json::value_t::binary:
        append_list(pieces, *placed.at(static_cast<std::size_t>(value.get_binary().subtype())));
        return;
      case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>());
        return;
      default:
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
  }
};

SnapshotTextCache::SnapshotTextCache() : impl_(std::make_unique<Impl>()) {}
SnapshotTextCache::~SnapshotTextCache() = default;
// Moving leaves the source's `impl_` null, and `append`, `kept_text_bytes` and `clear` dereference
// it. Assign to a moved-from cache before using it again.
SnapshotTextCache::SnapshotTextCache(SnapshotTextCache&&) noexcept = default;
SnapshotTextCache& SnapshotTextCache::operator=(SnapshotTextCache&&) noexcept = default;

namespace {

// Makes a cache the active text write for the scope.
class ActiveWrite {
 public:
  explicit ActiveWrite(detail::ListTextContext* context) noexcept
      : saved_(detail::set_active_list_text(context)) {}
  ~ActiveWrite() { detail::set_active_list_text(saved_); }
  ActiveWrite(const ActiveWrite&) = delete;
  ActiveWrite& operator=(const ActiveWrite&) = delete;

 private:
  detail::ListTextContext* saved_;
};

}  // namespace

Status SnapshotTextCache::append(JsonPieces& out, const RuntimeSnapshot& snapshot) {
  Impl& impl = *impl_;
  ++impl.writes;
  impl.placed.clear();
  try {
    Result<Json> written = [&] {
      // The context is active only while the value is built, and the earlier one comes back even
      // if the writer throws.
      ActiveWrite active(&impl);
      return write_runtime_snapshot(snapshot);
    }();
    if (!written.ok()) {
      // A write that stops midway can leave a slot's chunks describing the new list while its
      // items are still the old ones. Dropping every slot makes the next write start afresh.
      clear();
      return fail(written.error());
    }
    // Lists the snapshot no longer holds are not kept.
    for (auto it = impl.slots.begin(); it != impl.slots.end();) {
      if (it->second.used != impl.writes) {
        it = impl.slots.erase(it);
      } else {
        ++it;
      }
    }
    // Built apart from `out`, so a failure during serialising leaves the caller's pieces as they
    // were.
    JsonPieces text;
    impl.append_value(text, *written);
    impl.placed.clear();
    out.splice(std::move(text));
    return {};
  } catch (const std::exception& error) {
    clear();
    return fail(error.what());
  }
}

Status SnapshotTextCache::append(std::string& out, const RuntimeSnapshot& snapshot) {
  JsonPieces pieces;
  auto status = append(pieces, snapshot);
  if (status.ok()) pieces.append_to(out);
  return status;
}

Result<std::string> SnapshotTextCache::write(const RuntimeSnapshot& snapshot) {
  std::string out;
  auto status = append(out, snapshot);
  if (!status.ok()) return fail(status.error());
  return out;
}

// Adds up totals set by `rebuild_list_blocks`; packing a block later does not update them.
std::size_t SnapshotTextCache::kept_text_bytes() const noexcept {
  std::size_t bytes = 0;
  for (const auto& [key, entry] : impl_->slots) bytes += entry.slot->text_bytes;
  return bytes;
}

void SnapshotTextCache::clear() noexcept {
  impl_->slots.clear();
  impl_->placed.clear();
}

void append_json_text(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelto::engine
