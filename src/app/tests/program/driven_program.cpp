// The program with its real interface and, in the main window, the window
// driver (window_driver.js), which takes its steps from the test's drive
// server at ZELTO_TEST_DRIVE_URL. A test program only; never shipped.
#include "app/program_start.hpp"
#include "app/ui_assets.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const char* drive = std::getenv("ZELTO_TEST_DRIVE_URL");
  std::ifstream in(ZELTO_WINDOW_DRIVER_JS, std::ios::binary);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string placeholder = "DRIVE_URL";
  const auto at = script.find(placeholder);
  if (drive == nullptr || at == std::string::npos) {
    std::cerr << "zelto-desk-driven: needs ZELTO_TEST_DRIVE_URL and " << ZELTO_WINDOW_DRIVER_JS << "\n";
    return 2;
  }
  script.replace(at, placeholder.size(), nlohmann::json(std::string(drive)).dump());
  return zelto::app::run_program(argc, argv, zelto::app::ui_asset_table(), script);
}
