#include "core/detail/pending_op.hpp"

#include <vector>

namespace zelto::detail {

namespace asio = boost::asio;

class ParkedRegistry {
 public:
  std::mutex mutex;
  ParkedEntry* head = nullptr;
  bool shut_down = false;
};

namespace {

// Lives in the execution context; its shutdown runs while the context's
// other services still exist, before the context's own queue is destroyed.
class ParkedOpsService final : public asio::execution_context::service {
 public:
  using key_type = ParkedOpsService;
  static inline asio::execution_context::id id;

  explicit ParkedOpsService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), registry(std::make_shared<ParkedRegistry>()) {}

  void shutdown() override {
    std::vector<std::unique_ptr<ParkedParts>> taken;
    {
      std::lock_guard lock(registry->mutex);
      registry->shut_down = true;
      for (ParkedEntry* e = registry->head; e != nullptr;) {
        ParkedEntry* next = e->next;
        e->listed = false;
        e->abandoned = true;
        e->prev = e->next = nullptr;
        if (auto parts = e->take_parts()) taken.push_back(std::move(parts));
        e = next;
      }
      registry->head = nullptr;
    }
    // Destroying a handler frees its coroutine frames, whose destructors may
    // complete other ops: outside the lock.
    taken.clear();
  }

  const std::shared_ptr<ParkedRegistry> registry;
};

}  // namespace

std::shared_ptr<ParkedRegistry> parked_registry(asio::execution_context& ctx) {
  return asio::use_service<ParkedOpsService>(ctx).registry;
}

void parked_add(ParkedRegistry& registry, ParkedEntry& entry) {
  std::lock_guard lock(registry.mutex);
  if (registry.shut_down) return;
  entry.prev = nullptr;
  entry.next = registry.head;
  if (registry.head) registry.head->prev = &entry;
  registry.head = &entry;
  entry.listed = true;
}

bool parked_remove(ParkedRegistry& registry, ParkedEntry& entry) {
  std::lock_guard lock(registry.mutex);
  if (entry.abandoned) return false;
  if (!entry.listed) return true;
  if (entry.prev)
    entry.prev->next = entry.next;
  else
    registry.head = entry.next;
  if (entry.next) entry.next->prev = entry.prev;
  entry.prev = entry.next = nullptr;
  entry.listed = false;
  return true;
}

}  // namespace zelto::detail
