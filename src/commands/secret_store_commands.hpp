#pragma once
// `secret_store_read` {payload: {key}} → {success, value (text or null)},
// `secret_store_write` {payload: {key, value}} and `secret_store_delete`
// {payload: {key}} → {success}; failures answer {success: false, error}.
// The main window alone may call them.

#include "app_context/command_dispatch.hpp"

namespace zelto::app {

class SecretStore;

/// The application's store, opened on first use: the Secret Service when
/// one answers, else the file in the application-data folder; nullptr when
/// neither is there.
SecretStore* app_secret_store(App& app);

/// `secret_store_read`, `secret_store_write`, `secret_store_delete`.
void add_secret_store_commands(CommandTable& table);

}  // namespace zelto::app
