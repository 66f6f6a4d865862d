#pragma once
// Secrets the interface keeps across starts (the account's refresh token,
// the collector authorization): in the desktop's Secret Service when one
// answers on the session bus, else in a file of the application-data folder
// that only the user may read.

#include "core/result.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {

class App;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  /// The value under `key`, or nothing when none is stored.
  virtual Result<std::optional<std::string>> read(const std::string& key) = 0;
  virtual Status write(const std::string& key, const std::string& value) = 0;
  /// Removing a key that is not there succeeds.
  virtual Status erase(const std::string& key) = 0;
  /// "keyring" or "file".
  virtual std::string_view kind() const = 0;
};

/// Keys are 1 to 128 characters of letters, digits and ":._-".
bool valid_secret_key(std::string_view key);

/// The file store: one JSON object in `file`, created with mode 0600 and
/// replaced whole on every change (never readable by others, also while it
/// is written).
std::unique_ptr<SecretStore> make_file_secret_store(std::filesystem::path file);

/// The Secret Service store, or nullptr when no service answers.
std::unique_ptr<SecretStore> make_keyring_secret_store();

inline constexpr std::string_view kSecretFileName = "secrets.json";

/// The application's store, opened on first use: the Secret Service when
/// one answers, else the file in the application-data folder; nullptr when
/// neither is there.
SecretStore* app_secret_store(App& app);

}  // namespace zelto::app
