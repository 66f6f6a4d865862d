#pragma once
// The store's clients: runtime links as the user interface registers them,
// the registered widget connections, their limits and the relay flags that
// say whether any fountain or label-printer page is connected.

#include "widget_server/envelope.hpp"
#include "widget_server/widget_kind.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelto::widget {

/// Clients kept per kind and token, and in all, besides a newcomer. Past
/// the first the oldest of the kind and token goes (a reloaded page); past
/// the second an idle client goes, else the newest, so that a widget that
/// has been connected all along is not pushed out by a burst of newcomers.
inline constexpr std::size_t kClientsPerKindAndToken = 4;
inline constexpr std::size_t kClientsInAll = 50;
/// A client that has sent nothing, not even a ping's answer, for this long
/// counts as idle: longer than the server waits before it pings a silent
/// widget, so a widget that is alive never is.
inline constexpr std::chrono::seconds kIdleClientAge{45};

/// One runtime link as the user interface registers it.
struct RuntimeLink {
  std::string code;       ///< trimmed, never empty; the table key
  std::string token;      ///< trimmed, never empty; the widget token of its clients
  std::string userToken;  ///< trimmed, may be empty; the owning account
  std::optional<std::string> configId;  ///< trimmed, never empty when present
  std::optional<std::string> roomId;    ///< trimmed, never empty when present
  WidgetKind kind = WidgetKind::main;
  bool operator==(const RuntimeLink&) const = default;
};

/// Reads one link object; nothing for an object that breaks a rule.
std::optional<RuntimeLink> read_runtime_link(const nlohmann::json& value);

/// A token for the log: more than 8 characters give the first 4 and "…",
/// anything shorter "***".
std::string mask_token(std::string_view token);

/// Whether an inbound widget text is a heartbeat request: a JSON object
/// whose "type" is exactly "heartbeat". Pure, so it can run before the lock.
bool is_heartbeat_request(std::string_view text);

/// One registered widget connection.
struct WidgetClient {
  std::uint64_t id = 0;
  WidgetKind kind = WidgetKind::main;
  std::string token;      ///< compared byte for byte
  std::string userToken;  ///< the account it was admitted for
  std::optional<std::string> configId;
  std::optional<std::string> roomTiktokId;  ///< the link's room
  std::optional<std::string> linkCode;      ///< the runtime link it came through
  std::optional<std::string> lastFrameKey;  ///< de-duplication key of the last frame sent
  SteadyClock::time_point registeredAt;     ///< its last sign of life until it sends one
  std::shared_ptr<ClientLink> link;
};

/// The registered clients in registration order (ids only grow). Every way
/// a client comes or goes passes through add(), erase() or close_all(), and
/// each rewrites the relay flags, so they never outlive the last fountain or
/// label-printer client.
class ClientRegistry {
 public:
  const std::map<std::uint64_t, WidgetClient>& all() const { return clients_; }
  std::size_t size() const { return clients_.size(); }
  const WidgetClient* find(std::uint64_t id) const;
  std::uint64_t next_id() const { return next_id_; }
  bool any_of_kind(WidgetKind kind) const;

  /// Registers `client` under the next id, which it answers.
  std::uint64_t add(WidgetClient client);
  /// Removes a client; an unknown id does nothing.
  void erase(std::uint64_t id);
  /// Queues a close frame, marks the link closed and removes the client.
  void close(std::uint64_t id, std::uint16_t code, std::string_view reason);
  /// close() for every client.
  void close_all(std::uint16_t code, std::string_view reason);

  /// Writes `text` to client `id` under the broadcast limit. With a `key`,
  /// it becomes the client's last key, and with `skip_repeat` a frame of the
  /// same key is not written; without one the last key is left alone. A
  /// client whose queue is gone is removed.
  void send(std::uint64_t id, std::string_view text, std::optional<std::string_view> key, bool skip_repeat);
  /// The same for a frame sent to several clients: sealed once per key.
  void send(std::uint64_t id, SharedFrame& frame, std::optional<std::string_view> key, bool skip_repeat);

  /// has_fountain_clients / has_label_printer_clients from a scan.
  void refresh_relay_flags();
  /// Readable without the lock.
  bool has_fountain_clients() const { return has_fountain_clients_.load(); }
  bool has_label_printer_clients() const { return has_label_printer_clients_.load(); }

 private:
  std::map<std::uint64_t, WidgetClient> clients_;
  std::uint64_t next_id_ = 1;
  std::atomic<bool> has_fountain_clients_{false};
  std::atomic<bool> has_label_printer_clients_{false};
};

}  // namespace zelto::widget
