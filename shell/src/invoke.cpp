/*
 * Carries a command's single answer back to its caller and provides the header lookup, error texts
 * and origin parsing used around commands. Copies of a Responder share one State, whose done flag
 * lets the first resolve() or reject() through and ignores the rest.
 */
#include "shell/invoke.hpp"

#include "core/text.hpp"
#include "shell/window.hpp"

#include <atomic>
#include <cctype>

namespace zelto::shell {

struct Responder::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  // When the last copy goes unanswered, the caller gets a failure instead of waiting forever.
  ~State() {
    if (!done.exchange(true) && sink) sink(false, kDroppedText);
  }
  bool take() { return !done.exchange(true); }
  Sink sink;
  std::atomic<bool> done{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Responder::resolve(const nlohmann::json& value) const {
  if (!state_ || !state_->take()) return;
  // Invalid UTF-8 is replaced, since dump() would otherwise throw after the answer was already
  // taken.
  state_->sink(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(std::string error) const {
  if (!state_ || !state_->take()) return;
  state_->sink(false, std::move(error));
}

bool Responder::answered() const { return !state_ || state_->done.load(); }

// Names match without regard to ASCII case; the first match wins. The pointer refers into headers.
const std::string* Invocation::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) same = text::ascii_lower(key[i]) == text::ascii_lower(name[i]);
    if (same) return &value;
  }
  return nullptr;
}

std::string not_allowed_text(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }

std::string origin_of(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string origin;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    origin += text::ascii_lower(c);
  }
  auto rest = url.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  // Drops user information: me@Host:80 becomes host:80, keeping the port.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  origin += "://";
  origin += text::ascii_lower(authority);
  return origin;
}

}  // namespace zelto::shell
