/*
 * Decides when a tool snapshot may be uploaded, where it goes and what the server's answer means
 * for it. A payload enters through store, is copied out by take_due and stays pending until
 * complete receives the outcome made by classify_snapshot_answer. Three maps share the key of
 * channel and config id: waiting snapshots, running uploads and pauses after a rejection. The
 * revision shows whether a newer payload arrived during an upload, the epoch whether a pending
 * entry was unregistered or the queue emptied meanwhile.
 */
#include "tools/snapshot_sync.hpp"

#include "core/http/url_encoding.hpp"
#include "core/json/loose_numbers.hpp"
#include "feature_api/feature_call.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace zelto::app {

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr Duration kRejectionPause = 60s;

// failures must be at least 1, since 0 - 1 wraps around and gives the longest delay. 1 gives 5000
// << 0, or 5 s, and 3 gives 20 s; from 5 on, 5000 << 4 is 80 s, cut to 60 s.
Duration backoff(std::uint32_t failures) {
  const auto doublings = std::min<std::uint32_t>(failures - 1, 4);
  return std::min<Duration>(std::chrono::milliseconds(5000LL << doublings), 60s);
}

std::optional<std::int64_t> server_seq(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return std::nullopt;
  auto seq = data->find("seq");
  if (seq == data->end()) return std::nullopt;
  // Tested before the signed case because is_number_integer is also true for unsigned values. One
  // above the signed maximum would turn negative in the cast, so it counts as no sequence.
  if (seq->is_number_unsigned()) {
    const auto u = seq->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (seq->is_number_integer()) return seq->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::string_view snapshot_channel_name(SnapshotChannel channel) {
  switch (channel) {
    case SnapshotChannel::Voting: return "Voting";
    case SnapshotChannel::LuckyDraw: return "LuckyDraw";
    case SnapshotChannel::LikeBoard: return "LikeBoard";
    case SnapshotChannel::LikeBoardFull: return "LikeBoardFull";
  }
  return "Voting";
}

std::string snapshot_route(SnapshotChannel channel, std::string_view config_id) {
  const std::string id = http::encode_path_segment(config_id);
  switch (channel) {
    case SnapshotChannel::Voting: return "/additional-features/voting-tool/" + id + "/snapshot";
    case SnapshotChannel::LuckyDraw: return "/additional-features/lucky-draw/" + id + "/snapshot";
    case SnapshotChannel::LikeBoard: return "/additional-features/like-board/" + id + "/snapshot";
    case SnapshotChannel::LikeBoardFull: return "/additional-features/like-board/" + id + "/full-snapshot";
  }
  return {};
}

Duration snapshot_timeout(SnapshotChannel channel) { return channel == SnapshotChannel::LikeBoardFull ? 30s : 10s; }

std::string snapshot_api_base(std::string_view server_base_url) {
  return feature_api_root(loose::trim(server_base_url));
}

std::size_t SnapshotKeyHash::operator()(const SnapshotKey& key) const noexcept {
  return std::hash<std::string>{}(key.config_id) * 31 + static_cast<std::size_t>(key.channel);
}

UploadOutcome classify_snapshot_answer(unsigned status, std::string_view body) {
  UploadOutcome out;
  if (status >= 200 && status <= 299) {
    // Parsing does not throw: an unreadable body gives a discarded value, which is no object, so a
    // 2xx answer with it is still a success, without a sequence.
    const Json parsed = Json::parse(body, nullptr, false);
    // An envelope that says it failed is a failure, whatever the status.
    if (parsed.is_object()) {
      auto success = parsed.find("success");
      if (success != parsed.end() && success->is_boolean() && !success->get<bool>()) {
        auto error = parsed.find("error");
        out.kind = UploadOutcome::Kind::failure;
        out.error = error != parsed.end() && error->is_string() && !error->get_ref<const std::string&>().empty()
                        ? error->get<std::string>()
                        : "HTTP " + std::to_string(status) + " with success false";
        return out;
      }
    }
    out.seq = server_seq(parsed);
    return out;
  }
  // A later try can go through for these: a new token after 401, a time-out, a rate limit, or a
  // server error such as 503. What falls through, such as 404 or 422, refuses the request itself.
  if (status < 400 || status > 499 || status == 401 || status == 408 || status == 429) {
    out.kind = UploadOutcome::Kind::failure;
    out.error = "HTTP " + std::to_string(status);
    return out;
  }
  out.kind = UploadOutcome::Kind::rejected;
  out.status = status;
  return out;
}

void SnapshotSyncState::store(SnapshotChannel channel, std::string_view config_id, Json payload, bool force) {
  SnapshotKey key{channel, std::string(config_id)};
  std::optional<SteadyClock::time_point> cooldown;
  if (force) {
    cooldowns_.erase(key);
  } else if (auto it = cooldowns_.find(key); it != cooldowns_.end()) {
    cooldown = it->second;
  }
  auto [it, created] = pending_.try_emplace(std::move(key));
  // Only a new entry takes over the cooldown; an existing one keeps its own retryAt, so a newer
  // payload does not cut its back-off short. A cooldown already past does no harm, as take_due
  // treats it as due.
  if (created) it->second.retryAt = cooldown;
  it->second.payload = std::move(payload);
  ++it->second.revision;
  if (force) {
    it->second.attempts = 0;
    it->second.retryAt.reset();
  }
}

CompletionEffect SnapshotSyncState::complete(const SnapshotUpload& upload, const UploadOutcome& outcome,
                                             SteadyClock::time_point now) {
  CompletionEffect effect;
  // Cleared even for a stale upload, or the key could never be taken again. The epochs must match
  // because, after a logout, a newer upload of the same key may hold the mark.
  if (auto it = in_flight_.find(upload.key); it != in_flight_.end() && it->second == upload.epoch) in_flight_.erase(it);
  auto entry = pending_.find(upload.key);
  if (upload.epoch != epoch_ || entry == pending_.end()) return effect;
  effect.applied = true;
  switch (outcome.kind) {
    case UploadOutcome::Kind::rejected: {
      const auto until = now + kRejectionPause;
      // Only the refused payload is dropped; one stored while the upload ran stays and waits out
      // the pause.
      if (entry->second.revision == upload.revision)
        pending_.erase(entry);
      else
        entry->second.retryAt = until;
      // Kept apart from the entry, which may just have been erased, so that a snapshot stored
      // during the pause waits too.
      cooldowns_[upload.key] = until;
      effect.retry_after = kRejectionPause;
      break;
    }
    case UploadOutcome::Kind::failure: {
      // The count belongs to the key, not the payload: a newer payload stored meanwhile waits out
      // the same delay.
      const std::uint32_t n = ++entry->second.attempts;
      const Duration delay = backoff(n);
      entry->second.retryAt = now + delay;
      effect.retry_after = delay;
      effect.failures = n;
      break;
    }
    case UploadOutcome::Kind::success: {
      cooldowns_.erase(upload.key);
      if (entry->second.revision == upload.revision) {
        pending_.erase(entry);
      } else {
        // A newer payload came in during the upload, so the entry stays and is due at once.
        entry->second.attempts = 0;
        entry->second.retryAt.reset();
      }
      // Whatever was only backing off is due again.
      for (auto& [key, other] : pending_) {
        // The full ranking keeps its own back-off, and a key still paused by a rejection goes on
        // waiting.
        if (key == upload.key || key.channel == SnapshotChannel::LikeBoardFull) continue;
        auto cooldown = cooldowns_.find(key);
        if (cooldown == cooldowns_.end() || cooldown->second <= now) {
          other.attempts = 0;
          other.retryAt.reset();
        }
      }
      break;
    }
  }
  return effect;
}

// cooldowns_ is left alone, so a rejected key with nothing pending still waits when its next
// snapshot is stored.
void SnapshotSyncState::clean_slate() {
  for (auto& [key, entry] : pending_) {
    entry.attempts = 0;
    entry.retryAt.reset();
  }
}

void SnapshotSyncState::unregister(SnapshotChannel channel, std::string_view config_id) {
  const SnapshotKey key{channel, std::string(config_id)};
  cooldowns_.erase(key);
  // The epoch is shared by all keys, so other uploads still running also complete without effect;
  // their snapshots stay pending and are handed out again.
  if (pending_.erase(key)) ++epoch_;
}

// Emptying in_flight_ lets a key be taken again while its old upload still runs; the raised epoch
// keeps that old completion from touching the new entry.
void SnapshotSyncState::logout() {
  ++epoch_;
  pending_.clear();
  in_flight_.clear();
  cooldowns_.clear();
}

// The pointer stays valid while other keys come and go, but not once this entry is erased.
const PendingSnapshot* SnapshotSyncState::pending(SnapshotChannel channel, std::string_view config_id) const {
  auto it = pending_.find(SnapshotKey{channel, std::string(config_id)});
  return it == pending_.end() ? nullptr : &it->second;
}

}  // namespace zelto::app
