/*
 * Switches the store to another account: a changed, trimmed token closes the registered clients
 * and clears runtime, tool and page state; an unchanged one returns false.
 */
#include "widget_server/state.hpp"

#include "core/json/loose_numbers.hpp"

namespace zelto::widget {

WidgetStore::WidgetStore(const Clock& clock) : clock_(clock) {}

bool WidgetStore::set_user_token(std::string_view token) {
  const std::string next(loose::trim(token));
  if (next == user_token_) return false;
  user_token_ = next;
  clients_.close_all(1012, "account changed");
  runtime_.forget_account();
  tools_.forget_account();
  pages_.clear();
  return true;
}

}  // namespace zelto::widget
