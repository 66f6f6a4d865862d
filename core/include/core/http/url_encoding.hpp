#pragma once
// Percent-encoding of the parts of a URL that we build from outside text.

#include <string>
#include <string_view>

namespace zelto::http {

/// `text` as one path segment: every byte but the unreserved ones (ASCII
/// letters, digits and "-._~") percent-encoded with upper-case digits; a lone
/// "." or ".." is spelled "%2E" / "%2E%2E", so it cannot be a dot segment.
std::string encode_path_segment(std::string_view text);

/// Form encoding of a query component (WHATWG application/x-www-form-urlencoded):
/// space as "+", alphanumerics and "*-._" kept, every other byte percent-encoded.
std::string form_encode(std::string_view text);

}  // namespace zelto::http
