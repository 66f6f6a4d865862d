#pragma once
// Reading an HTTP body as text the way a browser does: the charset of the
// Content-Type header, the WHATWG encoding labels, a byte-order mark that
// overrides both, and U+FFFD for malformed input.

#include <string>
#include <string_view>

namespace zelto::http {

/// The `charset` parameter of a Content-Type value, or "" when there is none
/// or the value is not visible ASCII or does not parse as a media type.
std::string content_type_charset(std::string_view content_type);

/// The canonical WHATWG encoding name of a label ("windows-1252" for
/// "latin1"), or "" for a label the table lacks. Labels are matched without
/// surrounding ASCII whitespace and ignoring ASCII letter case.
std::string_view whatwg_encoding_for_label(std::string_view label);

/// The body decoded to UTF-8: by the charset of `content_type` (UTF-8 when it
/// names none or an unknown label), unless the body starts with a UTF-8,
/// UTF-16LE or UTF-16BE byte-order mark, which then decides and is removed.
/// Malformed sequences become U+FFFD. Never fails.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace zelto::http
