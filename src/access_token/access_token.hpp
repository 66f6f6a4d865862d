#pragma once
// The access token the interface signs the host in with, handed to every
// service that talks to the product server, and taken back from each at
// sign-out.

#include "app_context/command_dispatch.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

class ToolsService;
class CheckInService;
class InteractionGoalService;
class LiveWsService;
class RuntimeService;
class TimedFeatureService;

/// A service that holds its own copy of the access token. Both calls post
/// to the service without waiting; a stopped service ignores them.
class AccessTokenHolder {
 public:
  virtual ~AccessTokenHolder() = default;
  /// The trimmed, non-empty token.
  virtual void update_access_token(const std::string& token) = 0;
  /// Sign-out: the token and whatever the signed-in user left are dropped.
  virtual void clear_user_state() = 0;
};

/// The holders, by the place each takes in the distribution.
enum class TokenHolderSlot {
  live_room,
  collector_log,
  timed_features,
  check_in,
  interaction_goals,
  interactive_tools,
  runtime,
};
inline constexpr std::size_t kTokenHolderSlots = 7;

/// Every token holder, one per slot; a service registers its holder when it
/// is created. A slot left empty is skipped.
class AccessTokenHolders {
 public:
  void set(TokenHolderSlot slot, std::shared_ptr<AccessTokenHolder> holder);
  std::shared_ptr<AccessTokenHolder> get(TokenHolderSlot slot) const;

 private:
  mutable std::mutex mutex_;
  std::array<std::shared_ptr<AccessTokenHolder>, kTokenHolderSlots> holders_;
};

/// The order of the new token: live room, collector log, timed features,
/// check-in, interaction goals, interactive tools, runtime.
inline constexpr std::array<TokenHolderSlot, kTokenHolderSlots> kTokenUpdateOrder = {
    TokenHolderSlot::live_room,         TokenHolderSlot::collector_log,     TokenHolderSlot::timed_features,
    TokenHolderSlot::check_in,          TokenHolderSlot::interaction_goals, TokenHolderSlot::interactive_tools,
    TokenHolderSlot::runtime};
/// The order of sign-out: the user's services first, then the token-only
/// holders (the runtime's clearing disconnects the uplink).
inline constexpr std::array<TokenHolderSlot, kTokenHolderSlots> kSignOutOrder = {
    TokenHolderSlot::timed_features,    TokenHolderSlot::check_in, TokenHolderSlot::interaction_goals,
    TokenHolderSlot::interactive_tools, TokenHolderSlot::runtime,  TokenHolderSlot::live_room,
    TokenHolderSlot::collector_log};

/// The token trimmed of Unicode white space; nothing when the payload has
/// no usable "accessToken" text.
std::optional<std::string> read_access_token(const nlohmann::json& payload);

/// For a token slot whose lock the caller holds: stores the trimmed
/// candidate and answers true, unless it is empty or equal to the slot's text.
bool replace_token_if_changed(std::string& slot, std::string_view candidate);

/// A lock-protected text that may be absent.
struct SharedOptionalText {
  std::mutex mutex;
  std::optional<std::string> text;
};
/// Leaves the text absent.
void clear_shared_token(SharedOptionalText& shared);

/// Hands `token` to every registered holder in distribution order.
void distribute_access_token(const AccessTokenHolders& holders, const std::string& token);
/// Clears every registered holder in sign-out order.
void clear_user_state(const AccessTokenHolders& holders);

/// The application's holders, registered on first use; a service adds its
/// holder here when it is created:
///   access_token_holders(app).set(TokenHolderSlot::check_in, holder);
AccessTokenHolders& access_token_holders(App& app);

/// The runtime service's holder: its sign-out drops the token and
/// disconnects the uplink.
std::shared_ptr<AccessTokenHolder> make_runtime_token_holder(std::shared_ptr<RuntimeService> runtime);

/// The services that hold the access token, built before the holders are
/// connected. Each may be absent (a test connects only the services it
/// starts): its slot then stays as it is.
struct AccessTokenServices {
  std::shared_ptr<LiveWsService> live_room{};
  std::shared_ptr<TimedFeatureService> timed_features{};
  std::shared_ptr<CheckInService> check_in{};
  std::shared_ptr<InteractionGoalService> interaction_goals{};
  std::shared_ptr<ToolsService> interactive_tools{};
  std::shared_ptr<RuntimeService> runtime{};
};

/// Sets the holders of the given services (the live room, timed features,
/// check-in, interaction goals, interactive tools and the runtime).
void connect_access_token_holders(App& app, const AccessTokenServices& services);

}  // namespace zelto::app
