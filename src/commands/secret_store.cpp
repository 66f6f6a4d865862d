/*
 * Answers the three secret store commands by reading, writing or erasing one key. Each handler
 * validates its payload, keeps key and value as locals in its coroutine frame, and awaits run_job,
 * which opens the store and runs the matching job on the blocking pool. Refusals and store errors
 * come back as failure answers.
 */
#include "commands/commands.hpp"

#include "app_context/app.hpp"
#include "app_context/command_dispatch.hpp"
#include "app_context/on_blocking_pool.hpp"
#include "secret_store/secret_store.hpp"

namespace zelto::app {

using Json = nlohmann::json;

namespace {

// The key of a payload, or the refusal to answer.
Result<std::string> payload_key(const Json& payload) {
  // The order matters: indexing a const json object with a missing key is undefined, so contains
  // must run before the lookup.
  if (!payload.is_object() || !payload.contains("key") || !payload["key"].is_string())
    return fail("payload needs a \"key\" text");
  std::string key = payload["key"].get<std::string>();
  if (!valid_secret_key(key)) return fail("invalid secret key");
  return key;
}

// GCC 12 destroys a lambda passed by value to a coroutine inside a co_await
// expression twice, so the jobs below capture addresses only.
using Job = Json (*)(SecretStore&, const std::string& key, const std::string& value);

// Key and value are borrowed, so the caller must keep both alive until this coroutine finishes.
// The handlers do that by awaiting it directly with named locals.
boost::asio::awaitable<CommandAnswer> run_job(CommandContext ctx, const std::string* key, const std::string* value,
                                              Job job) {
  App* app = ctx.app.get();
  auto answer = co_await on_blocking_pool(ctx, "secret store: ", [app, key, value, job]() -> Json {
    // Fetched inside the pool job because the first use opens the store, which may take a while.
    SecretStore* store = app_secret_store(*app);
    if (store == nullptr) return failure_answer("no secret store available");
    return job(*store, *key, *value);
  });
  // Covers a failure of the pool call itself; a failure of the store is already a normal answer in
  // *answer.
  if (!answer.ok()) co_return failure_answer(answer.error());
  co_return *answer;
}

// A key that is not stored is a success with a null value, not a failure. The unnamed last
// parameter keeps the signature that Job needs.
Json read_job(SecretStore& store, const std::string& key, const std::string&) {
  auto value = store.read(key);
  if (!value.ok()) return failure_answer(value.error());
  return Json{{"success", true}, {"value", *value ? Json(**value) : Json(nullptr)}};
}

Json write_job(SecretStore& store, const std::string& key, const std::string& value) {
  auto done = store.write(key, value);
  return done.ok() ? success_answer() : failure_answer(done.error());
}

Json delete_job(SecretStore& store, const std::string& key, const std::string&) {
  auto done = store.erase(key);
  return done.ok() ? success_answer() : failure_answer(done.error());
}

boost::asio::awaitable<CommandAnswer> secret_store_read(CommandContext ctx, Args args) {
  auto key = payload_key(args.json("payload"));
  if (!key.ok()) co_return failure_answer(key.error());
  // Reading has no value, but run_job dereferences its pointer, so it gets an empty local instead
  // of nullptr.
  const std::string none;
  co_return co_await run_job(ctx, &*key, &none, &read_job);
}

boost::asio::awaitable<CommandAnswer> secret_store_write(CommandContext ctx, Args args) {
  const Json& payload = args.json("payload");
  auto key = payload_key(payload);
  if (!key.ok()) co_return failure_answer(key.error());
  // An empty text passes this check; a missing or non-text value is refused before the store is
  // touched.
  if (!payload.contains("value") || !payload["value"].is_string()) co_return failure_answer("payload needs a \"value\" text");
  const std::string value = payload["value"].get<std::string>();
  co_return co_await run_job(ctx, &*key, &value, &write_job);
}

boost::asio::awaitable<CommandAnswer> secret_store_delete(CommandContext ctx, Args args) {
  auto key = payload_key(args.json("payload"));
  if (!key.ok()) co_return failure_answer(key.error());
  const std::string none;
  co_return co_await run_job(ctx, &*key, &none, &delete_job);
}

}  // namespace

void add_secret_store_commands(CommandTable& table) {
  table.add({"secret_store_read", RunMode::task_pool, {{"payload", ArgKind::json}}, {}, secret_store_read});
  table.add({"secret_store_write", RunMode::task_pool, {{"payload", ArgKind::json}}, {}, secret_store_write});
  table.add({"secret_store_delete", RunMode::task_pool, {{"payload", ArgKind::json}}, {}, secret_store_delete});
}

}  // namespace zelto::app
