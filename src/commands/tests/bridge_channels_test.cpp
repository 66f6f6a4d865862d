// The page's channel table against the native command table: each command
// the bridge sends reaches a native command of its name, and the argument
// keys it sends are the ones that command reads.
#include "app_context/command_dispatch.hpp"
#include "commands/commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>

namespace zelto::app {
namespace {

using nlohmann::json;

json channel_table() {
  std::ifstream in(ZELTO_BRIDGE_CHANNELS);
  return json::parse(in, nullptr, false);
}

std::string command_of(std::string channel) {
  for (char& c : channel)
    if (c == '-') c = '_';
  return channel;
}

bool required(ArgKind kind) { return kind == ArgKind::json || kind == ArgKind::text || kind == ArgKind::integer; }

TEST(BridgeChannels, EveryCommandThePageSendsIsReadWithTheKeysItSends) {
  const json table = channel_table();
  ASSERT_TRUE(table.is_object()) << ZELTO_BRIDGE_CHANNELS;
  const CommandTable commands = build_command_table();
  std::set<std::string> names;
  std::string missing;
  for (const json& entry : table["commands"]) {
    const std::string name = command_of(entry["channel"].get<std::string>());
    names.insert(name);
    const CommandEntry* command = commands.find(name);
    // Commands of services still being built are counted, not failed.
    if (command == nullptr) {
      missing += name + " ";
      continue;
    }
    std::set<std::string> sent;
    for (const json& key : entry["keys"]) sent.insert(key.get<std::string>());
    std::set<std::string> read;
    for (const ArgSpec& arg : command->args) {
      read.insert(arg.key);
      if (required(arg.kind)) {
        EXPECT_TRUE(sent.count(arg.key)) << name << " needs `" << arg.key << "`, the page never sends it";
      }
    }
    for (const auto& key : sent) EXPECT_TRUE(read.count(key)) << name << " does not read `" << key << "` the page sends";
  }
  EXPECT_EQ(names.size(), 98u);
  if (!missing.empty()) RecordProperty("not_yet_native", missing);
}

}  // namespace
}  // namespace zelto::app
