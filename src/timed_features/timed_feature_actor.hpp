#pragma once
// The timed-feature actor's state and every message it handles, each as a
// plain function of that state: the eight timer and gift-rank actions, live
// gifts, likes and follows, the 100 ms tick, access-token updates, logout,
// the configuration upsert, the snapshot sync pass and its results. Only the
// room load waits for the vendor service; it is handed the call to use.
// Uploads leave through the `start_upload` hook, state events through `emit`.

#include "feature_api/feature_call.hpp"
#include "feature_api/upload_flight.hpp"
#include "timed_features/timed_feature_state.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

/// The stopped answer of the timer and gift-rank commands.
inline constexpr std::string_view kTimedFeatureStopped = "附加功能运行态已停止";
inline constexpr std::string_view kTimedFeatureLogTarget = "zelto_desk::timed_feature_service";

/// Access token and vendor base URL of one feature.
using TimedFeatureCredentials = FeatureCredentials;

/// One snapshot upload, with copies of everything it needs; it starts once
/// `after` (an upload of the same runtime still on its way) has ended.
struct TimedFeatureUpload {
  TimedFeatureCredentials credentials;
  std::string feature;
  std::string id;
  std::string key;
  nlohmann::json body;
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  std::uint64_t acked_seq = 0;
  TaskHandle after;
};

/// What an upload reports back.
struct TimedFeatureApiResult {
  std::string key;
  Result<nlohmann::json> result = nlohmann::json();
  std::uint64_t revision = 0;
  std::uint64_t generation = 0;
  std::uint64_t acked_seq = 0;
};

/// "feature:id".
std::string timed_feature_key(std::string_view feature, std::string_view id);

/// Replaces the configuration of a registered runtime; never fails.
void upsert_timed_feature_config(TimedFeatureRuntime& rt, const nlohmann::json& registration, bool apply_counts,
                                 std::int64_t now);
/// An upload of a runtime under way.
using TimedFeatureFlight = UploadFlight<std::uint64_t>;

/// Whether an upload of the runtime may start now.
bool is_timed_feature_sync_due(std::int64_t now, const std::map<std::string, TimedFeatureFlight>& in_flight,
                               const std::string& key, const TimedFeatureRuntime& rt);
/// The upload's back-off after `failures` consecutive failures (1 or more).
std::int64_t timed_feature_sync_delay_ms(std::uint32_t failures);

class TimedFeatureActor {
 public:
  using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;
  /// Starts an upload; the task it runs in (a test's hook may answer none).
  using StartUpload = std::function<TaskHandle(TimedFeatureUpload)>;
  /// One GET of the room load with the feature's credentials (null when the
  /// feature has none): the answer's data or the error text.
  using Fetch = std::function<boost::asio::awaitable<Result<nlohmann::json>>(const TimedFeatureCredentials* credentials,
                                                                             std::string route)>;

  TimedFeatureActor(const Clock& clock, Emit emit, StartUpload start_upload);

  /// One command action; the answer for the page.
  nlohmann::json handle_command(std::string_view feature, std::string_view action, const nlohmann::json& payload);
  /// Applies one live event, then emits both features' state unless
  /// `emit` is false (the caller emits once after a run of queued events).
  void apply_live_event(std::string_view room, std::string_view kind, const nlohmann::json& payload,
                        std::int64_t received_at, bool emit = true);
  /// The state events that follow live events: "timer", then "gift-rank".
  void emit_all_states();
  /// Loads the room's registrations of both features (the live connection is up).
  boost::asio::awaitable<void> load_for_room(std::string room, std::string access_token, std::string server_base_url,
                                             const Fetch& fetch);
  void update_access_token(const std::string& token);
  void clear_user_state();
  void tick();
  void sync_due();
  void apply_api_result(const TimedFeatureApiResult& message);
  /// Builds the feature's state payload, emits it and answers it.
  nlohmann::json emit_state(std::string_view feature);

  std::map<std::string, TimedFeatureRuntime> registry;
  std::map<std::string, TimedFeatureCredentials, std::less<>> feature_credentials;
  std::map<std::string, std::string, std::less<>> feature_rooms;
  std::map<std::string, TimedFeatureFlight> sync_in_flight;
  std::uint64_t sync_generation = 0;

 private:
  void configure(std::string_view feature, const nlohmann::json& payload, std::int64_t now);
  std::optional<std::string> upsert_config(std::string_view feature, const nlohmann::json& payload, std::int64_t now);
  std::optional<std::string> act_on_runtime(std::string_view feature, std::string_view action,
                                            const nlohmann::json& payload, std::int64_t now);
  template <class Fn>
  void for_each_of(std::string_view feature, Fn fn);
  void drop_other_rooms(std::string_view feature, std::string_view room);
  TimedFeatureUpload upload_of(const std::string& key, TimedFeatureRuntime& rt, const TimedFeatureCredentials& credentials);
  /// Sends what is due now and, for each runtime about to be dropped whose
  /// state moved during its upload in flight, one more upload after it.
  template <class Dropping>
  void flush_uploads_before_drop(Dropping dropping);

  const Clock& clock_;
  Emit emit_;
  StartUpload start_upload_;
};

}  // namespace zelto::app
