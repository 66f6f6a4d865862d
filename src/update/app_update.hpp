#pragma once
// The self-update's shared state and its status objects: the release
// currently offered to the host (with its package once downloaded), the
// records and error objects every update command answers with, and what the
// program reads from the release manifest itself (notes per language, the
// required flag).

#include "app_context/generated_context.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

class App;

/// What the updater needs to download and install one release.
struct UpdateHandle {
  std::string version;
  std::string notes;
  /// The manifest's "pub_date" as the updater read it; nothing when absent
  /// or unreadable.
  std::optional<std::string> release_date;
  nlohmann::json manifest;
  std::string package_url;
  std::string signature;
};

struct PendingAppUpdate {
  UpdateHandle update;
  std::optional<std::string> package;
  nlohmann::json record;
};

/// The release offered to the host, behind one lock. `poisoned` is set when
/// a holder failed while holding the lock; the commands then answer
/// "poisoned lock: another task failed inside".
struct AppUpdateState {
  std::mutex mutex;
  bool poisoned = false;
  std::optional<PendingAppUpdate> pending;
};

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

/// Runs `fn(pending)` under the lock; an exception inside marks the lock
/// poisoned and goes on. Answers nothing when the lock is poisoned (before
/// or by this call).
template <class Fn>
bool with_update_state(AppUpdateState& state, Fn&& fn) {
  std::lock_guard lock(state.mutex);
  if (state.poisoned) return false;
  try {
    fn(state.pending);
  } catch (...) {
    state.poisoned = true;
    throw;
  }
  return true;
}

/// The values every record carries.
struct UpdateRecordBase {
  std::string current_version;
  std::string feed_url;
};

/// {enabled, currentVersion, platform, arch, updateAvailable false, feedUrl}.
nlohmann::json build_update_status(const UpdateRecordBase& base);

/// What the check read from the host's payload.
struct UpdateCheckRequest {
  bool manual = false;
  bool startup = false;
  std::string locale = "en_US";
};
/// Absent, null or non-object payloads and values of another type count as
/// the defaults.
UpdateCheckRequest read_update_check_payload(const nlohmann::json* payload);

/// The offered record of a newer release.
nlohmann::json build_offered_record(const UpdateRecordBase& base, const UpdateHandle& update,
                                    const UpdateCheckRequest& request);

/// The notes for `locale`: notesByLocale[locale], then "en_US", then
/// "zh_CN" when it holds strings, else the lines of `notes` without their
/// bullets.
std::vector<std::string> select_release_notes(const nlohmann::json& manifest, std::string_view locale);

/// Whether a startup check must make the host update: the policy is enabled
/// and current < minimumVersion <= release.
bool update_required(const nlohmann::json& manifest, std::string_view current, std::string_view release,
                     bool startup);

/// Semantic-version order, build metadata deciding last (no metadata lowest).
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

/// An RFC 3339 time ("2025-03-01T08:30:00Z") as "2025-03-01 8:30:00.0 +00:00:00";
/// nothing when it does not read as one.
std::optional<std::string> format_release_date(std::string_view rfc3339);

/// {status "error", manual, update, error}.
nlohmann::json report_update_error(bool manual, std::string_view error, const nlohmann::json& record);
/// {status "error", manual true, update, error}.
nlohmann::json report_update_error_message(std::string_view message, const nlohmann::json& record);

/// Sends "app-update-status" to every window; a failure is ignored.
void emit_app_update_status(App& app, const nlohmann::json& status);

}  // namespace zelto::app
