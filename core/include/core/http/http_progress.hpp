#pragma once
// A request whose body is reported chunk by chunk as it arrives (a large
// download's progress), besides being collected whole.

#include "core/http/http_client.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace zelto::http {

/// Called on the caller's executor for each chunk of a 2xx response body:
/// its length and the response's content length when it states one.
using ChunkObserver = std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;

/// Client::send, reporting the body's chunks to `on_chunk`.
boost::asio::awaitable<Result<Response>> send_observed(const Client& client, Request request, ChunkObserver on_chunk,
                                                       const Clock& clock);

}  // namespace zelto::http
