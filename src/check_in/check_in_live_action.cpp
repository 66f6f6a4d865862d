// The live room's side of the check-in: the action is built, and its local
// date taken, in the dispatcher's thread, so that an action pushed just
// before midnight counts for the earlier day.

#include "check_in/check_in_service.hpp"

namespace zelto::app {

using Json = nlohmann::json;

std::optional<PendingCheckInAction> make_pending_check_in_action(std::string_view room_key,
                                                                 const CheckInUserAction& action) {
  if (action.userId.empty()) return std::nullopt;
  auto text_or_null = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };
  PendingCheckInAction pending;
  pending.room_tiktok_id = std::string(room_key);
  pending.gift_id = action.extra1;
  pending.gift_icon = action.extra2;
  pending.user = {{"userId", action.userId},
                  {"uniqueId", text_or_null(action.uniqueId)},
                  {"name", text_or_null(action.name)},
                  {"avatar", text_or_null(action.avatar)}};
  pending.kind = action.kind;
  pending.local_date = local_date_at(action.at_ms);
  return pending;
}

}  // namespace zelto::app
