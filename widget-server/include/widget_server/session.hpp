#pragma once
// A widget's WebSocket session: the account check and registration in the
// store, the first snapshot, heartbeat answers, and a writer task that moves
// the client's outbound queue onto the socket, one frame per message.
//
// The session itself works on Beast types and lives in the library's
// sources; this header holds the limits of its connection.

#include <cstddef>

namespace zelto::widget {

/// Largest inbound WebSocket message. A sealed envelope may hold up to
/// 4 MiB of ciphertext (a larger one is dropped and the connection stays);
/// past this size the connection is closed with 1009.
inline constexpr std::size_t kMaxInboundMessageBytes = std::size_t{8} << 20;

/// Largest inbound text looked at as a possible heartbeat (the plaintext of
/// a sealed one, likewise); larger messages are dropped unparsed.
inline constexpr std::size_t kMaxHeartbeatBytes = 4096;

/// A session's read buffer keeps at most this capacity between messages.
inline constexpr std::size_t kKeptReadBufferBytes = 65536;

}  // namespace zelto::widget
