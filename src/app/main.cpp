#include "app/program_start.hpp"

int main(int argc, char** argv) { return zelto::app::run_program(argc, argv); }
