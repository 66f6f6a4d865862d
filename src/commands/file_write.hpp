#pragma once
// Writing a file the host chose in the user interface.

#include "core/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace zelto::app {

/// What `file_write` was asked to write.
struct FileWriteRequest {
  std::string path;
  std::string bytes;
};

/// Checks and decodes the payload: "file path is required", "file content
/// is required" or "invalid file content: " + the decoder's message.
Result<FileWriteRequest> read_file_write_payload(const nlohmann::json& payload);

/// Writes the bytes through a temporary file in the same folder and a
/// rename, so the old content survives a failed write; the parent folder
/// must exist. Fails with "failed to write <path>: <system error>".
Status write_file_replacing(const FileWriteRequest& request);

}  // namespace zelto::app
