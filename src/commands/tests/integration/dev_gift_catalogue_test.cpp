// The gift catalogue of a development run (the demo): the lookups take the
// live site's stand-in and its certificate from the development settings,
// so that the room's list comes from the stand-in's webcast API and, when
// that cannot be reached, the stand-in vendor's catalogue answers under the
// same certificate. Either way it names every gift the scripted room sends.
#include "commands/tiktok_live_commands.hpp"
#include "live/live_dev_settings.hpp"

#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/preset_routes.hpp"
#include "live_room/scripted_live_room.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace zelto::app {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using collector::testing::ScriptedRoom;

std::set<std::string> names_of(const Json& answer) {
  std::set<std::string> names;
  for (const auto& g : answer["data"]) names.insert(g.value("giftName", ""));
  return names;
}

std::set<std::string> scripted_names() {
  std::set<std::string> names;
  for (const auto& kind : ScriptedRoom::gift_kinds()) names.insert(kind.name);
  return names;
}

struct DevRun {
  DevRun() {
    std::filesystem::create_directories(dir);
    std::ofstream(ca) << zelto::testing::ScriptedLiveRoom::ca_pem();
  }
  ~DevRun() { std::filesystem::remove_all(dir); }

  Json gifts(const std::map<std::string, std::string>& env, const Json& payload) {
    const auto settings = tiktok_live_development_settings([&](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    if (!settings) return "no development settings";
    const std::string device = "device-1";
    auto got = block_on(rt.executor(), tiktok_live_get_available_gifts(payload, *settings, device), 20s);
    return got.ok() ? *got : Json("did not finish");
  }

  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zelto-dev-gifts-" + std::to_string(::getpid()));
  std::filesystem::path ca = dir / "ca.pem";
  Runtime rt;
};

TEST(DevelopmentGiftCatalogue, ComesFromTheLiveSiteStandInUnderItsCertificate) {
  DevRun run;
  zelto::testing::ScriptedLiveRoom room({.host = "demo_host"});
  const Json payload{{"roomId", room.room_id()}};

  const Json answer = run.gifts({{"ZELTO_DEV_TIKTOK_WEB_HOST", room.web_host()}, {"ZELTO_DEV_CA_FILE", run.ca.string()}}, payload);
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["degraded"], false);
  EXPECT_EQ(names_of(answer), scripted_names());
  for (const auto& g : answer["data"]) EXPECT_TRUE(g["giftIcon"].get<std::string>().starts_with("data:image/svg+xml,")) << g;

  // Without the certificate the stand-in is not trusted.
  const Json untrusted = run.gifts({{"ZELTO_DEV_TIKTOK_WEB_HOST", room.web_host()}}, payload);
  EXPECT_EQ(untrusted["success"], false) << untrusted.dump();
  EXPECT_EQ(untrusted["error"], "直连: 请求 webcast/gift/list 失败;直连(默认表): 请求 webcast/gift/list 失败");
}

TEST(DevelopmentGiftCatalogue, FallsBackToTheVendorStandInsCatalogueUnderTheSameCertificate) {
  DevRun run;
  zelto::testing::FakeVendorService vendor;
  zelto::testing::PresetState presets;
  presets.seed_gifts(zelto::testing::ScriptedLiveRoom::gift_catalogue());
  zelto::testing::add_preset_routes(vendor, presets);
  // The live site's stand-in is down: nothing listens on its port.
  const Json answer = run.gifts({{"ZELTO_DEV_TIKTOK_WEB_HOST", "127.0.0.1:1"}, {"ZELTO_DEV_CA_FILE", run.ca.string()}},
                                {{"roomId", "7001"}, {"serverBaseUrl", vendor.base_url()}, {"authorization", "token-1"}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["degraded"], false);
  EXPECT_EQ(names_of(answer), scripted_names());
}

}  // namespace
}  // namespace zelto::app
