#pragma once
// One call of the page into the host: the command name, its argument body,
// who called, and the one-shot responder that settles the page's promise.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelto::shell {

/// The calling page: its window, its origin and whether that origin is the
/// application's own (pages served from the embedded assets).
struct Caller {
  std::string window_label;
  std::string origin;
  std::string url;
  bool local = false;
};

/// The argument body: a JSON value, or raw bytes sent by a page that used a
/// binary payload.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

/// Settles one call exactly once, from any thread. Copies share one state;
/// a call nobody answered is rejected when the last copy goes.
class Responder {
 public:
  /// Receives (true, JSON text) or (false, error text), once.
  using Sink = std::function<void(bool ok, std::string body)>;

  Responder() = default;
  explicit Responder(Sink sink);

  /// Answers with a JSON value. Later answers are ignored.
  void resolve(const nlohmann::json& value) const;
  /// Fails the call with an error text. Later answers are ignored.
  void reject(std::string error) const;
  bool answered() const;

  /// Text a call gets when its handler dropped it without answering.
  static constexpr const char* kDroppedText = "command was dropped without an answer";

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// Request headers a page sent with a call, in the order it gave them.
using InvokeHeaders = std::vector<std::pair<std::string, std::string>>;

/// One invocation as the shell hands it to a handler.
struct Invocation {
  std::string command;
  InvokeBody body = nlohmann::json::object();
  InvokeHeaders headers;
  Caller caller;
  Responder responder;

  /// The first header of that name (ASCII case-insensitive), or null.
  const std::string* header(std::string_view name) const;
};

/// The refusal text for a command the caller is not granted.
std::string not_allowed_text(const std::string& command);
/// The answer for a command name nobody handles.
std::string not_found_text(const std::string& command);

}  // namespace zelto::shell
