/*
 * Passes one access token to the services registered in a table of slots and clears it from them
 * at sign-out. connect_access_token_holders wraps each given service in an adapter and puts it in
 * its slot; distribute_access_token and clear_user_state then walk the slots in two different
 * fixed orders. The table lives in the application's registry, and its mutex is held while a slot
 * is read or written, not while a holder is called.
 */
#include "access_token/access_token.hpp"

#include "app_context/app.hpp"
#include "check_in/check_in_service.hpp"
#include "interaction_goals/interaction_goal_service.hpp"
#include "timed_features/timed_feature_service.hpp"
#include "tools/tools_service.hpp"
#include "core/text.hpp"
#include "core/log/console.hpp"
#include "live/live_ws_internal.hpp"
#include "live/live_ws_service.hpp"
#include "runtime/runtime_service.hpp"

namespace zelto::app {

using Json = nlohmann::json;

void AccessTokenHolders::set(TokenHolderSlot slot, std::shared_ptr<AccessTokenHolder> holder) {
  std::lock_guard lock(mutex_);
  holders_[static_cast<std::size_t>(slot)] = std::move(holder);
}

// Returns a shared pointer of the caller's own, so the holder stays alive through the call even if
// another thread replaces the slot meanwhile.
std::shared_ptr<AccessTokenHolder> AccessTokenHolders::get(TokenHolderSlot slot) const {
  std::lock_guard lock(mutex_);
  return holders_[static_cast<std::size_t>(slot)];
}

std::optional<std::string> read_access_token(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("accessToken");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  // The trimmed view points into the payload's own string, so the result is copied out before it
  // is returned.
  const std::string_view token = text::trim(it->get_ref<const std::string&>());
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool replace_token_if_changed(std::string& slot, std::string_view candidate) {
  const std::string_view token = text::trim(candidate);
  if (token.empty() || token == slot) return false;
  // The new string is complete before the slot changes, so a candidate that views part of the
  // slot's own text is still stored correctly.
  slot = std::string(token);
  return true;
}

void clear_shared_token(SharedOptionalText& shared) {
  std::lock_guard lock(shared.mutex);
  shared.text.reset();
}

void distribute_access_token(const AccessTokenHolders& holders, const std::string& token) {
  for (auto slot : kTokenUpdateOrder)
    if (auto holder = holders.get(slot)) holder->update_access_token(token);
}

void clear_user_state(const AccessTokenHolders& holders) {
  for (auto slot : kSignOutOrder)
    if (auto holder = holders.get(slot)) holder->clear_user_state();
}

namespace {

class RuntimeTokenHolder final : public AccessTokenHolder {
 public:
  explicit RuntimeTokenHolder(std::shared_ptr<RuntimeService> runtime) : runtime_(std::move(runtime)) {}
  void update_access_token(const std::string& token) override { runtime_->update_access_token(token); }
  // An empty token: the actor drops its own and disconnects the uplink.
  void clear_user_state() override { runtime_->clear_access_token(); }

 private:
  std::shared_ptr<RuntimeService> runtime_;
};

// The room's token lives in its actor's state: replaced between two of its
// messages.
class LiveRoomTokenHolder final : public AccessTokenHolder {
 public:
  // A weak pointer: this holder does not keep the live room alive, and once the service is gone
  // both calls do nothing.
  explicit LiveRoomTokenHolder(std::weak_ptr<LiveWsService> live) : live_(std::move(live)) {}
  void update_access_token(const std::string& token) override { set(token); }
  void clear_user_state() override { set(""); }

 private:
  void set(std::string token) {
    auto live = live_.lock();
    if (!live) return;
    (void)live->post(LiveWsMessage{
        // The closure owns the token, since the actor may run it after this call has returned.
        std::nullopt, LiveWsMessage::Inspect{[token = std::move(token)](LiveWsState& s) { s.accessToken = token; }, {}}});
  }
  std::weak_ptr<LiveWsService> live_;
};

}  // namespace

AccessTokenHolders& access_token_holders(App& app) {
  // Kept in the registry, made on first use: the command handlers reach it
  // through the application alone, and so does the collector log, which
  // sits above this folder and sets its own slot as it starts. The first
  // registration wins, so two first uses share one.
  if (!app.services().contains<AccessTokenHolders>())
    app.services().add<AccessTokenHolders>(std::make_shared<AccessTokenHolders>(), "AccessTokenHolders");
  // Read back from the registry rather than from the object just made, which is dropped when
  // another thread registered first.
  return *app.services().get<AccessTokenHolders>();
}

std::shared_ptr<AccessTokenHolder> make_runtime_token_holder(std::shared_ptr<RuntimeService> runtime) {
  return std::make_shared<RuntimeTokenHolder>(std::move(runtime));
}

namespace {

// A service whose own members take the token and the sign-out.
template <class Service>
class ServiceTokenHolder final : public AccessTokenHolder {
 public:
  explicit ServiceTokenHolder(std::shared_ptr<Service> service) : service_(std::move(service)) {}
  void update_access_token(const std::string& token) override { service_->update_access_token(token); }
  void clear_user_state() override {
    // A service with logout() is signed out through it, even if it has clear_user_state() too. The
    // other branch is not instantiated, so a service needs only one of the two.
    if constexpr (requires(Service& s) { s.logout(); }) {
      service_->logout();
    } else {
      service_->clear_user_state();
    }
  }

 private:
  std::shared_ptr<Service> service_;
};

template <class Service>
void connect_service(AccessTokenHolders& holders, TokenHolderSlot slot, const std::shared_ptr<Service>& service) {
  // Without this check a null service would replace a holder set earlier with one that
  // dereferences null on its first call.
  if (service) holders.set(slot, std::make_shared<ServiceTokenHolder<Service>>(service));
}

}  // namespace

// Leaves the collector_log slot alone, as that holder is registered by its own service. Calling
// this again replaces the holders of the services given and keeps the rest.
void connect_access_token_holders(App& app, const AccessTokenServices& services) {
  AccessTokenHolders& holders = access_token_holders(app);
  if (services.live_room)
    holders.set(TokenHolderSlot::live_room, std::make_shared<LiveRoomTokenHolder>(services.live_room));
  connect_service(holders, TokenHolderSlot::timed_features, services.timed_features);
  connect_service(holders, TokenHolderSlot::check_in, services.check_in);
  connect_service(holders, TokenHolderSlot::interaction_goals, services.interaction_goals);
  connect_service(holders, TokenHolderSlot::interactive_tools, services.interactive_tools);
  if (services.runtime) holders.set(TokenHolderSlot::runtime, make_runtime_token_holder(services.runtime));
}

}  // namespace zelto::app
