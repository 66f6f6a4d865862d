/*
 * Keeps a board of likers for one configured tool: likes add to per-user scores while the status
 * is "running", and ranked slices of the board go out as snapshots. A configuration must be
 * applied before a board can start, take likes or be shown. The total is split in two: `total`
 * sums the entries on the board, and `totalBase` holds the part of a restored total that the
 * restored entries do not explain. The sync functions at the end turn a snapshot into JSON and
 * into text.
 */
#include "runtime_engine/tools/like_board.hpp"

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

std::int64_t to_i64(std::uint64_t u) {
  return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(u);
}

// Replaces the board with the one in a snapshot. An unknown status becomes "idle", and likers with
// a blank id or no positive count are skipped, so they do not enter the total either.
void restore(LikeBoardState& state, const LikeBoardSnapshotInput& input, std::int64_t now) {
  state.status = "idle";
  if (input.status.is_string()) {
    const auto& s = input.status.get_ref<const std::string&>();
    if (s == "running" || s == "ended") state.status = s;
  }
  state.updatedAt = input.updatedAt.value_or(now);
  const std::int64_t base = input.startedAt.value_or(state.updatedAt);
  state.board.clear();
  state.total = 0;
  if (input.likers)
    for (const LikeBoardLiker& liker : *input.likers) {
      if (loose::trim(liker.userId).empty() || liker.count <= 0) continue;
      state.total = loose::sat_add(state.total, liker.count);
      const std::int64_t rank = std::max<std::int64_t>(to_i64(liker.rank), 1);
      // The entry's time is made from base plus rank. With a base of 1000, ranks 1 and 2 get 1001
      // and 1002, so a better rank carries an earlier time.
      state.board.put(liker.userId, LikeBoardEntry{liker.name, liker.avatar, liker.count, loose::sat_add(base, rank)});
    }
  if (input.participantCount && input.totalValue) {
    state.participantFloor = *input.participantCount;
    // Keeps what the listed likers do not cover. A reported total of 500 with 120 listed leaves
    // 380 here, and ranking adds it back to reach 500 again.
    state.totalBase = std::max<std::int64_t>(loose::sat_sub(*input.totalValue, state.total), 0);
  } else {
    state.participantFloor = 0;
    state.totalBase = 0;
  }
  state.startedAt = input.startedAt;
  state.endedAt = input.endedAt;
  state.seq = input.seq;
  state.board.mark_dirty();
}

// A like event counts for at least one: a missing or unreadable value gives 1, 0 and -4 give 1,
// and the string "2.5" rounds to 3.
std::int64_t like_count(const Json* value) {
  double x = 1;
  if (value && value->is_number())
    x = value->get<double>();
  else if (value && value->is_string())
    x = loose::parse_decimal(loose::trim(value->get_ref<const std::string&>())).value_or(1.0);
  return std::max<std::int64_t>(loose::saturate_i64(loose::round_half_away(x)), 1);
}

// Takes the first candidate that is a finite number above zero, in the order the event lists them;
// strings are passed over, and `now` is the last resort.
std::int64_t like_time(const ToolLike& like, std::int64_t now) {
  for (const Json* t : like.times) {
    if (!t || !t->is_number()) continue;
    const double x = t->get<double>();
    if (std::isfinite(x) && x > 0) return loose::saturate_i64(x);
  }
  return now;
}


}  // namespace

// Leaves the configuration, the seen message ids and `seq` alone; a change of configuration id
// clears the latter two separately.
void reset_additional_tool_state(LikeBoardState& state, std::int64_t now) {
  state.board.clear();
  state.startedAt.reset();
  state.endedAt.reset();
  state.total = 0;
  state.participantFloor = 0;
  state.totalBase = 0;
  state.status = "idle";
  state.updatedAt = now;
}

// Applying the same id again refreshes the settings and token but keeps scores, status and seen
// messages. Only a different id, or the first one, starts from an empty board.
void apply_like_board_config(LikeBoardState& state, const LikeBoardRegisteredConfig& input, std::string_view room,
                             std::int64_t now) {
  const bool id_changed = !state.configId || *state.configId != input.id;
  state.roomTiktokId = room;
  state.configId = input.id;
  state.widgetToken = input.widgetToken;
  state.config = normalize_like_board_config(input.config);
  if (id_changed) {
    reset_additional_tool_state(state, now);
    state.seenMessageIds.clear();
    state.seq.reset();
  }
  // The snapshot only fills a board that holds nothing, so applying a configuration again cannot
  // overwrite likes counted since.
  if (input.snapshot && state.board.size() == 0 && state.participantFloor == 0) restore(state, *input.snapshot, now);
}

bool apply_like_board_event(LikeBoardState& state, const ToolLike& like, std::int64_t now) {
  if (!state.configId || state.status != "running") return false;
  // The id is recorded before the user is checked, so a message without a user still uses up its
  // id. Likes with a blank or missing id skip duplicate detection.
  if (like.msgId && !loose::trim(*like.msgId).empty() && !state.seenMessageIds.insert(std::string(*like.msgId)))
    return false;
  const std::string_view user = like.userId ? loose::trim(*like.userId) : std::string_view();
  if (user.empty()) return false;
  const std::int64_t count = like_count(like.count);
  std::string_view name;
  if (like.nickname)
    name = *like.nickname;
  else if (like.displayName)
    name = *like.displayName;
  else if (like.uniqueId)
    name = *like.uniqueId;
  name = loose::trim(name);
  const std::string_view avatar = like.avatar ? loose::trim(*like.avatar) : std::string_view();
  const std::int64_t at = like_time(like, now);

  LikeBoardEntry* entry = state.board.edit(user);
  if (!entry) entry = &state.board.put(user, LikeBoardEntry{});
  entry->score = loose::sat_add(entry->score, count);
  entry->updatedAt = at;
  // A blank name or avatar keeps the one already stored for this user.
  if (!name.empty()) entry->name = name;
  if (!avatar.empty()) entry->avatar = avatar;
  state.total = loose::sat_add(state.total, count);
  // An event can carry an older time than the last one; the board's own time never moves back
  // because of it.
  state.updatedAt = std::max(state.updatedAt, at);
  return true;
}

// Positions are 1-based and inclusive: 3 to 5 reads indexes 2, 3 and 4 and reports ranks 3, 4 and
// 5. A range past the end gives fewer likers or none.
LikeBoardSnapshot rank_like_board_likers(LikeBoardState& state, std::int64_t from, std::int64_t to) {
  from = std::max<std::int64_t>(from, 1);
  to = std::max(to, from);
  const auto& keys = state.board.ordered_keys();
  LikeBoardSnapshot snapshot;
  const auto last = std::min<std::uint64_t>(keys.size(), static_cast<std::uint64_t>(to));
  for (auto p = static_cast<std::uint64_t>(from - 1); p < last; ++p) {
    const LikeBoardEntry& e = *state.board.find(keys[p]);
    snapshot.likers.push_back(LikeBoardLiker{keys[p], e.name, e.avatar, e.score, p + 1});
  }
  snapshot.configId = state.configId;
  if (!state.roomTiktokId.empty()) snapshot.roomTiktokId = state.roomTiktokId;
  snapshot.status = state.status;
  snapshot.startedAt = state.startedAt;
  snapshot.endedAt = state.endedAt;
  snapshot.updatedAt = state.updatedAt;
  snapshot.seq = state.seq;
  // The larger of the two, not their sum, since restored likers may already be within the floor.
  // With 10 entries and a floor of 250 it stays 250 until the board outgrows it.
  snapshot.participantCount = std::max<std::uint64_t>(state.board.size(), state.participantFloor);
  snapshot.totalValue = loose::sat_add(state.totalBase, state.total);
  return snapshot;
}

std::optional<LikeBoardRuntimeState> build_like_board_snapshot(LikeBoardState& state) {
  if (!state.configId) return std::nullopt;
  LikeBoardRuntimeState view;
  if (!state.roomTiktokId.empty()) view.roomTiktokId = state.roomTiktokId;
  view.configId = state.configId;
  view.widgetToken = state.widgetToken;
  view.config = state.config;
  view.snapshot = rank_like_board_likers(state, state.config.displayRange.from, state.config.displayRange.to);
  return view;
}

// Starts from zero whatever the status was, dropping restored totals too. Message ids are
// forgotten, so one seen in an earlier run can count again; `seq` is kept.
bool start_like_board(LikeBoardState& state, std::int64_t now) {
  if (!state.configId) return false;
  state.board.clear();
  state.total = 0;
  state.participantFloor = 0;
  state.totalBase = 0;
  state.status = "running";
  state.startedAt = now;
  state.endedAt.reset();
  state.updatedAt = now;
  state.seenMessageIds.clear();
  return true;
}

bool end_like_board(LikeBoardState& state, std::int64_t now) {
  if (state.status != "running") return false;
  state.status = "ended";
  state.endedAt = now;
  state.updatedAt = now;
  return true;
}

Json like_board_sync_content(const LikeBoardSnapshot& s) {
  return Json{{"endedAt", json::value_or_null(s.endedAt)},
              {"likers", write_like_board_likers_value(s.likers)},
              {"participantCount", s.participantCount},
              {"startedAt", json::value_or_null(s.startedAt)},
              {"status", s.status},
              {"totalValue", s.totalValue},
              {"updatedAt", s.updatedAt}};
}

std::string like_board_sync_text(const LikeBoardRuntimeState& view) {
  Json content = Json::object();
  content["config"] = write_like_board_config_value(view.config);
  if (view.snapshot) {
    Json body = like_board_sync_content(*view.snapshot);
    // Without the update time, two views that differ only in that time give the same text. The
    // remaining fields are merged beside "config" at the top level.
    body.erase("updatedAt");
    content.update(body);
  }
  // The replace handler substitutes invalid UTF-8 in names; the default handler would throw.
  return content.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelto::engine
