#include "demo/demo_peers.hpp"

#include "fake_vendor/fake_vendor_service.hpp"
#include "fake_vendor/route_target.hpp"
#include "fake_vendor/stand_in_routes.hpp"
#include "live_room/scripted_live_room.hpp"
#include "support/fake_room_service.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::testing {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The plain pages of the games' side widgets and the extra tools: one page
// and one script for all of them. The local widget server feeds the first
// seven over their realtime link;
// the vendor keeps the others' state (`vendor_tool`, its name there).
struct ToolPage {
  const char* folder;
  const char* view_type;
  const char* vendor_tool;
};
constexpr ToolPage kToolPages[] = {
    // The games' side widgets, fed the round's state over the realtime link.
    {"widget_leaderboard", "leaderboard", ""},
    {"widget_user_rank", "user_rank", ""},
    {"widget_pk_effect", "effect", ""},
    {"widget_votes_tool", "voting_tool", ""},
    {"widget_lucky_draw", "lucky_draw", ""},
    {"widget_like_board", "like_board", ""},
    {"widget_profile_border", "profile_border", ""},
    {"widget_timer", "timer", "timer"},
    {"widget_gift_rank", "gift_rank", "gift-rank"},
    {"widget_interaction_goal", "interaction_goal", "interaction-goal"},
    {"widget_check_in", "check_in", "check-in"},
    {"widget_lucky_fans", "lucky_fans", "lucky-fans"},
    {"widget_merge_rank", "merge_rank", "merge-rank"},
};

// What the vendor's widget of the tool would show for a launch code: the
// tool's state and settings, or null for a code of no such widget.
nlohmann::json tool_feed(const DemoWidgetFeeds& feeds, const ToolPage& page, const std::string& code) {
  using nlohmann::json;
  const auto link = feeds.links ? feeds.links->link(code) : std::nullopt;
  if (!link || link->view_type != page.view_type) return nullptr;
  const std::string tool = page.vendor_tool;
  if (tool == "lucky-fans" || tool == "merge-rank") {
    json state = feeds.extra_tools ? feeds.extra_tools->widget_state(tool, link->resource_id) : json();
    return state.is_null() ? json() : json{{"state", std::move(state)}};
  }
  const json record = feeds.tools ? feeds.tools->record(tool, link->resource_id) : json();
  if (record.is_null()) return nullptr;
  json config = json::parse(record.value("configJson", std::string("{}")), nullptr, false);
  if (!config.is_object()) config = json::object();
  return {{"config", std::move(config)}, {"state", feeds.tools->snapshot(tool, link->resource_id)}};
}

}  // namespace

namespace {

using collector::testing::ScriptedRoom;
using nlohmann::json;

// A catalogue gift as the configuration pages store it.
json gift_entry(const json& raw) {
  return {{"giftId", std::to_string(raw["id"].get<std::uint64_t>())},
          {"giftName", raw["name"]},
          {"giftIcon", raw["image"]["url_list"][0]}};
}

}  // namespace

// The gift catalogue of the demo room, in the vendor's catalogue too (the
// gift selector's fallback), and a preset of each game mode played with
// the room's gifts: every gift the room sends is some side's, position's or
// slot's target gift, but for the combo gift in PK, which stays unassigned
// for the host to move.
void seed_demo_game_presets(PresetState& presets, const std::string& room, int round_seconds,
                            const std::vector<json>& anchors, const std::string& icon_base) {
  const json catalogue = ScriptedLiveRoom::gift_catalogue(icon_base);
  presets.seed_gifts(catalogue);
  json gift = json::object();  // by name
  for (const auto& raw : catalogue) gift[raw["name"].get<std::string>()] = gift_entry(raw);
  const json& rose = gift[ScriptedRoom::kMinorGift];
  const json& heart = gift[ScriptedRoom::kComboGift];
  const json& perfume = gift[ScriptedRoom::kSingleGift];
  json ids = json::array();
  for (const auto& a : anchors) ids.push_back(a["id"]);
  // One preset of `mode` over every anchor; `key` names its configuration.
  auto seed = [&](const char* name, const char* mode, const char* key, json config, json targets) {
    presets.seed_preset({{"name", name},
                         {"gameMode", mode},
                         {"roomTiktokId", room},
                         {"anchorIds", ids},
                         {"targetGifts", std::move(targets)},
                         {"gameConfig", {{key, std::move(config)}}}});
  };

  // A win streak of one opens the revive, so that a host sees it after one
  // set streak and a lost round.
  seed("PK duel", "PK", "pk",
       {{"countdownEnabled", true},
        {"countdownDuration", round_seconds},
        {"autoRotateRosterEnabled", true},
        {"defenderGiftIds", {rose}},
        {"attackerGiftIds", {perfume}},
        {"revive",
         {{"enabled", true},
          {"requiredWinStreak", 1},
          {"countdownSeconds", 60},
          {"delayRules", {{{"triggerPercent", 50}, {"delaySeconds", 10}}}},
          {"autoPauseOnTimeout", false}}}},
       json::array());
  json positions = json::array();
  const char* colours[] = {"pink", "cyan", "amber"};
  const json position_gifts[] = {rose, heart, perfume};
  for (std::size_t i = 0; i < 3; ++i)
    positions.push_back({{"position", i + 1},
                         {"anchorId", i < anchors.size() ? anchors[i]["id"] : json(nullptr)},
                         {"label", ""},
                         {"color", colours[i]},
                         {"giftIds", {position_gifts[i]["giftId"]}}});
  seed("Three-way PK", "MULTI_PK", "multiPk",
       {{"playerCount", 3},
        {"winnerCount", 1},
        {"countdownEnabled", true},
        {"countdownDuration", round_seconds},
        {"positions", positions}},
       {rose, heart, perfume});
  // A board of three gameplay slots, one per gift, on page A.
  json gameplay = json::array();
  json slots = json::array();
  const int effects[] = {1, 8, 13};
  int cell = 0;
  for (const json* g : {&rose, &heart, &perfume}) {
    gameplay.push_back({{"giftId", (*g)["giftId"]},
                        {"giftName", (*g)["giftName"]},
                        {"giftIcon", (*g)["giftIcon"]},
                        {"effectId", effects[cell]},
                        {"durationSeconds", 0},
                        {"displayName", (*g)["giftName"]},
                        {"gridIndex", cell}});
    slots.push_back({{"slotIndex", cell}, {"sourceType", "gameplay"}, {"gameplayGiftId", (*g)["giftId"]},
                     {"label", (*g)["giftName"]}});
    ++cell;
  }
  seed("Sticker board", "STICKER", "sticker",
       {{"type", "scoring"},
        {"layoutPreset", "8x3"},
        {"danceModel", "timing"},
        {"countdownEnabled", true},
        {"countdownDuration", round_seconds},
        {"gameplayGifts", gameplay},
        {"pages", {{{"page", "A"}, {"slots", slots}}}}},
       {rose, heart, perfume});
  seed("Solo stage", "SOLO", "solo", {{"roundDuration", round_seconds}}, json::array());
}

json demo_vote_settings() {
  json options = json::array();
  int id = 0;
  for (const char* name : {"Mia", "Leo", "Ava"}) options.push_back({{"id", std::to_string(++id)}, {"text", name}});
  return {{"title", "Tonight's pick"},
          {"durationSeconds", 600},
          {"resultDisplay", "percent_and_count"},
          {"allowMultipleVotes", true},
          {"sortByResult", false},
          {"voteMatchMode", "option_id_or_text"},
          {"options", std::move(options)}};
}

// Numbers as typed, texts in any case and with stray spaces.
std::vector<std::string> demo_vote_comments() { return {"1", "2", "3", "mia", "Leo", " AVA "}; }

void serve_demo_gift_icons(FakeVendorService& vendor, const std::string& path) {
  vendor.on("GET", path + "/*", [path](const VendorCall& call) {
    const std::string file = call.path.substr(path.size() + 1);
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(file.data(), file.data() + file.size(), id);
    const std::string svg = error == std::errc() && std::string_view(end) == ".svg" ? ScriptedLiveRoom::gift_icon_svg(id) : "";
    return svg.empty() ? VendorReply::fail("no such gift icon", 404) : VendorReply::file("image/svg+xml", svg);
  });
}

// Each page's own files, and the realtime reader the widget page tests use
// as its app.js.
void serve_demo_widget_pages(FakeVendorService& pages, DemoWidgetFeeds feeds) {
  const fs::path own = ZELTO_DEMO_DIR;
  const std::string reader = read_text(ZELTO_WIDGET_READER_JS);
  const std::string tool_page = read_text(own / "widget_tools" / "index.html");
  const std::string tool_script = read_text(own / "widget_tools" / "tools.js");
  for (const ToolPage& page : kToolPages) {
    const std::string base = std::string("/") + page.folder + "/";
    pages.on("GET", base + "index.html", [tool_page](const VendorCall&) { return VendorReply::file("text/html; charset=utf-8", tool_page); });
    pages.on("GET", base + "tools.js", [tool_script](const VendorCall&) { return VendorReply::file("text/javascript", tool_script); });
    if (*page.vendor_tool == '\0') {
      pages.on("GET", base + "app.js", [reader](const VendorCall&) { return VendorReply::file("text/javascript", reader); });
      continue;
    }
    pages.on("GET", base + "feed", [feeds, page](const VendorCall& call) {
      nlohmann::json feed = tool_feed(feeds, page, query_value(call, "code"));
      return feed.is_null() ? VendorReply::fail("unknown widget link", 404) : VendorReply::ok(std::move(feed));
    });
  }
  const std::pair<const char*, std::vector<const char*>> kPages[] = {
      {"widget_page", {"index.html", "scores.js"}},
      {"widget_fountain", {"index.html", "fountain.js"}},
      {"widget_label_printer", {"index.html", "printer.js"}},
  };
  for (const auto& [folder, files] : kPages) {
    const std::string base = std::string("/") + folder + "/";
    for (const char* file : files) {
      const std::string body = read_text(own / folder / file);
      const char* type = std::string_view(file).ends_with(".html") ? "text/html; charset=utf-8" : "text/javascript";
      pages.on("GET", base + file, [body, type](const VendorCall&) { return VendorReply::file(type, body); });
    }
    pages.on("GET", base + "app.js", [reader](const VendorCall&) { return VendorReply::file("text/javascript", reader); });
  }
}

// The states come before the servers whose handlers use them, so the
// servers stop first.
struct DemoPeers::Impl {
  explicit Impl(const Options& options)
      : round_seconds(options.round_seconds),
        room({.host = kDemoRoomTiktokId, .frame_every = options.frame_every, .mix = options.mix}) {}
  int round_seconds;
  ScriptedLiveRoom room;
  StandInRoutes routes;
  // The vendor's room service, which the program's cloud uplink joins on the
  // vendor's own address: the API server passes that route through to it.
  // The gifts the runtime settles there are the vendor's gift records (the
  // collector log's uploads are telemetry).
  uplink::testing::FakeRoomService room_service{
      {.tls = false, .on_event = [this](const nlohmann::json& frame) { routes.sessions.record_room_event(frame); }}};
  // The program's window calls it from its own origin.
  FakeVendorService api{{.cors = true}};
  // Widget pages come through the program's local proxy, which fetches them
  // from a remote host: a name under "localhost" reaches this loopback
  // server and still counts as one.
  FakeVendorService pages{{.tls = false}};
  std::string ca_file;

  void start() {
    routes.sessions.take_gifts_from_room_service();
    routes.add_to(api);
    // The demo account may reassign gifts from its reports.
    const std::string account = seed_demo_account(routes.auth, routes.rooms);
    routes.auth.set_features(account, {"GIFT_ASSIGNMENT"});
    // A vote for the room's viewers, who vote in their comments.
    routes.tools.seed_record("voting-tool", account, kDemoRoomTiktokId, demo_vote_settings());
    routes.live.set_room(kDemoRoomTiktokId, {room.room_id(), true, room.push_url()});
    // A free-mode preset of two anchors for the demo room, and the sessions
    // and rounds the operation deck plays with it.
    auto& presets = routes.presets;
    const auto mia = presets.seed_anchor({{"name", "Mia"}, {"roomTiktokId", kDemoRoomTiktokId}});
    const auto leo = presets.seed_anchor({{"name", "Leo"}, {"roomTiktokId", kDemoRoomTiktokId}});
    presets.seed_preset({{"name", "Free play"},
                         {"gameMode", "FREE"},
                         {"roomTiktokId", kDemoRoomTiktokId},
                         {"anchorIds", {mia["id"], leo["id"]}},
                         {"gameConfig", {{"free", {{"roundDuration", round_seconds}}}}}});
    // A third anchor waits in PK, so that a round's result rotates the sides.
    const auto ava = presets.seed_anchor({{"name", "Ava"}, {"roomTiktokId", kDemoRoomTiktokId}});
    // The gifts' icons come from the vendor, whose certificate the window
    // trusts; the live site's stand-in names them there too.
    const std::string icons = "/demo-gifts";
    serve_demo_gift_icons(api, icons);
    room.set_gift_icon_base(api.base_url() + icons);
    seed_demo_game_presets(presets, kDemoRoomTiktokId, round_seconds, {mia, leo, ava}, api.base_url() + icons);
    // The extra tools, with a second room to merge multi-team boards with
    // (invite code in the log of seed_merge_rank_room's answer).
    seed_demo_extra_tools(routes.extra_tools);
    const unsigned short room_service_port = room_service.port();
    api.on("GET", "/api/ws/room", [room_service_port](const VendorCall&) { return VendorReply::tunnel(room_service_port); });
    serve_demo_widget_pages(pages, {&routes.live, &routes.tools, &routes.extra_tools});
    routes.live.set_widget_origin("http://demo-widgets.localhost:" + std::to_string(pages.port()));
  }
};

DemoPeers::DemoPeers(const fs::path& ca_file, Options options) : impl_(std::make_unique<Impl>(options)) {
  impl_->start();
  std::ofstream(ca_file) << ScriptedLiveRoom::ca_pem();
  impl_->ca_file = fs::absolute(ca_file).string();
}

DemoPeers::~DemoPeers() = default;

const CollectorLogState& DemoPeers::collector_log() const { return impl_->routes.collector_log; }
const SessionState& DemoPeers::sessions() const { return impl_->routes.sessions; }
const uplink::testing::FakeRoomService& DemoPeers::room_service() const { return impl_->room_service; }
std::string DemoPeers::live_page_url() const { return impl_->room.page_url(); }

std::vector<std::string> DemoPeers::env() const {
  return {"ZELTO_DEV_API_BASE_URL=" + impl_->api.base_url() + "/api",
          "ZELTO_DEV_TIKTOK_WEB_HOST=" + impl_->room.web_host(), "ZELTO_DEV_CA_FILE=" + impl_->ca_file};
}

}  // namespace zelto::testing
