/*
 * Lets local pages show open and save dialogs, and turns a saved path into a one-time permission
 * to write. The call's options are read into a request, which goes to the shell with a callback
 * that answers the page with the choice. For a save, the callback first records the path and the
 * filters' extensions in the shell's SaveGrants. A later `take` looks the path up there and uses
 * the grant up.
 */
#include "plugins/plugins.hpp"

#include "plugins/plugin_args.hpp"
#include "shell/shell_base.hpp"

#include <nlohmann/json.hpp>

namespace zelto::shell {

namespace {

using nlohmann::json;

Failure bad_options(const std::string& what) { return fail("invalid dialog options: " + what); }

// An extension becomes part of a path the page may later write to (a save
// grant covers the chosen path plus "." and one of its filter's extensions),
// so it is a plain word: "/" or ".." would reach another folder.
bool is_plain_extension(std::string_view ext) {
  constexpr std::size_t kMaxExtension = 16;
  if (ext.empty() || ext.size() > kMaxExtension) return false;
  for (const char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

Result<std::vector<FileFilter>> read_filters(const json& value) {
  if (!value.is_array()) return bad_options("`filters` must be a list");
  std::vector<FileFilter> filters;
  for (const auto& item : value) {
    // An item that is no object gets the end iterator for both lookups, so the single test below
    // refuses it together with missing members, before anything is dereferenced.
    auto name = item.is_object() ? item.find("name") : item.end();
    auto extensions = item.is_object() ? item.find("extensions") : item.end();
    if (name == item.end() || !name->is_string() || extensions == item.end() || !extensions->is_array())
      return bad_options("a filter needs `name` and `extensions`");
    FileFilter filter{name->get<std::string>(), {}};
    for (const auto& ext : *extensions) {
      if (!ext.is_string()) return bad_options("an extension must be a text");
      if (!is_plain_extension(ext.get_ref<const std::string&>()))
        return bad_options("an extension must be 1 to 16 letters or digits");
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Absent or null options give the defaults, a null value counts as an absent key, and unknown keys
// are ignored. For a save, `directory` and `multiple` are treated as unknown, so both keep their
// defaults.
Result<FileDialogRequest> read_request(const Invocation& inv, FileDialogRequest::Kind kind) {
  FileDialogRequest request;
  request.kind = kind;
  request.window_label = inv.caller.window_label;
  const json* options = object_arg(inv, "options");
  if (!options || options->is_null()) return request;
  if (!options->is_object()) return bad_options("`options` must be an object");
  for (const auto& [key, value] : options->items()) {
    if (value.is_null()) continue;
    if (key == "title" || key == "defaultPath") {
      if (!value.is_string()) return bad_options("`" + key + "` must be a text");
      (key == "title" ? request.title : request.default_path) = value.get<std::string>();
    } else if (key == "filters") {
      auto filters = read_filters(value);
      if (!filters.ok()) return Failure{filters.error()};
      request.filters = std::move(*filters);
    } else if (kind == FileDialogRequest::Kind::open && (key == "directory" || key == "multiple")) {
      if (!value.is_boolean()) return bad_options("`" + key + "` must be a boolean");
      (key == "directory" ? request.directory : request.multiple) = value.get<bool>();
    }
  }
  return request;
}

}  // namespace

Plugin dialog_plugin(ShellBase& shell) {
  return Plugin{
      "dialog", [](const Caller& caller) { return caller.local; },
      [&shell](const std::string& command, Invocation& inv) {
        if (command != "open" && command != "save") return false;
        const auto kind = command == "open" ? FileDialogRequest::Kind::open : FileDialogRequest::Kind::save;
        auto request = read_request(inv, kind);
        if (!request.ok()) return inv.responder.reject(request.error()), true;
        // The extensions and `multiple` are copied out here because the request is moved into the
        // dialog call below.
        std::vector<std::string> extensions;
        for (const auto& filter : request->filters)
          extensions.insert(extensions.end(), filter.extensions.begin(), filter.extensions.end());
        const bool multiple = request->multiple;
        shell.show_file_dialog(std::move(*request), [&shell, kind, multiple, extensions = std::move(extensions),
                                                     responder = inv.responder](FileDialogAnswer chosen) {
          // No answer and an empty list both reach the page as null; past this line `front()` is
          // valid.
          if (!chosen || chosen->empty()) return responder.resolve(nullptr);
          if (kind == FileDialogRequest::Kind::save) {
            const std::string& path = chosen->front();
            // The grant is stored before the page hears the path, so a write sent at once finds
            // it. A path that is not absolute is still answered, but gets no grant.
            if (!path.empty() && path.front() == '/') shell.save_grants().grant(path, extensions);
            return responder.resolve(path);
          }
          if (multiple) return responder.resolve(*chosen);
          responder.resolve(chosen->front());
        });
        return true;
      },
      {}};
}

void SaveGrants::grant(const std::string& path, const std::vector<std::string>& extensions) {
  std::lock_guard lock(mutex_);
  grants_[path] = extensions;
}

bool SaveGrants::take(const std::string& path) {
  std::lock_guard lock(mutex_);
  // An exact match goes first, so with grants for both /d/a and /d/a.txt, taking /d/a.txt leaves
  // the grant for /d/a in place.
  if (auto it = grants_.find(path); it != grants_.end()) {
    grants_.erase(it);
    return true;
  }
  for (auto it = grants_.begin(); it != grants_.end(); ++it) {
    const std::string& granted = it->first;
    // With /d/report granted for pdf, /d/report.pdf passes: it starts with the granted path and
    // has the dot next. The length test comes first so that the index is in range and the
    // extension is not empty.
    if (path.size() <= granted.size() + 1 || path.compare(0, granted.size(), granted) != 0 ||
        path[granted.size()] != '.')
      continue;
    const std::string extension = path.substr(granted.size() + 1);
    for (const auto& allowed : it->second) {
      if (allowed == extension) {
        grants_.erase(it);
        return true;
      }
    }
  }
  return false;
}

}  // namespace zelto::shell
