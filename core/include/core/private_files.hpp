#pragma once
// The files of the host's profile (settings, secrets, logs): folders only the
// host's user can enter, files only the host's user can read, and whole-file
// replacement that a crash never leaves half written.

#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace zelto::files {

/// Creates `folder` and every missing folder above it with mode 0700; when
/// `folder` already exists as this user's folder, the group and others lose
/// their access to it.
Status make_private_folder(const std::filesystem::path& folder);

/// Takes from an existing plain file (never a link) of this user every
/// access beyond its owner's reading and writing; nothing when there is none.
void make_private_file(const std::filesystem::path& file);

/// The temporary `replace_file` writes before it renames it over `file`.
std::filesystem::path replacement_temporary(const std::filesystem::path& file);

/// Replaces `file` with `bytes`: writes them to its temporary (0600 whatever
/// the umask), syncs it to disk and renames it over `file`, so a reader sees
/// the old file or the new one whole. The folder is made with
/// `make_private_folder`. On failure the temporary is removed and `file`
/// is unchanged; the error names the file and the system's reason.
Status replace_file(const std::filesystem::path& file, std::string_view bytes);

/// Removes the temporary a `replace_file` of `file` left when it was killed
/// mid-write; nothing when there is none.
void remove_stale_temporary(const std::filesystem::path& file);

}  // namespace zelto::files
