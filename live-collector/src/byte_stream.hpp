#pragma once
// A type-erased byte stream: a TCP socket, or TLS over another byte stream.
// Every path to a push server (direct, through a tunnel, TLS to an https://
// proxy and TLS to the server inside it) is one of these, so the WebSocket
// client is compiled for one stream type only.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include <memory>

namespace zelto::collector {

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using lowest_layer_type = ByteStream;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

  struct Impl {
    virtual ~Impl() = default;
    virtual executor_type get_executor() = 0;
    virtual void read_some(boost::asio::mutable_buffer buffer, Handler handler) = 0;
    virtual void write_some(boost::asio::const_buffer buffer, Handler handler) = 0;
    virtual void close() = 0;
  };

  explicit ByteStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&&) noexcept = default;

  static ByteStream from_socket(boost::asio::ip::tcp::socket socket);
  /// A TLS stream over another byte stream (handshake done), with its context.
  static ByteStream from_tls(std::unique_ptr<boost::asio::ssl::context> context,
                             std::unique_ptr<boost::asio::ssl::stream<ByteStream>> stream);

  executor_type get_executor() { return impl_->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  /// Drops the connection.
  void close() {
    if (impl_) impl_->close();
  }

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    auto initiation = [impl = impl_.get()](auto handler, boost::asio::mutable_buffer b) {
      impl->read_some(b, Handler(std::move(handler)));
    };
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        std::move(initiation), token, first_buffer<boost::asio::mutable_buffer>(buffers));
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    auto initiation = [impl = impl_.get()](auto handler, boost::asio::const_buffer b) {
      impl->write_some(b, Handler(std::move(handler)));
    };
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        std::move(initiation), token, first_buffer<boost::asio::const_buffer>(buffers));
  }

 private:
  // A read or write of some bytes may use only the first non-empty buffer.
  template <class B, class Seq>
  static B first_buffer(const Seq& seq) {
    for (auto it = boost::asio::buffer_sequence_begin(seq); it != boost::asio::buffer_sequence_end(seq); ++it) {
      B b(*it);
      if (b.size() != 0) return b;
    }
    return B();
  }

  std::unique_ptr<Impl> impl_;
};

/// Found by the WebSocket layer when its timers give up on a connection.
inline void beast_close_socket(ByteStream& stream) { stream.close(); }

// The WebSocket layer's closing hooks: the connection is simply dropped.
void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type, ByteStream& stream, TeardownHandler&& handler) {
  stream.close();
  boost::asio::post(stream.get_executor(),
                    [h = std::forward<TeardownHandler>(handler)]() mutable { std::move(h)(boost::system::error_code()); });
}

}  // namespace zelto::collector
