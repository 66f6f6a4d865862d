#pragma once
// The open and save file dialogs the pages ask for, and the save locations
// they hand out: a path the save dialog returned may be written once.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelto::shell {

/// One entry of a dialog's type list: a name and extensions without dots.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  /// The window whose page asked; the dialog sits above it.
  std::string window_label;
  std::string title;
  /// A folder to start in, or (save) a file name, possibly with its folder.
  std::string default_path;
  std::vector<FileFilter> filters;
  /// Open only: pick folders instead of files; allow several.
  bool directory = false;
  bool multiple = false;
};

/// The chosen absolute paths; nothing when the user cancelled.
using FileDialogAnswer = std::optional<std::vector<std::string>>;
using FileDialogDone = std::function<void(FileDialogAnswer)>;

/// The save locations handed out in this run. Safe from any thread.
class SaveGrants {
 public:
  /// Grants one write to `path`, or to `path` with one of `extensions`
  /// appended (a page may add the type's extension the user left out).
  void grant(const std::string& path, const std::vector<std::string>& extensions);
  /// Whether `path` is granted; a true answer uses the grant up.
  bool take(const std::string& path);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> grants_;  // path -> extensions
};

}  // namespace zelto::shell
