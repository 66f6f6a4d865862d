// libFuzzer target over the JSON record readers: the engine's model payloads
// (session, mode settings, tool configs and inputs, assignments, rounds), the
// commands' argument readers, the file-write payload and the collector's
// readers of server answers. The first input byte picks the reader, the rest
// is parsed without exceptions (a document that does not parse is dropped, as
// the command bridge rejects it before any reader runs). One more selector
// hands the raw text to the profile page's state extractor.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/file_write.hpp"
#include "core/json/json_record.hpp"
#include "commands/live_ws_commands.hpp"
#include "commands/runtime_commands.hpp"
#include "commands/tiktok_live_commands.hpp"
#include "live/live_ws_service.hpp"
#include "live_collector/gift_catalogue.hpp"
#include "live_collector/live_user_data.hpp"
#include "live_collector/tiktok_room.hpp"
#include "runtime_engine/model/assignment_payloads.hpp"
#include "runtime_engine/model/game_mode.hpp"
#include "runtime_engine/model/gift_detail.hpp"
#include "runtime_engine/model/mode_settings.hpp"
#include "runtime_engine/model/pk_records.hpp"
#include "runtime_engine/model/round_records.hpp"
#include "runtime_engine/model/session_payloads.hpp"
#include "runtime_engine/model/tool_config.hpp"
#include "runtime_engine/model/tool_inputs.hpp"

namespace {

using Json = nlohmann::json;
namespace engine = zelto::engine;
namespace collector = zelto::collector;
namespace app = zelto::app;

// A reader's failure must say why; an empty text would reach the user
// interface as a blank error.
template <class R>
void check(const R& r) {
  if (!r.ok() && r.error().empty()) __builtin_trap();
}

using Reader = std::function<void(const Json&)>;

const Reader kReaders[] = {
    [](const Json& v) { check(engine::read_runtime_configure_payload(v)); },
    [](const Json& v) { check(engine::read_refresh_preset_context_payload(v)); },
    [](const Json& v) { check(engine::read_runtime_preset_snapshot(v)); },
    [](const Json& v) { check(engine::read_runtime_anchor_config(v)); },
    [](const Json& v) { check(engine::read_runtime_mode_settings(v)); },
    [](const Json& v) { check(engine::read_free_mode_settings(v)); },
    [](const Json& v) { check(engine::read_pk_mode_settings(v)); },
    [](const Json& v) { check(engine::read_multi_pk_mode_settings(v)); },
    [](const Json& v) { check(engine::read_voting_tool_registered_config(v)); },
    [](const Json& v) { check(engine::read_lucky_draw_registered_config(v)); },
    [](const Json& v) { check(engine::read_like_board_registered_config(v)); },
    [](const Json& v) { check(engine::read_voting_tool_registered_configs(v)); },
    [](const Json& v) { check(engine::read_lucky_draw_registered_configs(v)); },
    [](const Json& v) { check(engine::read_voting_tool_snapshot_input(v)); },
    [](const Json& v) { check(engine::read_lucky_draw_snapshot_input(v)); },
    [](const Json& v) { check(engine::read_like_board_snapshot_input(v)); },
    [](const Json& v) { check(engine::read_voting_tool_snapshot_results(v)); },
    [](const Json& v) { check(engine::read_like_board_likers(v)); },
    [](const Json& v) { check(engine::read_assign_runtime_gift_payload(v)); },
    [](const Json& v) { check(engine::read_assign_sticker_gift_payload(v)); },
    [](const Json& v) { check(engine::read_sticker_gift_assign_ref(v)); },
    [](const Json& v) { check(engine::read_optional_sticker_gift_assign_ref(v)); },
    [](const Json& v) { check(engine::read_sticker_gift_assign_refs(v)); },
    [](const Json& v) { check(engine::read_pk_revive_prepare_payload(v)); },
    [](const Json& v) { check(engine::read_pk_revive_delay_rules(v)); },
    [](const Json& v) { check(engine::read_pk_revive_delay_rule(v)); },
    [](const Json& v) { check(engine::read_game_mode(v)); },
    [](const Json& v) { check(engine::read_session_status(v)); },
    [](const Json& v) { check(engine::read_runtime_gift_detail(v)); },
    [](const Json& v) { check(engine::read_gift_detail_list(v)); },
    [](const Json& v) { check(engine::read_user_contribution(v)); },
    [](const Json& v) {
      if (v.is_object()) check(engine::read_runtime_multi_pk_gift_detail(v.get_ref<const Json::object_t&>()));
    },
    [](const Json& v) { check(engine::read_bound_gift_list(v)); },
    [](const Json& v) { check(engine::read_position_record_list(v)); },
    [](const Json& v) { check(engine::read_text_list(v)); },
    [](const Json& v) {
      // Copying the value is this helper's whole contract, so it only gets
      // values the kit would carry as raw JSON.
      if (zelto::json::nests_within(v, zelto::json::kMaxRawDepth)) (void)engine::read_optional_runtime_record_value(&v);
    },
    [](const Json& v) { check(engine::read_runtime_multi_pk_round_record(v)); },
    [](const Json& v) { check(engine::read_runtime_pk_round_record(v)); },
    [](const Json& v) { check(app::read_file_write_payload(v)); },
    [](const Json& v) { check(app::read_connect_params(v)); },
    [](const Json& v) {
      (void)app::read_configure_credentials(v);
      (void)app::read_select_anchor_id(v);
      (void)app::read_free_round_target(v);
      (void)app::read_round_adjustments_update(v);
      (void)app::read_finish_revive_result(&v);
    },
    [](const Json& v) {
      (void)app::read_diagnostics_flag(v);
      (void)app::read_resolve_live_user_data_payload(v);
      (void)app::read_tiktok_live_request(v, "hostName");
      (void)app::read_tiktok_live_request(v, "roomId");
    },
    [](const Json& v) {
      (void)app::collect_available_gifts(v, false);
      (void)app::collect_available_gifts(v, true);
    },
    [](const Json& v) { check(collector::read_live_user_data(v)); },
    [](const Json& v) { check(collector::read_room_info(v)); },
    [](const Json& v) { check(collector::parse_connection_info(v)); },
    [](const Json& v) {
      (void)collector::read_room_live_status(v);
      (void)collector::parse_user_detail_page(v);
      if (v.is_object()) (void)collector::pick_avatar_url(v);
    },
    [](const Json& v) { (void)collector::map_gift_list_entry(v); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t pick = data[0] % (std::size(kReaders) + 1);
  if (pick == std::size(kReaders)) {
    // The profile page's text, searched for its embedded state document.
    (void)collector::extract_rehydration_json(text);
    return 0;
  }
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  kReaders[pick](value);
  return 0;
}
