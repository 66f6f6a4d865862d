#include "core/http/url_encoding.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace zelto::http {

namespace {

namespace urls = boost::urls;

// The form set is the unreserved set with "*" in place of "~".
constexpr urls::grammar::lut_chars kFormKept = urls::unreserved_chars - '~' + '*';

}  // namespace

std::string encode_path_segment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return urls::encode(text, urls::unreserved_chars);
}

std::string form_encode(std::string_view text) {
  urls::encoding_opts options;
  options.space_as_plus = true;
  return urls::encode(text, kFormKept, options);
}

}  // namespace zelto::http
