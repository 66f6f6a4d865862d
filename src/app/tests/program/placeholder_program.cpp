// The program with the placeholder page in place of the interface: its script
// drives the shell checks of the program tests (the widget preview window).
// A test program only; never shipped.
#include "app/program_start.hpp"
#include "app/ui_assets.hpp"

int main(int argc, char** argv) {
  return zelto::app::run_program(argc, argv, zelto::app::placeholder_asset_table());
}
