/*
 * Runs the device commands from the real command table against a temporary application folder. The
 * fixture registers a version for get_app_version and starts the commands, and the tests then
 * rename the device and read it back through call(). Reading back shows what was stored and not
 * merely what was answered.
 */
#include "commands/commands.hpp"

#include "app_context/generated_context.hpp"
#include "app_context/tests/test_support.hpp"

#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;

struct DeviceCommands : ::testing::Test {
  DeviceCommands() {
    auto package = std::make_shared<PackageIdentity>();
    package->version = *parse_semantic_version("1.9.1");
    f.app->services().add<PackageIdentity>(package);
    testing::start_with_commands(f, std::make_shared<const CommandTable>(build_command_table()));
  }
  // The shell is told to exit and joined here because a destructor's body runs before the members
  // are destroyed; `f`, which the commands use, is still whole at this point.
  ~DeviceCommands() override {
    f.shell.request_exit(0);
    (void)f.shell.join();
  }
  shell::HeadlessShell::Answer call(const std::string& command, Json body = Json::object()) {
    return f.shell.call("main", command, std::move(body));
  }
  testing::AppFixture f{"device-commands"};
};

TEST_F(DeviceCommands, ARenameKeepsTheIdAndTheNameAsGiven) {
  // The first read supplies both the id that has to survive the rename and the default name
  // expected after the empty one.
  const Json before = call("get_device_info").json();
  ASSERT_TRUE(before["deviceId"].is_string());
  EXPECT_EQ(call("set_device_name", {{"payload", " Studio A "}}).body, R"({"success":true})");
  const Json after = call("get_device_info").json();
  EXPECT_EQ(after["deviceName"], " Studio A ");
  EXPECT_EQ(after["deviceId"], before["deviceId"]);

  // An empty name is stored, and the next read gives the default name back.
  EXPECT_EQ(call("set_device_name", {{"payload", ""}}).body, R"({"success":true})");
  EXPECT_EQ(call("get_device_info").json()["deviceName"], before["deviceName"]);

  const auto rejected = call("set_device_name", {{"payload", 5}});
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.body,
            "invalid args `payload` for command `set_device_name`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call("get_app_version").body, R"("1.9.1")");
}

TEST_F(DeviceCommands, ANameThatCannotBeWrittenIsReportedAsAFailure) {
  // The application-data folder is a file: nothing can be written under it.
  testing::write_file(f.dir / "config", "not a folder");
  const auto answer = call("set_device_name", {{"payload", "Studio B"}});
  EXPECT_FALSE(answer.ok);
  // Only the beginning is compared, since the rest comes from the failed write.
  EXPECT_EQ(answer.body.rfind("failed to set device name: ", 0), 0u) << answer.body;
}

}  // namespace
}  // namespace zelto::app
