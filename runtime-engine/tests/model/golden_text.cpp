/*
 * Loads a golden file from the test directory as one string, cutting its trailing newlines; a file
 * that cannot be opened gives an empty string.
 */
#include "snapshot_fixtures.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelto::engine::testing {

std::string golden_text(const char* name) {
  std::ifstream file(std::filesystem::path(ZELTO_ENGINE_TEST_DIR) / "model" / "golden" / name);
  std::ostringstream text;
  text << file.rdbuf();
  auto content = text.str();
  while (!content.empty() && content.back() == '\n') content.pop_back();
  return content;
}

}  // namespace zelto::engine::testing
