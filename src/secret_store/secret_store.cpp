/*
 * Stores secrets as strings under string keys, either in the desktop's Secret Service or in one
 * JSON file. app_secret_store makes the choice on first use: the keyring if it answers a probe,
 * otherwise a file in the configuration folder, otherwise no store. The choice then lives in a
 * slot in the application's service registry, and later calls get the same object.
 */
#include "secret_store/secret_store.hpp"

#include "app_context/app.hpp"
#include "core/private_files.hpp"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zelto::app {

namespace {

namespace fs = std::filesystem;

// Holds no secrets between calls: each operation loads the whole JSON object, and a change saves
// the whole object again. The mutex covers load and save together, so two threads writing through
// this object cannot lose each other's keys.
class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(fs::path file) : file_(std::move(file)) {}

  Result<std::optional<std::string>> read(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto doc = load();
    if (!doc.ok()) return fail(doc.error());
    auto it = doc->find(key);
    // A key whose value is not a string reads as absent, not as an error.
    if (it == doc->end() || !it->is_string()) return std::optional<std::string>{};
    return std::optional<std::string>{it->get<std::string>()};
  }

  Status write(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    auto doc = load();
    if (!doc.ok()) return fail(doc.error());
    (*doc)[key] = value;
    return save(*doc);
  }

  Status erase(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto doc = load();
    if (!doc.ok()) return fail(doc.error());
    // Erasing an absent key succeeds and leaves the file untouched.
    if (doc->erase(key) == 0) return {};
    return save(*doc);
  }

  std::string_view kind() const override { return "file"; }

 private:
  // A missing file is an empty store; an unreadable or foreign one an error,
  // so that a write never silently drops the other keys.
  Result<nlohmann::json> load() const {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return nlohmann::json::object();
    std::ifstream in(file_, std::ios::binary);
    if (!in) return fail("cannot read " + file_.string());
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a parse failure yields a discarded value, which is not an
    // object, so the check below catches both broken JSON and a foreign top-level type.
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) return fail(file_.string() + " is not a secret file");
    return doc;
  }

  Status save(const nlohmann::json& doc) const { return files::replace_file(file_, doc.dump()); }

  fs::path file_;
  std::mutex mutex_;
};

// Describes the items to libsecret: one string attribute, "key", by which store, lookup and clear
// all find them. Items saved earlier are matched by this schema name and attribute, so changing
// either would leave them unfound.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.zeltoplus.app.Secret", SECRET_SCHEMA_NONE, {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}}, 0, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Copies the message before freeing the error, then leaves the caller's pointer null. A null error
// or message gives the general text.
std::string take_error(GError*& error) {
  std::string text = error && error->message ? error->message : "secret service error";
  g_clear_error(&error);
  return text;
}

class KeyringSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(const std::string& key) override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) return fail(take_error(error));
    // Null without an error means that no item has this key.
    if (!value) return std::optional<std::string>{};
    // The string is copied first because libsecret's buffer must be released with its own free
    // function.
    std::string out = value;
    secret_password_free(value);
    return std::optional<std::string>{std::move(out)};
  }

  Status write(const std::string& key, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = "Zelto Desk: " + key;
    // An existing item with the same key attribute is replaced. The label is only for display, and
    // the last null ends the attribute list.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error, "key",
                               key.c_str(), nullptr);
    if (error) return fail(take_error(error));
    return {};
  }

  Status erase(const std::string& key) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    // Only the error decides the outcome. The call's false result also covers finding nothing to
    // remove, so erasing an absent key succeeds as it does in the file store.
    if (error) return fail(take_error(error));
    return {};
  }

  std::string_view kind() const override { return "keyring"; }
};

}  // namespace

// Accepts 1 to 128 ASCII letters, digits, colons, dots, underscores and hyphens. "user:1" passes,
// while "a/b" and "a b" do not.
bool valid_secret_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::unique_ptr<SecretStore> make_file_secret_store(std::filesystem::path file) {
  return std::make_unique<FileSecretStore>(std::move(file));
}

// Returns null instead of an error when the keyring cannot be used, which lets the caller fall
// back to another store.
std::unique_ptr<SecretStore> make_keyring_secret_store() {
  // Without a session bus there is no Secret Service to ask (and asking
  // would only wait for the bus time-out).
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return nullptr;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error || service == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  // Drops the reference that secret_service_get_sync handed over; the store keeps no service
  // pointer of its own.
  g_object_unref(service);
  // A service that cannot answer a lookup is no store either.
  auto store = std::make_unique<KeyringSecretStore>();
  // The probe key need not exist: an absent item is still a successful read, and only a failed
  // call rejects the keyring.
  if (!store->read("probe").ok()) return nullptr;
  return store;
}

namespace {

// The flag and the store it guards share one registry entry, so the choice is made once per slot.
struct SecretStoreSlot {
  std::once_flag opened;
  std::unique_ptr<SecretStore> store;
};

}  // namespace

SecretStore* app_secret_store(App& app) {
  // Kept in the registry, made on first use: the command handlers reach it
  // through the application alone.
  if (!app.services().contains<SecretStoreSlot>())
    app.services().add<SecretStoreSlot>(std::make_shared<SecretStoreSlot>(), "SecretStore");
  auto slot = app.services().get<SecretStoreSlot>();
  // Concurrent first callers wait here until the choice is finished. Ending with no store also
  // counts as finished, so later calls return null without trying again.
  std::call_once(slot->opened, [&] {
    slot->store = make_keyring_secret_store();
    if (slot->store) return;
    // The folder callback may be unset or may give no folder; in both cases the store stays null.
    if (auto folder = app.options().config_folder ? app.options().config_folder() : std::nullopt)
      slot->store = make_file_secret_store(*folder / kSecretFileName);
  });
  // The slot keeps ownership, so callers must not delete the pointer and must be ready for null.
  return slot->store.get();
}

}  // namespace zelto::app
