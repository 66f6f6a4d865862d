#pragma once
// The runtime snapshot written as JSON text with all its lists, for the user
// interface, at a cost that follows what changed rather than what the
// snapshot holds.

#include <cstddef>
#include <memory>
#include <string>

#include "core/json_pieces.hpp"
#include "core/result.hpp"
#include "runtime_engine/model/snapshot_runtime.hpp"

namespace zelto::engine {

/// Keeps the written text of a snapshot's long lists (gift details,
/// contributions, round records of every mode part) between writes, in
/// shared blocks of entries. Each
/// write matches those lists against what it kept of their elements and
/// writes only the elements that differ, so a gift that adds one entry or
/// grows one combo costs that entry, not the round. Of a node list (the
/// running gift lists) it keeps a share of each element's node, which the
/// list never writes again while shared, so it holds no second copy of the
/// round's gifts; of any other list a copy of each element. What it keeps is
/// bounded by the last snapshot written: lists that were not in it are
/// dropped. A block of entries that stayed through many writes is held
/// packed (JsonBlock::packed) from then on: a long round's older gifts cost
/// their compressed text, and a reader unpacks a block only to read it.
/// Owned by the one publisher that writes the snapshots; not for two threads
/// at once.
class SnapshotTextCache {
 public:
  SnapshotTextCache();
  ~SnapshotTextCache();
  SnapshotTextCache(SnapshotTextCache&&) noexcept;
  SnapshotTextCache& operator=(SnapshotTextCache&&) noexcept;

  /// Appends the snapshot's text with all lists to `out`: byte for byte what
  /// `write_runtime_snapshot(snapshot)` dumps compactly with invalid UTF-8
  /// replaced (as the shell serialises event payloads). Fails only when the
  /// JSON layer fails; `out` is then left as it was.
  Status append(std::string& out, const RuntimeSnapshot& snapshot);
  /// The same text as a row of blocks appended to `out` (unfinished: more
  /// may follow). Each long list's entries go in shared blocks of up to a few
  /// hundred entries; a write keeps every block whose entries all stay, in
  /// order, so that from one write to the next the rows share the blocks
  /// of what did not change.
  Status append(JsonPieces& out, const RuntimeSnapshot& snapshot);
  /// The same into a string of its own.
  Result<std::string> write(const RuntimeSnapshot& snapshot);

  /// Bytes of list text kept now.
  std::size_t kept_text_bytes() const noexcept;
  /// Forgets every kept list.
  void clear() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The compact text of a value as the shell serialises event payloads
/// (invalid UTF-8 replaced), appended to `out`.
void append_json_text(std::string& out, const nlohmann::json& value);

}  // namespace zelto::engine
