#include "runtime_engine/model/snapshot_text.hpp"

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
thread_local ListTextContext* active_context = nullptr;
}  // namespace

ListTextContext* active_list_text() noexcept { return active_context; }

ListTextContext* set_active_list_text(ListTextContext* context) noexcept {
  ListTextContext* previous = active_context;
  active_context = context;
  return previous;
}

SuspendListText::SuspendListText() noexcept : saved_(active_context) { active_context = nullptr; }
SuspendListText::~SuspendListText() { active_context = saved_; }

std::string element_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace detail

namespace {

// A text that the serialiser writes as it stands: printable ASCII without
// quote or backslash (every key the writers use, most values).
bool plain_text(const std::string& text) {
  for (const char c : text) {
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

  Json placeholder(const detail::ListSlotBase& slot) override {
    placed.push_back(&slot);
    return Json::binary({}, placed.size() - 1);
  }

  void append_list(std::string& out, const detail::ListSlotBase& slot) const {
    out += '[';
    bool first = true;
    for (const auto& text : slot.texts) {
      if (!first) out += ',';
      first = false;
      out += text;
    }
    out += ']';
  }

  void append_value(std::string& out, const Json& value) const {
    switch (value.type()) {
      case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
          if (!first) out += ',';
          first = false;
          append_string(out, key);
          out += ':';
          append_value(out, member);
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
          append_value(out, element);
        }
        out += ']';
        return;
      }
      case Json::value_t::binary:
        append_list(out, *placed.at(static_cast<std::size_t>(value.get_binary().subtype())));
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

Status SnapshotTextCache::append(std::string& out, const RuntimeSnapshot& snapshot) {
  Impl& impl = *impl_;
  const std::size_t mark = out.size();
  ++impl.writes;
  impl.placed.clear();
  try {
    Result<Json> written = [&] {
      ActiveWrite active(&impl);
      return write_runtime_snapshot(snapshot);
    }();
    if (!written.ok()) {
      clear();
      return fail(written.error());
    }
    // Lists the snapshot no longer holds are not kept.
    std::size_t kept = 0;
    for (auto it = impl.slots.begin(); it != impl.slots.end();) {
      if (it->second.used != impl.writes) {
        it = impl.slots.erase(it);
      } else {
        kept += it->second.slot->text_bytes + it->second.slot->texts.size();
        ++it;
      }
    }
    out.reserve(mark + kept + 4096);
    impl.append_value(out, *written);
    impl.placed.clear();
    return {};
  } catch (const std::exception& error) {
    out.resize(mark);
    clear();
    return fail(error.what());
  }
}

Result<std::string> SnapshotTextCache::write(const RuntimeSnapshot& snapshot) {
  std::string out;
  auto status = append(out, snapshot);
  if (!status.ok()) return fail(status.error());
  return out;
}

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
