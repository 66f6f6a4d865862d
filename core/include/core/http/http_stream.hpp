#pragma once
// A request whose answer body is taken piece by piece, as the caller is ready
// for it. While the caller holds back, the transfer stops reading from the
// peer (curl is paused), so a large body costs a bounded buffer, not its
// size.
//
//   auto answer = co_await zelto::http::send_streamed(client, std::move(req), clock, {.window = 256 << 10});
//   while (answer.ok()) {
//     auto piece = co_await answer->body->next();
//     if (!piece.ok() || piece->empty()) break;  // failed, or the body is complete
//     co_await write_somewhere(*piece);
//   }

#include "core/http/http_client.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::http {

/// The pieces of an answer body, in order; used on the executor that opened it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  /// The next piece: an empty piece once the body is complete, an error when
  /// it failed (the request's time limit included). Nothing is asked after
  /// either.
  virtual boost::asio::awaitable<Result<std::string>> next() = 0;
};

/// A final answer's head, its body still to come.
struct StreamedResponse {
  unsigned status = 0;
  std::vector<Header> headers;
  /// The body's length as the peer announced it, when it did.
  std::optional<std::uint64_t> content_length;
  /// Never null. Dropping it ends the transfer.
  std::unique_ptr<BodySource> body;

  /// The first header field of that name (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct StreamOptions {
  /// Bytes held for the caller before the transfer pauses: the buffer never
  /// holds more than this and one piece of the network's (16 KiB).
  std::size_t window = std::size_t{256} << 10;
  /// When given, counts the bytes the buffer holds now (streams may share one).
  std::shared_ptr<std::atomic<std::size_t>> held{};
};

/// Sends one request like Client::send and returns once the final answer's
/// head has come. The request's time limit bounds the whole exchange: the
/// head and every wait for a piece of the body; the client's body cap
/// applies to the body as a whole.
boost::asio::awaitable<Result<StreamedResponse>> send_streamed(const Client& client, Request request,
                                                               const Clock& clock, StreamOptions stream = {});

/// A body already held whole, handed over as one piece.
std::unique_ptr<BodySource> whole_body(std::string body);
/// A whole response as a streamed one.
StreamedResponse streamed(Response response);

}  // namespace zelto::http
