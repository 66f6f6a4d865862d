#pragma once
// Reading a proxy URL as the user typed it, shared by the API proxy of the
// lookups and the WebSocket proxy of the push channel.

#include "core/result.hpp"

#include <boost/url/url_view.hpp>

#include <string_view>

namespace zelto::collector {

/// `text` read as an absolute URL; the view refers into `text`. Errors:
/// "relative URL without a base" when the text does not begin with a scheme
/// (ALPHA *(ALPHA / DIGIT / "+" / "-" / ".") ":"), else the URL parser's message.
Result<boost::urls::url_view> parse_absolute_url(std::string_view text);

}  // namespace zelto::collector
