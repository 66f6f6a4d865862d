#pragma once
// The widget server's store: the registered overlay clients and the newest
// data of every widget kind, and the operations that turn each change into
// JSON frames for exactly the clients that show it. Every operation of
// WidgetStore runs under the store lock (WidgetServer::lock_store) and
// returns without waiting: sending only puts a frame on an unbounded queue.

#include "core/clock.hpp"
#include "core/ordered_map.hpp"
#include "widget_server/envelope.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelto::widget {

using Json = nlohmann::json;

/// The overlay widget kinds, numbered as on the wire.
enum class WidgetKind : std::uint8_t {
  main = 0,
  leaderboard = 1,
  effect = 2,
  user_rank = 3,
  voting_tool = 4,
  lucky_draw = 5,
  profile_border = 6,
  like_board = 7,
  fountain = 8,
  label_printer = 9,
};

/// "main", "leaderboard", …, "label_printer": the "widget" of every frame.
std::string_view widget_wire_name(WidgetKind kind);
/// "Main", "UserRank", …: the kind as the log names it.
std::string_view widget_kind_variant_name(WidgetKind kind);
/// The kind of a runtime link's "kind" text ("user_rank", "voting-tool",
/// "lucky-draw", "profile-border", "like-board", "label-printer", …), matched
/// exactly; nothing for any other text.
std::optional<WidgetKind> widget_kind_from_link_text(std::string_view text);
/// main, leaderboard, effect and user_rank.
bool is_runtime_kind(WidgetKind kind);

/// The two relays and the client kind each serves.
enum class RelayKind : std::uint8_t { fountain = 0, label_printer = 1 };
WidgetKind relay_client_kind(RelayKind kind);

/// The tools addressed by feature number.
enum class ToolFeature : std::uint8_t { voting = 0, lucky_draw = 1, like_board = 2 };

/// A client with more queued bytes than this misses broadcast frames.
inline constexpr std::uint64_t kBackPressureLimit = 262144;
/// Heartbeat replies skip the broadcast limit; above this many queued bytes
/// they are dropped too, so a widget that asks and never reads stays bounded.
inline constexpr std::uint64_t kHeartbeatQueueCeiling = 1048576;
/// Runtime states kept per widget token.
inline constexpr std::size_t kRuntimeMapLimit = 200;
/// Clients kept per kind and token, and in all, besides a newcomer.
inline constexpr std::size_t kClientsPerKindAndToken = 4;
inline constexpr std::size_t kClientsInAll = 50;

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
std::optional<RuntimeLink> read_runtime_link(const Json& value);

/// The text of one frame: {"payload","seq"?,"ts","type","widget"}, keys in
/// byte order, "seq" written as a float and only when given and finite.
std::string build_widget_frame_text(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                    const Json& payload, std::optional<double> seq);

/// A frame and its de-duplication key: the same object without "ts" and
/// with "seq": null, so frames equal in payload, type and widget share it.
struct WidgetFrame {
  std::string text;
  std::string key;
};
WidgetFrame build_widget_frame_and_key(std::int64_t now_ms, std::string_view type, std::string_view widget,
                                       const Json& payload, std::optional<double> seq);

/// The seq of a tool snapshot: null 0, true 1, false 0, a finite number
/// itself, a trimmed decimal text its value (empty 0); nothing otherwise.
std::optional<double> snapshot_seq_value(const Json& value);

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
  std::shared_ptr<ClientLink> link;
};

/// A profile-border or relay page configuration.
struct WidgetPageConfig {
  std::string widgetToken;                  ///< trimmed
  std::optional<std::string> roomTiktokId;  ///< as received
  Json config;                              ///< always an object
};

/// The six-text settings object of a profile-border configuration.
Json normalize_profile_border_settings(const Json* config);

class WidgetStore {
 public:
  explicit WidgetStore(const Clock& clock);
  WidgetStore(const WidgetStore&) = delete;
  WidgetStore& operator=(const WidgetStore&) = delete;

  // --- Clients ---------------------------------------------------------

  /// Admits a connection made through `link` (its token and account are
  /// checked against the store's user token), enforces the client limits,
  /// registers it under the next id, sends its first snapshot and rewrites
  /// the relay flags. A refused widget gets the "Invalid widget user" error
  /// frame and close, and the answer is nothing.
  std::optional<std::uint64_t> register_widget_client(const RuntimeLink& link, std::shared_ptr<ClientLink> handle);
  /// Removes a client whose connection ended (an unknown id does nothing)
  /// and rewrites the relay flags.
  void remove_client(std::uint64_t id);
  /// Queues a close frame, marks the link closed and removes the client.
  void close_widget_client(std::uint64_t id, std::uint16_t code, std::string_view reason);
  /// Closes, in registry order, the clients that came through one of `codes`.
  void close_link_clients(const std::vector<std::string>& codes, std::uint16_t code, std::string_view reason);
  /// Delivery to one client with back-pressure and de-duplication; `key`
  /// defaults to the text itself.
  void send_widget_frame_to_client(std::uint64_t id, std::string_view text, bool deduplicate,
                                   const std::string* key = nullptr);
  /// has_fountain_clients / has_label_printer_clients from a scan.
  void refresh_relay_flags();
  /// Answers a heartbeat request on `link` while the link is open.
  void reply_widget_heartbeat(ClientLink& link, std::string_view text) const;

  // --- Runtime state ---------------------------------------------------

  /// The runtime service's push: stored as the current runtime and, under
  /// its trimmed widgetToken, in the runtime map; then published.
  void accept_runtime_state(Json state);
  /// The ticket-adjustment push: stored as sent, and the current runtime's
  /// token republished when its configId matches.
  void accept_ticket_adjustments(Json adjustments);
  /// A runtime preview: stored under `token` in the runtime map, then published.
  void store_runtime_preview(const std::string& token, Json snapshot);
  /// Prunes the runtime map, advances seq and sends the main, effect and
  /// leaderboard frames of `token`; then schedules the user-rank refresh.
  void republish_runtime_token(const std::string& token);
  void publish_runtime_update(WidgetKind kind, std::string_view type, const std::string& token, double seq);
  bool is_current_runtime_token(std::string_view token) const;
  /// The payload a runtime-kind client of `token` is shown, if any.
  std::optional<Json> project_runtime_for_widget(WidgetKind kind, std::string_view token) const;
  /// Sends `text` without de-duplication to the clients of `kind` whose
  /// token is the current runtime's.
  void send_to_current_runtime_clients(WidgetKind kind, std::string_view text);
  /// A runtime event to the main and effect clients of the current runtime
  /// (type "event", the current seq), re-arming the user-rank refresh for
  /// the events that change rankings.
  void relay_runtime_event(const Json& event);

  /// Arms the coalesced user-rank refresh for `token`.
  void schedule_user_rank_refresh(const std::string& token);
  /// The refresh itself (the 400 ms timer runs it under the lock).
  void run_user_rank_refresh();
  /// Reads and clears the flag that asks the lock's releaser to start the timer.
  bool take_user_rank_task_needed();

  // --- Tools -----------------------------------------------------------

  /// Replaces a tool's state and sends its snapshots (feature order 0..2).
  void accept_tool_state(ToolFeature feature, Json state);
  void publish_feature_snapshot(ToolFeature feature);
  std::optional<Json> build_feature_payload(ToolFeature feature, std::string_view token) const;

  // --- Profile border --------------------------------------------------

  void store_profile_border_config(const Json& payload);
  void remove_profile_border_config(std::string_view configId);
  std::optional<Json> build_profile_border_snapshot(std::uint64_t id) const;

  // --- Relays ----------------------------------------------------------

  void store_relay_widget_config(RelayKind kind, const Json& payload);
  std::optional<Json> build_relay_config_snapshot(RelayKind kind, std::uint64_t id) const;
  /// One relay event to every client of the relay's kind that takes `room`.
  void push_relay_event(RelayKind kind, const Json& payload, const std::optional<std::string>& room);
  bool relay_client_accepts(RelayKind kind, const WidgetClient& client, const std::optional<std::string>& room) const;
  /// A "fountain_clear" frame to the fountain clients that take `room`.
  void clear_fountain(const std::optional<std::string>& room);
  /// Label-printer clients, all or those of one configId.
  std::uint64_t label_printer_client_count(const std::optional<std::string>& configId) const;

  // --- Account ---------------------------------------------------------

  /// Stores the trimmed token; a change closes every client (1012 "account
  /// changed") and forgets the old account's data. True when it changed.
  bool set_user_token(std::string_view token);

  // --- Reading ---------------------------------------------------------

  const Clock& clock() const { return clock_; }
  const std::map<std::uint64_t, WidgetClient>& clients() const { return clients_; }
  const WidgetClient* find_client(std::uint64_t id) const;
  const std::string& user_token() const { return user_token_; }
  double seq() const { return seq_; }
  std::uint64_t next_client_id() const { return next_client_id_; }
  const InsertionOrderedMap<std::shared_ptr<const Json>>& runtimes() const { return runtimes_; }
  const Json* current_runtime() const { return current_runtime_.get(); }
  const std::optional<Json>& ticket_adjustments() const { return ticket_adjustments_; }
  const std::optional<Json>& tool_state(ToolFeature feature) const {
    return tool_states_[static_cast<std::size_t>(feature)];
  }
  const InsertionOrderedMap<WidgetPageConfig>& profile_border_configs() const { return profile_border_; }
  const InsertionOrderedMap<WidgetPageConfig>& relay_configs(RelayKind kind) const {
    return relay_configs_[static_cast<std::size_t>(kind)];
  }
  const std::optional<std::string>& pending_user_rank_token() const { return pending_user_rank_token_; }
  bool user_rank_refresh_scheduled() const { return user_rank_refresh_scheduled_; }
  /// Readable without the lock.
  bool has_fountain_clients() const { return has_fountain_clients_.load(); }
  bool has_label_printer_clients() const { return has_label_printer_clients_.load(); }

 private:
  bool any_client_of(WidgetKind kind) const;
  std::optional<WidgetFrame> first_snapshot_frame(const WidgetClient& client) const;
  void send_initial_snapshot(std::uint64_t id);
  // Seals to one client unless it is closed or over the limit; removes it
  // when the queue is gone. Used where there is no de-duplication.
  void deliver_without_key(std::uint64_t id, std::string_view text);
  const WidgetPageConfig* relay_config(RelayKind kind, const std::string& configId) const;

  const Clock& clock_;
  std::map<std::uint64_t, WidgetClient> clients_;  // ids only grow: map order is registration order
  InsertionOrderedMap<std::shared_ptr<const Json>> runtimes_;
  InsertionOrderedMap<WidgetPageConfig> profile_border_;
  InsertionOrderedMap<WidgetPageConfig> relay_configs_[2];
  std::string user_token_;
  std::optional<std::string> pending_user_rank_token_;
  std::shared_ptr<const Json> current_runtime_;
  std::optional<Json> ticket_adjustments_;
  std::optional<Json> tool_states_[3];
  double seq_ = 0;
  std::uint64_t next_client_id_ = 1;
  bool user_rank_refresh_scheduled_ = false;
  bool user_rank_task_needed_ = false;
  std::atomic<bool> has_fountain_clients_{false};
  std::atomic<bool> has_label_printer_clients_{false};
};

}  // namespace zelto::widget
