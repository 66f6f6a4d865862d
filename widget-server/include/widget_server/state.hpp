#pragma once
// The widget server's store: the registered overlay clients and the newest
// data of every widget kind, and the operations that turn each change into
// JSON frames for exactly the clients that show it. Every operation of
// WidgetStore runs under the store lock (WidgetServer::lock_store) and
// returns without waiting: sending only puts a frame on an unbounded queue.
//
// The data sits by area (store_clients, store_runtime, store_tools,
// store_pages); every frame for a client is written by frame_writer.

#include "core/clock.hpp"
#include "core/ordered_map.hpp"
#include "widget_server/envelope.hpp"
#include "widget_server/frame_writer.hpp"
#include "widget_server/store_clients.hpp"
#include "widget_server/store_pages.hpp"
#include "widget_server/store_runtime.hpp"
#include "widget_server/store_tools.hpp"
#include "widget_server/widget_kind.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelto::widget {

using Json = nlohmann::json;

class WidgetStore {
 public:
  explicit WidgetStore(const Clock& clock);
  WidgetStore(const WidgetStore&) = delete;
  WidgetStore& operator=(const WidgetStore&) = delete;

  // --- Clients ---------------------------------------------------------

  /// Admits a connection made through `link` (its token and account are
  /// checked against the store's user token), enforces the client limits,
  /// registers it under the next id and sends its first snapshot. A refused
  /// widget gets the "Invalid widget user" error frame and close, and the
  /// answer is nothing.
  std::optional<std::uint64_t> register_widget_client(const RuntimeLink& link, std::shared_ptr<ClientLink> handle);
  /// Removes a client whose connection ended (an unknown id does nothing).
  void remove_client(std::uint64_t id);
  /// Queues a close frame, marks the link closed and removes the client.
  void close_widget_client(std::uint64_t id, std::uint16_t code, std::string_view reason);
  /// Closes, in registry order, the clients that came through one of `codes`.
  void close_link_clients(const std::vector<std::string>& codes, std::uint16_t code, std::string_view reason);
  /// Delivery to one client with back-pressure and de-duplication; `key`
  /// defaults to the text itself.
  void send_widget_frame_to_client(std::uint64_t id, std::string_view text, bool deduplicate,
                                   const std::string* key = nullptr);
  /// has_fountain_clients / has_label_printer_clients from a scan. Adding
  /// and removing clients rewrites them already.
  void refresh_relay_flags() { clients_.refresh_relay_flags(); }
  /// Answers a heartbeat request on `link` while the link is open.
  void reply_widget_heartbeat(ClientLink& link, std::string_view text) const;

  // --- Runtime state ---------------------------------------------------

  /// The runtime service's push, shared and never changed: stored as the
  /// current runtime and, under its trimmed widgetToken, in the runtime
  /// map; then published.
  void accept_runtime_state(std::shared_ptr<const Json> state);
  /// The ticket-adjustment push: stored as sent, and the current runtime's
  /// token republished when its configId matches.
  void accept_ticket_adjustments(Json adjustments);
  /// A runtime preview: stored under `token` in the runtime map, then published.
  void store_runtime_preview(const std::string& token, Json snapshot);
  /// Prunes the runtime map, advances seq and sends the main, effect and
  /// leaderboard frames of `token`; then schedules the user-rank refresh.
  void republish_runtime_token(const std::string& token);
  void publish_runtime_update(WidgetKind kind, std::string_view type, const std::string& token, double seq);
  bool is_current_runtime_token(std::string_view token) const { return runtime_.is_current_token(token); }
  /// The payload a runtime-kind client of `token` is shown, if any.
  std::optional<Json> project_runtime_for_widget(WidgetKind kind, std::string_view token) const;
  /// The clients of `kind` whose token is the current runtime's.
  std::vector<std::uint64_t> current_runtime_clients(WidgetKind kind) const;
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

  /// The number of the next state push of `feature`, taken when the push
  /// is made, before the lock; callable without the lock.
  std::uint64_t issue_tool_push(ToolFeature feature) { return tools_.issue_push(feature); }
  /// Replaces a tool's state with push `push` and sends its snapshots; a
  /// push older than the stored state is dropped (pushes that overtake one
  /// another on the way to the lock: the newest wins).
  void accept_tool_state(ToolFeature feature, Json state, std::uint64_t push);
  /// The same for a state pushed now.
  void accept_tool_state(ToolFeature feature, Json state) {
    accept_tool_state(feature, std::move(state), issue_tool_push(feature));
  }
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
  const std::map<std::uint64_t, WidgetClient>& clients() const { return clients_.all(); }
  const WidgetClient* find_client(std::uint64_t id) const { return clients_.find(id); }
  const std::string& user_token() const { return user_token_; }
  double seq() const { return runtime_.seq; }
  std::uint64_t next_client_id() const { return clients_.next_id(); }
  const InsertionOrderedMap<std::shared_ptr<const Json>>& runtimes() const { return runtime_.by_token; }
  const Json* current_runtime() const { return runtime_.current.get(); }
  const std::optional<Json>& ticket_adjustments() const { return runtime_.ticket_adjustments; }
  const std::optional<Json>& tool_state(ToolFeature feature) const { return tools_.state(feature); }
  const PageConfigTable& profile_border_configs() const { return pages_.profile_border; }
  const PageConfigTable& relay_configs(RelayKind kind) const { return pages_.relay(kind); }
  const std::optional<std::string>& pending_user_rank_token() const { return runtime_.pending_user_rank_token; }
  bool user_rank_refresh_scheduled() const { return runtime_.user_rank_refresh_scheduled; }
  /// Readable without the lock.
  bool has_fountain_clients() const { return clients_.has_fountain_clients(); }
  bool has_label_printer_clients() const { return clients_.has_label_printer_clients(); }

 private:
  std::optional<WidgetFrame> first_snapshot_frame(const WidgetClient& client) const;
  // The client that makes room for a newcomer when every place is taken.
  std::uint64_t client_to_displace(SteadyClock::time_point now) const;
  // Sends the clients of `kind` that `follows` accepts their snapshot, with
  // de-duplication, building one frame per `key_of` key; a client whose
  // frame comes back empty gets nothing.
  void publish_snapshot_frames(WidgetKind kind, const std::function<bool(const WidgetClient&)>& follows,
                               const std::function<std::string(const WidgetClient&)>& key_of,
                               const std::function<std::optional<WidgetFrame>(const WidgetClient&)>& frame_for);
  void publish_page_config(WidgetKind kind, const PageConfigTable& configs, const std::string& configId);
  const WidgetPageConfig* relay_config(RelayKind kind, const std::string& configId) const;

  const Clock& clock_;
  ClientRegistry clients_;
  RuntimeStates runtime_;
  ToolStates tools_;
  PageConfigs pages_;
  std::string user_token_;
};

}  // namespace zelto::widget
