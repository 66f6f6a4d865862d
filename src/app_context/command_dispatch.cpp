/*
 * Takes a page's call from the access check to its answer. handle_own_command refuses or looks up
 * the name, and dispatch_command then runs the handler inline or spawns run_task on the runtime.
 * Both ways pass the body through extract_args first, so handlers see only declared arguments that
 * were checked, and both turn a standard exception into an error answer. The Args accessors rely
 * on that check and give neutral values instead of failing.
 */
#include "app_context/command_dispatch.hpp"

#include "app_context/app.hpp"
#include "core/json/access.hpp"
#include "core/json/json_record.hpp"
#include "core/runtime.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>
#include <utility>

namespace zelto::app {

nlohmann::json success_answer() { return nlohmann::json{{"success", true}}; }

nlohmann::json failure_answer(std::string error) {
  return nlohmann::json{{"success", false}, {"error", std::move(error)}};
}

using Json = nlohmann::json;

// An absent key yields a shared static null, so the returned reference is valid in either case.
const Json& Args::json(std::string_view key) const {
  static const nlohmann::json null_value;
  auto it = object_.find(key);
  return it == object_.end() ? null_value : *it;
}

const Json* Args::optional_json(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() || it->is_null() ? nullptr : &*it;
}

// Leaves null in place of the value, so a later optional_json or take_json for the same key finds
// nothing given.
Json Args::take_json(std::string_view key) {
  auto it = object_.find(key);
  return it == object_.end() ? Json() : std::exchange(*it, Json());
}

// An absent text reads as empty; a handler that must tell the two apart uses optional_text.
const std::string& Args::text(std::string_view key) const {
  static const std::string empty;
  const std::string* text = optional_text(key);
  return text ? *text : empty;
}

const std::string* Args::optional_text(std::string_view key) const { return json::string_member(object_, key); }

// Returns 0 for an absent key too. The conversion cannot overflow after extract_args, which has
// refused larger values.
std::int64_t Args::integer(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() || !it->is_number_integer() ? 0 : it->get<std::int64_t>();
}

bool CommandTable::add(CommandEntry entry) {
  // The key is a separate copy because the entry is moved in the same call, and a key taken from
  // inside it could be emptied by that move.
  auto name = entry.name;
  return commands_.try_emplace(std::move(name), std::move(entry)).second;
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// The pointers come in name order and stay valid as more commands are added, since a map does not
// move its entries.
std::vector<const CommandEntry*> CommandTable::commands() const {
  std::vector<const CommandEntry*> out;
  for (const auto& [name, entry] : commands_) out.push_back(&entry);
  return out;
}

namespace {

// Whether `value` holds more than `limit` values (itself included), counted
// without recursion (the depth of a value has no limit here) and without
// taking in more than `limit` of them.
bool holds_more_than(const Json& value, std::size_t limit) {
  std::size_t count = 1;
  std::vector<const Json*> open{&value};
  auto add = [&](const Json& next) {
    open.push_back(&next);
    // Stops at the first value beyond the limit: with a limit of 3, [1,2,3] counts 1 for the
    // array, then 2, 3 and 4, and is reported at its last element.
    return ++count > limit;
  };
  while (!open.empty() && count <= limit) {
    const Json* at = open.back();
    open.pop_back();
    if (at->is_object()) {
      for (const auto& [name, member] : at->get_ref<const Json::object_t&>())
        if (add(member)) return true;
    } else if (at->is_array()) {
      for (const Json& element : at->get_ref<const Json::array_t&>())
        if (add(element)) return true;
    }
  }
  return count > limit;
}

// A name as an answer may echo it: a long one is cut after its first 64
// bytes, at the start of a character, and marked with "…".
std::string shown_name(std::string_view name) {
  constexpr std::size_t kShown = 64;
  if (name.size() <= kShown) return std::string(name);
  // UTF-8 continuation bytes have the form 10xxxxxx. If a three-byte character fills bytes 63 to
  // 65, byte 64 is such a byte, so the cut moves back to 63 and drops the character whole.
  std::size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end)) + "\xE2\x80\xA6";
}

}  // namespace

// Works in two passes over the page's object: the first moves declared values into `out`, the
// second checks the remaining keys. The moved-from values stay behind under their keys, which the
// second pass skips by name.
Result<Args> extract_args(const CommandEntry& entry, shell::InvokeBody body) {
  auto invalid = [&](const ArgSpec& arg, std::string reason) {
    return fail("invalid args `" + arg.key + "` for command `" + entry.name + "`: " + reason);
  };
  auto missing = [&](const ArgSpec& arg) {
    return invalid(arg, "command " + entry.name + " missing required key " + arg.key);
  };
  if (std::holds_alternative<std::vector<std::uint8_t>>(body)) {
    // A bytes payload has no keys, so only a command without arguments can accept it; otherwise
    // the first declared argument is the one reported.
    if (entry.args.empty()) return Args{};
    const ArgSpec& first = entry.args.front();
    return invalid(first, "command " + entry.name + " expected a value for key " + first.key +
                              " but the IPC call used a bytes payload");
  }
  auto& object = std::get<Json>(body);
  // A body that is JSON but no object counts as an object without keys.
  const bool keyed = object.is_object();
  Json out = Json::object();
  for (const ArgSpec& arg : entry.args) {
    // Null here means absent. The optional kinds fold a JSON null into it, so the key never enters
    // `out` and the accessors report it as not given.
    Json* value = nullptr;
    if (keyed)
      if (auto it = object.find(arg.key); it != object.end()) value = &*it;
    switch (arg.kind) {
      case ArgKind::json:
        if (!value) return missing(arg);
        break;
      case ArgKind::json_optional:
        if (value && value->is_null()) value = nullptr;
        break;
      case ArgKind::text:
        if (!value) return missing(arg);
        if (!value->is_string()) return invalid(arg, zelto::json::invalid_type(*value, "a string").message);
        break;
      case ArgKind::text_optional:
        if (value && value->is_null()) value = nullptr;
        if (value && !value->is_string()) return invalid(arg, zelto::json::invalid_type(*value, "a string").message);
        break;
      case ArgKind::integer:
        if (!value) return missing(arg);
        // Has to come before the conversion: the JSON library counts unsigned numbers as integers
        // too, and 9223372036854775808 would turn into a negative number in an int64_t.
        if (value->is_number_unsigned() &&
            value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return invalid(arg, zelto::json::invalid_value(*value, "i64").message);
        if (!value->is_number_integer()) return invalid(arg, zelto::json::invalid_type(*value, "i64").message);
        if (value->is_number_unsigned()) *value = value->get<std::int64_t>();
        break;
    }
    // long_texts lifts the text limit for declared arguments only; the undeclared ones below are
    // held to it regardless.
    if (value && !entry.long_texts)
      if (auto oversized = oversized_page_text(*value, arg.key, arg.max_text)) return invalid(arg, *oversized);
    if (value) out[arg.key] = std::move(*value);
  }
  // Keys the command does not declare are never read, but they cost what
  // the page sends all the same: each is held to the page text limits like
  // a declared one, and to a few values; their names to the key limit, and
  // their number to a few.
  if (keyed) {
    std::size_t undeclared_count = 0;
    for (const auto& [key, value] : object.get_ref<const Json::object_t&>()) {
      if (std::any_of(entry.args.begin(), entry.args.end(), [&key](const ArgSpec& arg) { return arg.key == key; }))
        continue;
      // The name is checked before anything else because the later refusals echo it in full; only
      // this one needs the cut form.
      if (auto oversized = oversized_page_key(key))
        return invalid(ArgSpec{shown_name(key), ArgKind::json_optional}, *oversized);
      const ArgSpec undeclared{key, ArgKind::json_optional};
      // The 64th undeclared argument still passes and the 65th is refused.
      if (++undeclared_count > kMaxUndeclaredArgs)
        return invalid(undeclared, "command " + entry.name + " does not take this argument, one more than the " +
                                       std::to_string(kMaxUndeclaredArgs) + " undeclared arguments allowed");
      if (auto oversized = oversized_page_text(value, key)) return invalid(undeclared, *oversized);
      // The argument itself counts as one value, so a flat array of 1023 numbers just fits and one
      // of 1024 does not.
      if (holds_more_than(value, kMaxUndeclaredArgValues))
        return invalid(undeclared, "command " + entry.name +
                                       " does not take this argument, which holds more than the " +
                                       std::to_string(kMaxUndeclaredArgValues) + " values allowed");
    }
  }
  return Args(std::move(out));
}

namespace {

void deliver(const shell::Responder& responder, const CommandAnswer& answer) {
  if (answer.ok())
    responder.resolve(*answer);
  else
    responder.reject(answer.error());
}

// The parameters are taken by value because the coroutine may run after dispatch_command has
// returned and its invocation is gone. `entry` still points into the command table.
boost::asio::awaitable<void> run_task(const CommandEntry* entry, CommandContext ctx, shell::InvokeBody body,
                                      shell::Responder responder) {
  auto args = extract_args(*entry, std::move(body));
  if (!args.ok()) {
    responder.reject(args.error());
    co_return;
  }
  // A placeholder that lets the answer outlive the try block; the handler's result or the
  // exception text replaces it.
  CommandAnswer answer = fail("");
  try {
    answer = co_await entry->task(std::move(ctx), std::move(*args));
  } catch (const std::exception& e) {
    answer = fail(e.what());
  }
  deliver(responder, answer);
}

}  // namespace

bool dispatch_command(const CommandTable& table, const std::shared_ptr<App>& app, shell::Invocation& invocation) {
  const CommandEntry* entry = table.find(invocation.command);
  if (!entry) return false;
  CommandContext ctx{app, invocation.caller, invocation.command};
  // Only window mode is told apart. A task_pool command is spawned like a plain task, and its
  // handler moves the heavy work to the pool itself.
  if (entry->mode == RunMode::window) {
    auto args = extract_args(*entry, std::move(invocation.body));
    if (!args.ok()) {
      invocation.responder.reject(args.error());
      return true;
    }
    CommandAnswer answer = fail("");
    try {
      answer = entry->window(ctx, *args);
    } catch (const std::exception& e) {
      answer = fail(e.what());
    }
    deliver(invocation.responder, answer);
    return true;
  }
  // Arguments of task commands are examined inside the task.
  spawn(app->runtime().executor(),
        run_task(entry, std::move(ctx), std::move(invocation.body), invocation.responder), invocation.command);
  // True means that the call was taken over, not that it has been answered; the task may still be
  // running.
  return true;
}

bool handle_own_command(const CommandTable& table, const std::shared_ptr<App>& app, const shell::AccessPolicy& access,
                        shell::Invocation& invocation) {
  // Before the name is looked up: a remote page learns nothing of which
  // commands exist.
  if (auto refusal = access.refuse_command(invocation.caller, invocation.command)) {
    invocation.responder.reject(std::move(*refusal));
    // A refusal also counts as handled, so that the shell does not add its own "not found" answer.
    return true;
  }
  // A permitted caller with an unknown name gets no answer here; false leaves that to the shell.
  if (!table.find(invocation.command)) return false;
  return dispatch_command(table, app, invocation);
}

}  // namespace zelto::app
