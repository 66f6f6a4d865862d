/*
 * Admits widget connections to the store and delivers frames to them. A parsed link is checked
 * against the current account token, older clients make room, the newcomer is added under a fresh
 * id, and its first snapshot is queued. Later traffic goes by id through the registry, which drops
 * a client whose link turns out to be gone. Since closing and sending can both remove entries, the
 * store's loops collect ids first and then act on them. Heartbeat replies bypass the registry and
 * go straight to the link.
 */
#include "widget_server/store_clients.hpp"

#include "core/log/log.hpp"
#include "store_text.hpp"
#include "widget_server/frame_writer.hpp"
#include "widget_server/projection.hpp"
#include "widget_server/state.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace zelto::widget {

namespace {

// The length check must come first, because CRYPTO_memcmp reads a.size() bytes from both buffers.
bool token_equal(std::string_view a, std::string_view b) {
  // Account checks compare in constant time for equal lengths.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::string_view kTooMany = "too many local widget clients";

}  // namespace

// --- Small rules ----------------------------------------------------------

std::optional<RuntimeLink> read_runtime_link(const Json& value) {
  // A link needs a known kind, a non-empty code and a non-empty token, or nothing is returned. The
  // remaining fields are optional. A missing userToken does not fail the read: it becomes empty,
  // and register_widget_client then refuses the client with an error frame it can show.
  if (!value.is_object()) return std::nullopt;
  const std::string* kindText = text_of(member(value, "kind"));
  if (kindText == nullptr) return std::nullopt;
  auto kind = widget_kind_from_link_text(*kindText);
  auto code = trimmed_text(member(value, "code"));
  auto token = trimmed_text(member(value, "token"));
  if (!kind || !code || !token || code->empty() || token->empty()) return std::nullopt;
  RuntimeLink link;
  link.kind = *kind;
  link.code = std::move(*code);
  link.token = std::move(*token);
  link.configId = non_empty_trimmed_text(member(value, "configId"));
  link.userToken = trimmed_text(member(value, "userToken")).value_or("");
  link.roomId = non_empty_trimmed_text(member(value, "roomId"));
  return link;
}

// Keeps the first four characters of a token longer than eight, so "abcdefghij" becomes "abcd…",
// while an eight-character token becomes "***" and shows nothing.
std::string mask_token(std::string_view token) {
  // Characters, not bytes: count UTF-8 lead bytes.
  std::size_t chars = 0;
  std::size_t cut = token.size();
  for (std::size_t i = 0; i < token.size(); ++i) {
    if ((static_cast<unsigned char>(token[i]) & 0xC0) == 0x80) continue;
    // Reached at the lead byte of the fifth character, so the cut never splits a character: with
    // two-byte characters it lands at byte 8.
    if (chars == 4) cut = i;
    ++chars;
  }
  if (chars <= 8) return "***";
  return std::string(token.substr(0, cut)) + "…";
}

bool is_heartbeat_request(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value. Widgets can send
  // any text here, so a parse failure must simply mean no.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const std::string* type = text_of(member(value, "type"));
  return type != nullptr && *type == "heartbeat";
}

// --- The registry -----------------------------------------------------------

const WidgetClient* ClientRegistry::find(std::uint64_t id) const {
  auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : &it->second;
}

bool ClientRegistry::any_of_kind(WidgetKind kind) const {
  return std::any_of(clients_.begin(), clients_.end(), [kind](const auto& e) { return e.second.kind == kind; });
}

// Ids only grow and are not handed out again, so walking the table in id order visits the oldest
// client first. Registration and displacement both rely on that.
std::uint64_t ClientRegistry::add(WidgetClient client) {
  const std::uint64_t id = next_id_++;
  client.id = id;
  clients_.emplace(id, std::move(client));
  refresh_relay_flags();
  return id;
}

void ClientRegistry::erase(std::uint64_t id) {
  if (clients_.erase(id) != 0) refresh_relay_flags();
}

// The close is queued before the entry goes, because the entry holds the link. An unknown id is
// ignored. This changes the table, so it must not be called while iterating over it.
void ClientRegistry::close(std::uint64_t id, std::uint16_t code, std::string_view reason) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  queue_widget_close(*it->second.link, code, std::string(reason));
  erase(id);
}

void ClientRegistry::close_all(std::uint16_t code, std::string_view reason) {
  // Queues the closes without calling close(), whose erase would invalidate this loop. The table
  // is emptied in one step afterwards and the flags are refreshed once.
  for (auto& [id, client] : clients_) queue_widget_close(*client.link, code, std::string(reason));
  clients_.clear();
  refresh_relay_flags();
}

void ClientRegistry::send(std::uint64_t id, std::string_view text, std::optional<std::string_view> key,
                          bool skip_repeat) {
  SharedFrame frame(text);
  send(id, frame, key, skip_repeat);
}

// Queues one frame for one client, passing the client's last frame key along when a key is given.
// Only a gone link removes the client; a frame refused for back pressure leaves it registered.
// After this call a pointer to the client may dangle, so callers must look it up again.
void ClientRegistry::send(std::uint64_t id, SharedFrame& frame, std::optional<std::string_view> key,
                          bool skip_repeat) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  // A closed link stays registered until its session ends.
  std::optional<FrameDedup> dedup;
  if (key) dedup.emplace(FrameDedup{it->second.lastFrameKey, *key, skip_repeat});
  if (write_widget_frame(*it->second.link, frame, kBackPressureLimit, dedup ? &*dedup : nullptr) ==
      FrameWrite::link_gone)
    erase(id);
}

// Recomputed from the whole table rather than switched by the client that changed: when one of two
// fountain clients leaves, the flag has to stay true.
void ClientRegistry::refresh_relay_flags() {
  has_fountain_clients_.store(any_of_kind(WidgetKind::fountain));
  has_label_printer_clients_.store(any_of_kind(WidgetKind::label_printer));
}

// --- The store: clients -----------------------------------------------------

std::optional<std::uint64_t> WidgetStore::register_widget_client(const RuntimeLink& link,
                                                                 std::shared_ptr<ClientLink> handle) {
  const std::string token(loose::trim(link.token));
  const std::string userToken(loose::trim(link.userToken));
  // An empty current token refuses everybody, so no widget gets in until set_user_token has stored
  // an account.
  const bool accepted =
      !token.empty() && !userToken.empty() && !user_token_.empty() && token_equal(userToken, user_token_);
  if (!accepted) {
    const std::string masked = mask_token(token);
    ZLOG_WARN(kLogTarget, "rejected widget account", log::kv("kind", widget_kind_variant_name(link.kind)),
              log::kv("token", masked), log::kv("has_user_token", !userToken.empty()),
              log::kv("has_current_user_token", !user_token_.empty()));
    (void)write_widget_frame(*handle, R"({"error":"Invalid widget user","type":"error"})", kNoQueueLimit);
    // Queued after the error frame, so the writer sends the explanation before it closes. The
    // refused link was never added to the registry and needs no removal.
    queue_widget_close(*handle, 1008, "Invalid widget user");
    return std::nullopt;
  }

  // Room for the newcomer: at most 4 older clients of its kind and token,
  // and at most 49 older clients in all; the oldest go first.
  std::vector<std::uint64_t> same;
  // Ids are collected first because close() erases from the table being walked.
  for (const auto& [id, client] : clients_.all())
    if (client.kind == link.kind && client.token == token) same.push_back(id);
  // With six matches and a limit of four, the first two are closed: 6 - 0 and 6 - 1 exceed four, 6
  // - 2 does not. The subtraction cannot wrap, since the loop ends before i passes the size.
  for (std::size_t i = 0; same.size() - i > kClientsPerKindAndToken; ++i) clients_.close(same[i], 1008, kTooMany);
  const SteadyClock::time_point now = clock_.steady_now();
  while (clients_.size() >= kClientsInAll) clients_.close(client_to_displace(now), 1008, kTooMany);

  WidgetClient client;
  client.kind = link.kind;
  client.token = token;
  client.userToken = userToken;
  client.configId = link.configId;
  client.roomTiktokId = link.roomId;
  client.linkCode = link.code;
  client.link = std::move(handle);
  client.registeredAt = now;
  // The client must be in the table before its snapshot is built, because the profile-border and
  // relay snapshots look it up by id.
  const std::uint64_t id = clients_.add(std::move(client));
  if (auto frame = first_snapshot_frame(*clients_.find(id)))
    send_widget_frame_to_client(id, frame->text, true, &frame->key);
  // The id is returned even if the snapshot found the link gone and erased the client. The
  // session's later remove_client is then a no-op.
  return id;
}

// Needs a non-empty table, since the fallback reads the last entry. The caller only asks when the
// table is full.
std::uint64_t WidgetStore::client_to_displace(SteadyClock::time_point now) const {
  // The one idle longest, when it is idle at all; else the newest.
  std::optional<std::pair<SteadyClock::time_point, std::uint64_t>> idlest;
  for (const auto& [id, client] : clients_.all()) {
    // The later of the two times counts, so a client that has just registered is not idle merely
    // because its link was last seen earlier.
    const SteadyClock::time_point last = std::max(client.registeredAt, client.link->last_seen());
    if (now - last >= kIdleClientAge && (!idlest || last < idlest->first)) idlest.emplace(last, id);
  }
  return idlest ? idlest->second : clients_.all().rbegin()->first;
}

// Picks the payload source by kind. Runtime and feature kinds carry a sequence number;
// profile-border and relay snapshots have none. Without a payload there is no frame, and the
// client waits for the next publish.
std::optional<WidgetFrame> WidgetStore::first_snapshot_frame(const WidgetClient& client) const {
  std::optional<Json> payload;
  std::optional<double> seq;
  if (is_runtime_kind(client.kind)) {
    payload = project_runtime_for_widget(client.kind, client.token);
    seq = runtime_.seq;
  } else if (auto feature = feature_of(client.kind)) {
    payload = build_feature_payload(*feature, client.token);
    if (payload) seq = tool_payload_seq(*payload);
  } else if (client.kind == WidgetKind::profile_border) {
    payload = build_profile_border_snapshot(client.id);
  } else if (auto relay = relay_of(client.kind)) {
    payload = build_relay_config_snapshot(*relay, client.id);
  }
  if (!payload) return std::nullopt;
  return build_widget_frame_and_key(clock_.now_ms(), "snapshot", widget_wire_name(client.kind), *payload, seq);
}

void WidgetStore::remove_client(std::uint64_t id) { clients_.erase(id); }

void WidgetStore::close_widget_client(std::uint64_t id, std::uint16_t code, std::string_view reason) {
  clients_.close(id, code, reason);
}

void WidgetStore::close_link_clients(const std::vector<std::string>& codes, std::uint16_t code,
                                     std::string_view reason) {
  // An empty list closes nobody.
  if (codes.empty()) return;
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_.all())
    if (client.linkCode && std::find(codes.begin(), codes.end(), *client.linkCode) != codes.end()) ids.push_back(id);
  for (std::uint64_t id : ids) clients_.close(id, code, reason);
}

void WidgetStore::send_widget_frame_to_client(std::uint64_t id, std::string_view text, bool deduplicate,
                                              const std::string* key) {
  // Without a separate key the text itself serves as the key, so only an identical frame counts as
  // a repeat.
  clients_.send(id, text, key ? std::string_view(*key) : text, deduplicate);
}

// Works on the link alone and leaves the registry untouched, even when the link is gone; the
// session removes its client itself when it ends. A reply over the queue ceiling is dropped and
// logged.
void WidgetStore::reply_widget_heartbeat(ClientLink& link, std::string_view text) const {
  if (!is_heartbeat_request(text)) return;
  const std::string reply =
      "{\"ts\":" + std::to_string(std::max<std::int64_t>(clock_.now_ms(), 0)) + ",\"type\":\"heartbeat\"}";
  if (write_widget_frame(link, reply, kHeartbeatQueueCeiling) == FrameWrite::over_limit)
    ZLOG_DEBUG(kLogTarget, "heartbeat reply dropped: widget is not reading");
}

// Sends each matching client the frame for its key. frame_for runs once per key, with the first
// client that has it, so clients with equal keys must be due the same frame. Three clients under
// two keys cost two builds.
void WidgetStore::publish_snapshot_frames(
    WidgetKind kind, const std::function<bool(const WidgetClient&)>& follows,
    const std::function<std::string(const WidgetClient&)>& key_of,
    const std::function<std::optional<WidgetFrame>(const WidgetClient&)>& frame_for) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_.all())
    if (client.kind == kind && follows(client)) ids.push_back(id);
  // Each frame with its sealings, shared by the clients it goes to.
  struct Built {
    std::optional<WidgetFrame> frame;
    std::optional<SharedFrame> shared;
  };
  std::map<std::string, Built, std::less<>> frames;
  for (std::uint64_t id : ids) {
    // A failed delivery removes its own client only; look each one up again.
    const WidgetClient* client = clients_.find(id);
    if (client == nullptr) continue;
    std::string key = key_of(*client);
    auto it = frames.find(key);
    if (it == frames.end()) {
      // An absent frame is stored as well, so later clients with this key are skipped without
      // building again.
      it = frames.emplace(std::move(key), Built{frame_for(*client), std::nullopt}).first;
      if (it->second.frame) it->second.shared.emplace(it->second.frame->text);
    }
    if (it->second.shared) clients_.send(id, *it->second.shared, it->second.frame->key, true);
  }
}

}  // namespace zelto::widget
