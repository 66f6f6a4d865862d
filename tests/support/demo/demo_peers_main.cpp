// The loopback peers of `make demo` (demo_peers.hpp) as the process that
// scripts/demo starts:
//
//   zelto-demo-peers --env FILE
//
// Once everything listens it writes the development settings that point the
// program at these peers to FILE, one NAME=value a line (and to standard
// output), then serves until SIGINT or SIGTERM.

#include "demo/demo_peers.hpp"
#include "fake_vendor/room_routes.hpp"
#include "fake_vendor/stop_signals.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace zelto::testing;

int main(int argc, char** argv) {
  std::string env_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--env" && i + 1 < argc) {
      env_file = argv[++i];
    } else {
      std::cerr << "usage: zelto-demo-peers --env FILE\n";
      return 2;
    }
  }
  if (env_file.empty()) {
    std::cerr << "usage: zelto-demo-peers --env FILE\n";
    return 2;
  }

  const sigset_t stop = zelto::testing::block_stop_signals();
  DemoPeers peers(fs::path(env_file).parent_path() / "demo-ca.pem");
  std::ostringstream env;
  for (const auto& line : peers.env()) env << line << "\n";
  {
    const std::string partial = env_file + ".part";
    std::ofstream(partial) << env.str();
    fs::rename(partial, env_file);
  }
  std::cout << env.str() << "demo account: " << kDemoEmail << " / " << kDemoPassword << " (room @"
            << kDemoRoomTiktokId << ")" << std::endl;

  zelto::testing::wait_for_stop_signal(stop);
  return 0;
}
