#pragma once
// A widget's WebSocket session: the account check and registration in the
// store, the first snapshot, heartbeat answers, and a writer task that moves
// the client's outbound queue onto the socket, one frame per message.
//
// The session itself works on Beast types and lives in the library's
// sources; this header holds the limits of its connection.

#include <chrono>
#include <cstddef>

namespace zelto::widget {

/// Largest inbound WebSocket message. A sealed envelope may hold up to
/// 4 MiB of ciphertext (a larger one is dropped and the connection stays);
/// past this size the connection is closed with 1009.
inline constexpr std::size_t kMaxInboundMessageBytes = std::size_t{8} << 20;

/// How long the writer waits, after sending a close frame, for the widget
/// to answer it before it drops the connection.
inline constexpr std::chrono::seconds kCloseHandshakeLimit{5};

}  // namespace zelto::widget
