#pragma once
// The subset of the WHATWG URL rules the uplink needs: parsing an absolute
// URL with the special schemes' host and port normalisation, the scheme
// change rule, and the serialisation.

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelto::uplink::detail {

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::optional<std::string> host;  // absent for a URL without authority
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string serialize() const;
  /// "scheme://host[:port]", or "null" for an opaque origin.
  std::string origin() const;
};

Result<Url> parse_url(std::string_view text);

/// Applies the scheme change rule; false when the rules refuse it.
bool set_scheme(Url& url, std::string_view scheme);

bool is_special_scheme(std::string_view scheme);

}  // namespace zelto::uplink::detail
