#pragma once
// The longest texts a page may hand to the native side: the rule that the
// own commands' arguments and the pages' event payloads are both held to.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::shell {

/// The longest texts a page may hand over, in bytes, each far above any real
/// value: what a page sends is kept, echoed in every answer and state event,
/// sent on as request headers, used as a map key on the event path, or sent
/// on to every page that listens.
inline constexpr std::size_t kMaxPageIdBytes = 1024;        ///< "id", "code" (link codes), "…Id", "…Ids" entries
inline constexpr std::size_t kMaxPageNameBytes = 1024;      ///< "name", "nickname", "title", "…Name", "…Title"
inline constexpr std::size_t kMaxPageTokenBytes = 4096;     ///< "token", "userToken", "widgetToken", "serverBaseUrl"
inline constexpr std::size_t kMaxAccessTokenBytes = 16384;  ///< "accessToken"
inline constexpr std::size_t kMaxDeviceNameBytes = 512;     ///< "deviceName" and set_device_name
inline constexpr std::size_t kMaxPageKeyBytes = 4096;       ///< every object key (maps are often keyed by ids)
inline constexpr std::size_t kMaxPageTextBytes = 65536;     ///< every other text
/// The limit of a text found under object key `key` (array entries take
/// their array's key).
std::size_t page_text_limit(std::string_view key);
/// The reader's reason when an object key `name` is longer than
/// kMaxPageKeyBytes; nothing when it fits.
std::optional<std::string> oversized_page_key(std::string_view name);
/// The reader's reason for the first text of `value` (a string or an
/// object key) longer than its limit; nothing when every text fits.
/// `max_text` other than 0 holds for every string instead of the key rule.
std::optional<std::string> oversized_page_text(const nlohmann::json& value, std::string_view key,
                                               std::size_t max_text = 0);

}  // namespace zelto::shell
