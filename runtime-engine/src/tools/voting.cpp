/*
 * Runs votes in which comments choose between options. Each vote in the registry has its settings,
 * a result row per option and a clock; starting it sets a deadline, comments add to the results,
 * and ticks recompute the seconds left until the vote ends. Comments go to the first running vote
 * in registry order, and message keys are remembered for the whole registry, while voters are
 * remembered per vote. Functions that change a vote return false or nothing when the id is
 * unknown. Snapshots copy the state out for display and sync.
 */
#include "runtime_engine/tools/voting.hpp"

#include "core/json/loose_numbers.hpp"
#include "runtime_engine/clock.hpp"
#include "runtime_engine/tools/tool_text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace zelto::engine {

using Json = nlohmann::json;

namespace {

std::vector<VotingToolSnapshotResult> zero_results(const std::vector<ToolOption>& options) {
  return align_voting_results(options, std::nullopt);
}

// Counts from the vote's last update rather than from the present, so time passed since then is
// already used up: 30 seconds left at 100000 gives a deadline of 130000. A vote that is not
// running has no deadline.
void settle_deadline(RegisteredVote& vote) {
  if (vote.status == "running")
    vote.endsAt = deadline_after(vote.remainingSeconds, vote.updatedAt);
  else
    vote.endsAt.reset();
}

// Ids must match exactly and are tried across all options before any text, so an id wins over
// another option's equal text. Text is compared without regard to case. The caller passes the
// comment already trimmed.
const ToolOption* match_option(const VotingToolConfig& config, std::string_view comment) {
  const std::string& mode = config.voteMatchMode;
  if (mode == "option_id" || mode == "option_id_or_text") {
    for (const ToolOption& option : config.options)
      if (option.id == comment) return &option;
    if (mode == "option_id") return nullptr;
  }
  const std::string lowered = unicode_lower(comment);
  for (const ToolOption& option : config.options) {
    const std::string text = unicode_lower(loose::trim(option.text));
    if (!text.empty() && text == lowered) return &option;
  }
  return nullptr;
}

// The result points into the caller's field, so it is valid only as long as that field is.
const std::string* first_non_empty(std::initializer_list<const std::optional<std::string>*> fields) {
  for (const auto* field : fields)
    if (*field && !(*field)->empty()) return &**field;
  return nullptr;
}

}  // namespace

std::string voting_status_text(const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == "running" || s == "ended") return s;
  }
  return "idle";
}

// Gives one row per option, in option order. Counts for options no longer present are dropped,
// options without a count get 0, negative counts become 0, and the last of several rows with the
// same id wins.
std::vector<VotingToolSnapshotResult> align_voting_results(
    const std::vector<ToolOption>& options, const std::optional<std::vector<VotingToolSnapshotResult>>& supplied) {
  std::unordered_map<std::string_view, std::int64_t> counts;
  if (supplied)
    for (const auto& entry : *supplied) counts[entry.optionId] = std::max<std::int64_t>(entry.votes, 0);
  std::vector<VotingToolSnapshotResult> out;
  out.reserve(options.size());
  for (const ToolOption& option : options) {
    auto it = counts.find(option.id);
    out.push_back({option.id, it == counts.end() ? 0 : it->second});
  }
  return out;
}

void parse_voting_tool_config(VotingToolRegistry& registry, const VotingToolRegisteredConfig& input, std::int64_t now) {
  VotingToolConfig config = normalize_voting_tool_config(input.config);
  const auto& snapshot = input.snapshot;
  RegisteredVote* vote = registry.tools.find(input.id);
  if (!vote) {
    RegisteredVote fresh;
    fresh.configId = input.id;
    if (snapshot) {
      fresh.status = voting_status_text(snapshot->status);
      const double remaining = tool_number(snapshot->remainingSeconds).value_or(static_cast<double>(config.durationSeconds));
      // The comparison is false for NaN, so NaN becomes 0 just like any value below 1.
      fresh.remainingSeconds = remaining >= 1 ? loose::saturate_i64(remaining) : 0;
      fresh.updatedAt = snapshot->updatedAt.value_or(now);
      fresh.startedAt = snapshot->startedAt;
      fresh.endedAt = snapshot->endedAt;
      fresh.seq = snapshot->seq;
      fresh.results = align_voting_results(config.options, snapshot->results);
    } else {
      fresh.remainingSeconds = config.durationSeconds;
      fresh.updatedAt = now;
      fresh.results = zero_results(config.options);
    }
    vote = &registry.tools.insert_or_assign(input.id, std::move(fresh))->value;
  } else if (snapshot) {
    // For a known vote, only the fields the snapshot supplies replace the stored ones, so a
    // partial snapshot keeps the rest.
    if (auto remaining = tool_number(snapshot->remainingSeconds)) vote->remainingSeconds = loose::saturate_i64(*remaining);
    if (snapshot->startedAt) vote->startedAt = snapshot->startedAt;
    if (snapshot->endedAt) vote->endedAt = snapshot->endedAt;
    if (snapshot->seq) vote->seq = snapshot->seq;
    if (snapshot->updatedAt) vote->updatedAt = *snapshot->updatedAt;
    vote->results = align_voting_results(config.options, snapshot->results ? snapshot->results : vote->results);
    if (!snapshot->status.is_null()) vote->status = voting_status_text(snapshot->status);
  } else {
    // New settings without a snapshot keep the votes of every option whose id is still there.
    vote->results = align_voting_results(config.options, vote->results);
  }
  vote->config = std::move(config);
  vote->widgetToken = input.widgetToken;
  vote->roomTiktokId = input.roomTiktokId;
  // Has to come last, since the deadline is derived from the status, the seconds left and the
  // update time set above.
  settle_deadline(*vote);
}

VotingToolRuntimeState build_voting_snapshot(const VotingToolRegistry& registry) {
  VotingToolRuntimeState state;
  if (!registry.roomTiktokId.empty()) state.roomTiktokId = registry.roomTiktokId;
  state.configs.emplace();
  state.runtimes.reserve(registry.tools.size());
  state.configs->reserve(registry.tools.size());
  for (const auto& entry : registry.tools) {
    const std::string& id = entry.key;
    const RegisteredVote& vote = entry.value;
    VotingToolSnapshot s;
    s.configId = vote.configId;
    s.roomTiktokId = vote.roomTiktokId;
    s.status = vote.status;
    s.remainingSeconds = vote.remainingSeconds;
    s.startedAt = vote.startedAt;
    s.endedAt = vote.endedAt;
    s.updatedAt = vote.updatedAt;
    s.results = vote.results;
    s.seq = vote.seq;
    state.runtimes.emplace_back(id, std::move(s));
    state.configs->emplace_back(id, AdditionalToolConfigEntry<VotingToolConfig>{vote.widgetToken, vote.roomTiktokId, vote.config});
    // With several votes running, the first in registry order is reported, the same one that
    // receives comments.
    if (!state.runningConfigId && vote.status == "running") state.runningConfigId = vote.configId;
  }
  return state;
}

// Returns a fresh snapshot only when a vote was counted; every other outcome returns nothing.
std::optional<VotingToolRuntimeState> apply_voting_event(VotingToolRegistry& registry, const ToolComment& comment,
                                                         std::int64_t now) {
  RegisteredVote* vote = nullptr;
  for (auto& entry : registry.tools)
    if (entry.value.status == "running") {
      vote = &entry.value;
      break;
    }
  if (!vote) return std::nullopt;

  std::string key;
  if (comment.msgId) key = std::string(loose::trim(*comment.msgId));
  if (key.empty() && comment.messageKey) key = *comment.messageKey;
  // The key is recorded before the text is examined, so a repeated message is dropped even if its
  // first copy matched no option. Messages without any key are not checked for repeats.
  if (!key.empty() && !registry.seenMessageKeys.insert(key)) return std::nullopt;

  const std::string_view text = loose::trim(comment.content);
  if (text.empty()) return std::nullopt;
  const ToolOption* option = match_option(vote->config, text);
  if (!option) return std::nullopt;

  // The voter is recorded only after an option matched, so ordinary chat does not use up the
  // single vote. When user fields are empty the message key stands in, and a comment with no
  // identity at all is counted.
  if (!vote->config.allowMultipleVotes) {
    const std::string* voter =
        first_non_empty({&comment.userId, &comment.uniqueId, &comment.displayName, &comment.messageKey});
    if (voter && !vote->voters.insert(*voter).second) return std::nullopt;
  }
  auto it = std::find_if(vote->results.begin(), vote->results.end(),
                         [&](const VotingToolSnapshotResult& r) { return r.optionId == option->id; });
  if (it == vote->results.end())
    vote->results.push_back({option->id, 1});
  else
    it->votes = loose::sat_add(it->votes, 1);
  vote->updatedAt = now;
  return build_voting_snapshot(registry);
}

// Starts over with zero counts and no voters, whatever the status was. Other running votes are not
// stopped; `other_running_votes` lists them. Message keys stay remembered, so a comment seen
// earlier cannot vote in the new run.
bool start_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now) {
  RegisteredVote* vote = registry.tools.find(id);
  if (!vote) return false;
  vote->status = "running";
  vote->remainingSeconds = vote->config.durationSeconds;
  vote->startedAt = now;
  vote->endsAt = deadline_after(vote->config.durationSeconds, now);
  vote->endedAt.reset();
  vote->updatedAt = now;
  vote->results = zero_results(vote->config.options);
  vote->voters.clear();
  return true;
}

// Returns to idle with the full duration on the clock and no deadline; the settings and `seq` are
// kept.
bool reset_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now) {
  RegisteredVote* vote = registry.tools.find(id);
  if (!vote) return false;
  vote->status = "idle";
  vote->remainingSeconds = vote->config.durationSeconds;
  vote->startedAt.reset();
  vote->endedAt.reset();
  vote->endsAt.reset();
  vote->updatedAt = now;
  vote->results = zero_results(vote->config.options);
  vote->voters.clear();
  return true;
}

// Zeroes the counts without touching the status or the clock, so a running vote carries on.
bool clear_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now) {
  RegisteredVote* vote = registry.tools.find(id);
  if (!vote) return false;
  vote->results = zero_results(vote->config.options);
  vote->updatedAt = now;
  return true;
}

bool tick_voting_tool(VotingToolRegistry& registry, std::string_view id, std::int64_t now) {
  RegisteredVote* vote = registry.tools.find(id);
  if (!vote || vote->status != "running") return false;
  // A running vote without a deadline gets one now from its stored seconds, and later ticks keep
  // to it. Deriving the time from a fixed deadline means late or uneven ticks do not add up to
  // drift.
  const std::int64_t deadline = vote->endsAt ? *vote->endsAt : deadline_after(vote->remainingSeconds, now);
  vote->endsAt = deadline;
  // Subtracts as doubles, which cannot overflow. Rounding up keeps the vote open until the
  // deadline: at 8200 with a deadline of 10000, 1.8 seconds show as 2.
  const double left = std::ceil((static_cast<double>(deadline) - static_cast<double>(now)) / 1000.0);
  vote->remainingSeconds = std::max<std::int64_t>(0, loose::saturate_i64(left));
  vote->updatedAt = now;
  if (vote->remainingSeconds == 0) {
    vote->status = "ended";
    vote->endedAt = now;
    vote->endsAt.reset();
    // The voter list is not needed once the vote is over; the results stay for display.
    vote->voters.clear();
  }
  return true;
}

std::vector<std::string> other_running_votes(const VotingToolRegistry& registry, std::string_view id) {
  std::vector<std::string> out;
  for (const auto& entry : registry.tools)
    if (entry.key != id && entry.value.status == "running") out.push_back(entry.key);
  return out;
}

std::optional<VotingToolRuntimeState> apply_voting_server_seq(VotingToolRegistry& registry, std::string_view id,
                                                               std::int64_t seq) {
  RegisteredVote* vote = registry.tools.find(id);
  // Equal or older numbers are ignored, so a repeated or late confirmation produces no new
  // snapshot.
  if (!vote || (vote->seq && *vote->seq >= seq)) return std::nullopt;
  vote->seq = seq;
  return build_voting_snapshot(registry);
}

// Carries only the vote's progress; the configuration id, the room and `seq` are left out of the
// body.
Json voting_sync_snapshot(const VotingToolSnapshot& snapshot) {
  Json body = Json::object();
  body["status"] = snapshot.status;
  body["remainingSeconds"] = snapshot.remainingSeconds;
  body["startedAt"] = snapshot.startedAt ? Json(*snapshot.startedAt) : Json(nullptr);
  body["endedAt"] = snapshot.endedAt ? Json(*snapshot.endedAt) : Json(nullptr);
  body["updatedAt"] = snapshot.updatedAt;
  body["results"] = write_voting_results_value(snapshot.results);
  return body;
}

}  // namespace zelto::engine
