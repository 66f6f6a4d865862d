#include "app/program_start.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
  // Before anything else, so that no thread exists yet to take a close
  // signal in the default way (ending the process without its exit routine).
  zelto::shell::hold_close_signals();
  return zelto::app::run_program(argc, argv);
}
