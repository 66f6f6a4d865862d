/*
 * Keeps the latest runtime state and one stored snapshot per widget token, and turns a change into
 * frames for the clients holding that token. An accepted state, a preview or a matching ticket
 * adjustment ends in republish_runtime_token, which takes a new sequence number, sends to the
 * main, effect and leaderboard clients and leaves the user-rank clients to a later refresh. That
 * refresh is a handshake: scheduling notes the token and raises a flag, the caller collects the
 * flag, and run_user_rank_refresh publishes. Events go to the main and effect clients of the
 * current token and may ask for the same refresh.
 */
#include "widget_server/store_runtime.hpp"

#include "store_text.hpp"
#include "widget_server/projection.hpp"
#include "widget_server/state.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zelto::widget {

namespace {

RuntimeWidgetKind runtime_widget_kind(WidgetKind kind) {
  switch (kind) {
    case WidgetKind::leaderboard:
      return RuntimeWidgetKind::leaderboard;
    case WidgetKind::effect:
      return RuntimeWidgetKind::effect;
    case WidgetKind::user_rank:
      return RuntimeWidgetKind::user_rank;
    default:
      return RuntimeWidgetKind::main;
  }
}

// Running, prepared, or with its round running or paused; an ended runtime
// is never live.
bool is_live(const Json& state) {
  auto text_is = [&](std::string_view key, std::string_view expected) {
    const std::string* t = text_of(member(state, key));
    return t != nullptr && *t == expected;
  };
  if (text_is("status", "running")) return true;
  if (text_is("status", "ended")) return false;
  const Json* prepared = member(state, "roundPrepared");
  // Only a real boolean true counts as prepared; the text "true" or the number 1 does not.
  return (prepared && prepared->is_boolean() && prepared->get<bool>()) || text_is("roundStatus", "running") ||
         text_is("roundStatus", "paused");
}

}  // namespace

// --- The states ---------------------------------------------------------------

std::optional<std::string> RuntimeStates::current_token() const {
  if (!current) return std::nullopt;
  return non_empty_trimmed_text(member(*current, "widgetToken"));
}

bool RuntimeStates::is_current_token(std::string_view token) const {
  auto own = current_token();
  return own && *own == token;
}

// For the current token a live state wins, and once it is no longer live the stored snapshot is
// shown. So a preview stored under a running token stays hidden until that runtime ends. The
// result is borrowed from the map or from the current state and must not be kept past a change to
// either.
const Json* RuntimeStates::shown_for(std::string_view token) const {
  const std::shared_ptr<const Json>* stored = by_token.find(token);
  if (is_current_token(token)) return is_live(*current) || stored == nullptr ? current.get() : stored->get();
  return stored != nullptr ? stored->get() : nullptr;
}

// Entries go from the front of the map, and exactly kRuntimeMapLimit of them may stay. The current
// state is held separately, so shown_for can still show it when its entry has been dropped.
void RuntimeStates::prune() {
  while (by_token.size() > kRuntimeMapLimit) by_token.erase(by_token.begin());
}

// The sequence number is left alone, so numbers keep rising across accounts.
void RuntimeStates::forget_account() {
  current.reset();
  ticket_adjustments.reset();
  by_token.clear();
}

// --- The store: runtime state ---------------------------------------------------

void WidgetStore::accept_runtime_state(std::shared_ptr<const Json> state) {
  if (!state) return;
  runtime_.current = state;
  auto token = runtime_.current_token();
  // A state without a usable token still becomes the current one, but it is neither stored nor
  // published.
  if (!token) return;
  runtime_.by_token.insert_or_assign(*token, std::move(state));
  republish_runtime_token(*token);
}

void WidgetStore::accept_ticket_adjustments(Json adjustments) {
  runtime_.ticket_adjustments = std::move(adjustments);
  auto token = runtime_.current_token();
  if (!token) return;
  // The adjustments stay stored on a mismatch; only the publication is skipped. A token exists
  // only when a current state is set, so dereferencing it here holds.
  if (!optional_json_equal(member(*runtime_.ticket_adjustments, "configId"), member(*runtime_.current, "configId")))
    return;
  republish_runtime_token(*token);
}

void WidgetStore::store_runtime_preview(const std::string& token, Json snapshot) {
  runtime_.by_token.insert_or_assign(token, std::make_shared<const Json>(std::move(snapshot)));
  republish_runtime_token(token);
}

// One number is shared by the three frames of a publication, while the user-rank refresh takes its
// own later. Starting from 0, ten publications use 1 to 10 and the refresh that follows them uses
// 11.
void WidgetStore::republish_runtime_token(const std::string& token) {
  runtime_.prune();
  runtime_.seq += 1;
  publish_runtime_update(WidgetKind::main, "state", token, runtime_.seq);
  publish_runtime_update(WidgetKind::effect, "state", token, runtime_.seq);
  publish_runtime_update(WidgetKind::leaderboard, "leaderboard_update", token, runtime_.seq);
  schedule_user_rank_refresh(token);
}

void WidgetStore::publish_runtime_update(WidgetKind kind, std::string_view type, const std::string& token,
                                         double seq) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_.all())
    if (client.kind == kind && client.token == token) ids.push_back(id);
  // Without a listener the projection is skipped, though the caller has already used up the
  // sequence number.
  if (ids.empty()) return;
  // Projected and written once for every client of the token.
  auto payload = project_runtime_for_widget(kind, token);
  if (!payload) return;
  const WidgetFrame frame = build_widget_frame_and_key(clock_.now_ms(), type, widget_wire_name(kind), *payload, seq);
  SharedFrame shared(frame.text);
  for (std::uint64_t id : ids) clients_.send(id, shared, frame.key, true);
}

std::optional<Json> WidgetStore::project_runtime_for_widget(WidgetKind kind, std::string_view token) const {
  const Json* chosen = runtime_.shown_for(token);
  if (chosen == nullptr) return std::nullopt;
  return widget_project_runtime(*chosen, runtime_widget_kind(kind),
                                runtime_.ticket_adjustments ? &*runtime_.ticket_adjustments : nullptr);
}

std::vector<std::uint64_t> WidgetStore::current_runtime_clients(WidgetKind kind) const {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, client] : clients_.all())
    if (client.kind == kind && runtime_.is_current_token(client.token)) ids.push_back(id);
  return ids;
}

void WidgetStore::relay_runtime_event(const Json& event) {
  const std::int64_t now = clock_.now_ms();
  // Every gift is an event: its frame is written only for a kind that has a
  // client to take it.
  for (const WidgetKind kind : {WidgetKind::main, WidgetKind::effect}) {
    const std::vector<std::uint64_t> ids = current_runtime_clients(kind);
    if (ids.empty()) continue;
    // An event carries the number of the last publication and does not take a new one.
    const std::string text = build_widget_frame_text(now, "event", widget_wire_name(kind), event, runtime_.seq);
    SharedFrame shared(text);
    for (std::uint64_t id : ids) clients_.send(id, shared, text, false);
  }
  const std::string* type = text_of(member(event, "eventType"));
  // The event has been relayed by now; without a text type it just cannot ask for a refresh.
  if (type == nullptr) return;
  static constexpr std::string_view rerank[] = {"GIFT_RECEIVED", "GIFT_SCORE_DELTA", "ROUND_START", "ROUND_END",
                                                "RESET"};
  if (std::find(std::begin(rerank), std::end(rerank), *type) == std::end(rerank)) return;
  if (auto token = runtime_.current_token()) schedule_user_rank_refresh(*token);
}

// Requests collapse while a refresh is outstanding: the flag is raised once and the last token
// wins. With tokens A and then B, only B is refreshed.
void WidgetStore::schedule_user_rank_refresh(const std::string& token) {
  if (token.empty() || !clients_.any_of_kind(WidgetKind::user_rank)) return;
  runtime_.pending_user_rank_token = token;
  if (!runtime_.user_rank_refresh_scheduled) {
    runtime_.user_rank_refresh_scheduled = true;
    runtime_.user_rank_task_needed = true;
  }
}

void WidgetStore::run_user_rank_refresh() {
  // Cleared before publishing, so the next request can schedule a new run.
  runtime_.user_rank_refresh_scheduled = false;
  auto token = std::exchange(runtime_.pending_user_rank_token, std::nullopt);
  if (!token) return;
  runtime_.seq += 1;
  publish_runtime_update(WidgetKind::user_rank, "user_rank_update", *token, runtime_.seq);
}

// Reading also clears the flag, so one raised flag starts one task.
bool WidgetStore::take_user_rank_task_needed() { return std::exchange(runtime_.user_rank_task_needed, false); }

}  // namespace zelto::widget
