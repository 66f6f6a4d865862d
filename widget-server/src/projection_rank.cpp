/*
 * Builds the state shown by the user rank widget from a snapshot, and adds score deltas to the
 * leaderboards of a projection. The state has a fixed set of keys: what the snapshot lacks is
 * written as null or a default, so a reader finds each key present. The deltas take a separate
 * path, in which a list that really changed is sorted and numbered again by rerank_leaderboard,
 * where order, rank and gap are decided together.
 */
#include "widget_server/projection_rank.hpp"

#include "core/json/loose_numbers.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace zelto::widget {

namespace {

Json copy_or_null(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value ? *value : Json(nullptr);
}

// Fills in whatever the source lacks, and a null source gives the defaults throughout. Flags count
// only as real booleans: a text "true" under "enabled" leaves the widget off.
Json user_rank_config(const Json* source) {
  auto flag = [&](std::string_view key, bool fallback) {
    const Json* v = member(source, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
  };
  double from = 1;
  double to = 10;
  if (const Json* range = member(source, "displayRange"); range && range->is_array() && range->size() >= 2) {
    // Both ends are rounded, the first is raised to at least 1 and the second to at least the
    // first: [0, 3.4] becomes [1, 3] and [5, 2] becomes [5, 5].
    from = std::max(loose::round_half_away(json_number_or((*range)[0], 1)), 1.0);
    to = std::max(loose::round_half_away(json_number_or((*range)[1], 10)), from);
  }
  const std::string* title = text_of(member(source, "title"));
  Json config = Json::object();
  config["enabled"] = flag("enabled", false);
  config["title"] = title ? *title : std::string();
  config["showUserName"] = flag("showUserName", true);
  config["showUserAvatar"] = flag("showUserAvatar", true);
  config["showUserScore"] = flag("showUserScore", true);
  config["displayRange"] = Json::array({json_number_value(from), json_number_value(to)});
  return config;
}

// Renames userName and userAvatar for the widget. A missing avatar becomes an empty text, whereas
// the other missing fields become null.
Json viewer_entry(const Json& contribution) {
  const std::string* avatar = text_of(member(contribution, "userAvatar"));
  Json entry = Json::object();
  entry["rank"] = copy_or_null(contribution, "rank");
  entry["userId"] = copy_or_null(contribution, "userId");
  entry["name"] = copy_or_null(contribution, "userName");
  entry["avatar"] = avatar ? *avatar : std::string();
  entry["score"] = copy_or_null(contribution, "score");
  entry["giftCount"] = copy_or_null(contribution, "giftCount");
  return entry;
}

// Adds the deltas to one list; true when an entry changed.
bool adjust_entries(Json::array_t& entries, const ScoreDeltas& deltas) {
  bool changed = false;
  for (Json& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string* id = text_of(member(entry, "id"));
    if (id == nullptr) continue;
    auto it = deltas.find(*id);
    // A delta of 0 does not count as a change, so it cannot cause a new ranking.
    if (it == deltas.end() || it->second == 0) continue;
    changed = true;
    entry["score"] = json_number_value(json_number_or(member(entry, "score"), 0) + it->second);
  }
  return changed;
}

void adjust_list(Json* list, const ScoreDeltas& deltas) {
  if (list == nullptr || !list->is_array()) return;
  // Work on a copy so that an unchanged list keeps its order, ranks and gaps.
  Json::array_t entries = list->get_ref<const Json::array_t&>();
  // One changed entry renumbers the whole list, since its new score can move the others and their
  // gaps.
  if (adjust_entries(entries, deltas)) *list = rerank_leaderboard(std::move(entries));
}

}  // namespace

Json widget_project_user_rank(const Json& snapshot) {
  const std::string* mode = text_of(member(snapshot, "mode"));
  std::string modeKey = mode ? *mode : std::string();
  // This mode's config section is stored under a differently spelled key; other modes use their
  // name unchanged.
  if (modeKey == "multi_pk") modeKey = "multiPk";
  const Json& section = mode_config_section(member(snapshot, "config"), modeKey);
  const Json* source = member(section, "userRankWidget");
  if (source && (!source->is_object() || source->empty())) source = nullptr;

  Json settings = user_rank_config(source);
  Json title;
  // The view points into settings, so it has to be used before settings is moved into the state
  // below. A title of blanks alone gives way to the snapshot's title, while the copy inside
  // userRankConfig stays untrimmed.
  std::string_view trimmed = text::trim(settings["title"].get_ref<const std::string&>());
  if (!trimmed.empty())
    title = std::string(trimmed);
  else
    title = copy_or_null(snapshot, "title");

  // Entries keep the snapshot's order and are not cut to displayRange; the range merely travels
  // along in userRankConfig.
  Json ranking = Json::array();
  if (const Json* entries = member(snapshot, "userRanking"); entries && entries->is_array())
    for (const Json& contribution : *entries) ranking.push_back(viewer_entry(contribution));

  Json state = Json::object();
  state["configId"] = copy_or_null(snapshot, "configId");
  state["title"] = std::move(title);
  state["roomId"] = nullptr;
  state["roomTiktokId"] = nullptr;
  state["sessionId"] = copy_or_null(snapshot, "sessionId");
  state["mode"] = copy_or_null(snapshot, "mode");
  state["gameMode"] = copy_or_null(snapshot, "mode");
  state["widget"] = "user_rank";
  state["status"] = copy_or_null(snapshot, "status");
  state["roundStatus"] = copy_or_null(snapshot, "roundStatus");
  state["currentRound"] = copy_or_null(snapshot, "currentRound");
  // These lists are left empty here whatever the snapshot holds; the ranking goes out under
  // userRanking.
  state["anchors"] = Json::array();
  state["leaderboard"] = Json::array();
  state["roundRoster"] = copy_or_null(snapshot, "roundRoster");
  state["roundClock"] = copy_or_null(snapshot, "roundClock");
  state["config"] = copy_or_null(snapshot, "config");
  state["userRankConfig"] = std::move(settings);
  state["userRanking"] = std::move(ranking);
  return state;
}

// The main leaderboard and the sticker's list are adjusted and ranked independently, so an id
// found in both gets its delta in both.
void apply_leaderboard_adjustments(Json& projection, const ScoreDeltas& deltas) {
  if (deltas.empty() || !projection.is_object()) return;
  adjust_list(member(&projection, "leaderboard"), deltas);
  if (Json* sticker = member(&projection, "sticker"); sticker && sticker->is_object())
    adjust_list(member(sticker, "currentAnchorLeaderboard"), deltas);
}

// Sorts by score downwards, then by old rank, then by old position. Entries scoring 50, 80 and 80
// with old ranks 1, 3 and 2 come out as 80 (old rank 2), 80 (old rank 3) and 50, with ranks 1, 2,
// 3 and gaps 0, 0, 30. Equal scores still get different ranks.
Json::array_t rerank_leaderboard(Json::array_t entries) {
  // An entry without a usable rank sorts behind ranked entries of the same score.
  constexpr double kUnranked = std::numeric_limits<double>::max();
  struct Keyed {
    double score;
    double rank;
    Json entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (Json& entry : entries) {
    // The sort keys are read before the entry is moved away. They are finite, which the comparison
    // relies on: a NaN would break its ordering.
    const bool object = entry.is_object();
    const double score = object ? json_number_or(member(entry, "score"), 0) : 0;
    const double rank = object ? json_number_or(member(entry, "rank"), kUnranked) : kUnranked;
    keyed.push_back({score, rank, std::move(entry)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.rank < b.rank;
  });
  Json::array_t out;
  out.reserve(keyed.size());
  double previous = 0;
  std::size_t position = 0;
  for (Keyed& k : keyed) {
    // Entries that are not objects sort as score 0 and take up a position, but get no rank or gap
    // themselves.
    ++position;
    if (k.entry.is_object()) {
      k.entry["rank"] = json_number_value(static_cast<double>(position));
      k.entry["gapToPrevious"] = json_number_value(position == 1 ? 0 : std::max(previous - k.score, 0.0));
      previous = k.score;
    } else {
      previous = 0;
    }
    out.push_back(std::move(k.entry));
  }
  return out;
}

}  // namespace zelto::widget
