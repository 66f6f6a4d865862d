#include "shell/url_pattern.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace zelto::shell {

namespace {

// "*" matches any run; iterative with one backtrack point per star.
bool glob_match(std::string_view pattern, std::string_view text) {
  // star is the last "*" seen and mark the text position where its run ends. On a mismatch the run
  // grows by one character and matching resumes after the star. With "a*bc" on "abbc" the star
  // first takes nothing, "b" matches, "c" fails against the second "b", so mark goes from 1 to 2
  // and the rest matches.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

bool host_text_ok(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']';
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

GlobPattern GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.pattern_ = pattern;
  return glob;
}

bool GlobPattern::matches(std::string_view text) const { return glob_match(pattern_, text); }

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  auto refuse = [&](const std::string& why) { return fail("invalid URL pattern \"" + std::string(pattern) + "\": " + why); };
  // The cast below keeps bytes above 127 from being negative where char is signed, which would
  // make them count as control characters.
  for (char c : pattern)
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == '\\' || c == '+' || c == '@' ||
        static_cast<unsigned char>(c) <= ' ')
      return refuse(std::string("unsupported character '") + c + "'");
  UrlPattern out;
  out.text_ = pattern;
  auto colon = pattern.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse("no scheme");
  out.scheme_ = pattern.substr(0, colon);
  for (char c : out.scheme_)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return refuse("the scheme must be literal lower case");
  std::string_view rest = pattern.substr(colon + 1);
  // The fragment, then the query, come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // A "?" after the "#" belongs to the fragment: "/a#b?c" gives the fragment "b?c" and no query.
    // Cutting the query first would split it.
    out.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    out.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    out.authority_ = true;
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (auto port = authority.rfind(':'); port != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      out.port_ = std::string(authority.substr(port + 1));
      authority = authority.substr(0, port);
    } else if (slash != std::string_view::npos || out.query_ || out.fragment_) {
      out.port_ = std::string();  // left out before a later part: the default port
    }
    if (authority.empty()) return refuse("no host");
    out.host_ = lower(authority);
    if (slash != std::string_view::npos)
      out.path_ = std::string(rest.substr(slash));
    else if (out.query_ || out.fragment_)
      out.path_ = special_scheme(out.scheme_) ? "/" : "";
  } else if (!rest.empty() || out.query_ || out.fragment_) {
    out.path_ = std::string(rest);
  }
  for (const auto* part : {&out.path_, &out.query_, &out.fragment_})
    if (*part && (*part)->find(':') != std::string::npos) return refuse("named groups are not supported");
  if (out.host_.find(':') != std::string::npos && out.host_.front() != '[')
    return refuse("named groups are not supported");
  return out;
}

bool UrlPattern::matches(std::string_view text) const {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return false;
  const auto& url = *parsed;
  const std::string scheme = lower(url.scheme());
  if (scheme != scheme_) return false;
  if (authority_ != url.has_authority()) return false;
  if (authority_) {
    // A named host is percent-decoded first, so "a%2Fb" becomes "a/b" and host_text_ok refuses it
    // before a "*" could accept it.
    const std::string host = lower(url.host_type() == boost::urls::host_type::name ? std::string(url.host())
                                                                                 : std::string(url.encoded_host_address()));
    if (!host_text_ok(host) || !glob_match(host_, host)) return false;
    std::string port = url.has_port() ? std::string(url.port()) : std::string();
    // A URL that spells out its default port is compared like one without a port: on https, 443
    // becomes empty, the value compile stores when the port is left out before a path.
    if (port == default_port(scheme)) port.clear();
    if (port_ && !glob_match(*port_, port)) return false;
  }
  std::string path(url.encoded_path());
  if (path.empty() && special_scheme(scheme)) path = "/";
  if (path_ && !glob_match(*path_, path)) return false;
  // An absent query or fragment is compared as empty text, so "*" accepts it and a pattern that
  // asks for certain text does not.
  if (query_ && !glob_match(*query_, url.has_query() ? std::string(url.encoded_query()) : std::string())) return false;
  if (fragment_ && !glob_match(*fragment_, url.has_fragment() ? std::string(url.encoded_fragment()) : std::string()))
    return false;
  return true;
}

}  // namespace zelto::shell
