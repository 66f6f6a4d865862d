/*
 * Implements the two layers a ByteStream can wrap, a TCP socket or TLS over another ByteStream,
 * and the blocking WebSocket teardown. Reads, writes and closes enter the outermost layer and work
 * down through any nested TLS streams to the socket.
 */
#include "byte_stream.hpp"

namespace zelto::collector {

namespace asio = boost::asio;

namespace {

class SocketImpl final : public ByteStream::Impl {
 public:
  explicit SocketImpl(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  ByteStream::executor_type get_executor() override { return socket_.get_executor(); }
  void read_some(asio::mutable_buffer b, ByteStream::Handler h) override { socket_.async_read_some(b, std::move(h)); }
  void write_some(asio::const_buffer b, ByteStream::Handler h) override { socket_.async_write_some(b, std::move(h)); }
  void close() override {
    // Errors are discarded so that closing a socket that is already closed or disconnected does
    // not throw; reads and writes still pending complete with an error.
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  asio::ip::tcp::socket socket_;
};

class TlsImpl final : public ByteStream::Impl {
 public:
  TlsImpl(std::unique_ptr<asio::ssl::context> context, std::unique_ptr<asio::ssl::stream<ByteStream>> stream)
      : context_(std::move(context)), stream_(std::move(stream)) {}
  ByteStream::executor_type get_executor() override { return stream_->get_executor(); }
  void read_some(asio::mutable_buffer b, ByteStream::Handler h) override { stream_->async_read_some(b, std::move(h)); }
  void write_some(asio::const_buffer b, ByteStream::Handler h) override {
    stream_->async_write_some(b, std::move(h));
  }
  // Sends no TLS close_notify: the call goes straight to the inner ByteStream, which may itself be
  // TLS, until a socket closes.
  void close() override { stream_->next_layer().close(); }

 private:
  std::unique_ptr<asio::ssl::context> context_;  // outlives the stream
  // Members are destroyed in reverse order, so this must stay declared after the context.
  std::unique_ptr<asio::ssl::stream<ByteStream>> stream_;
};

}  // namespace

ByteStream ByteStream::from_socket(asio::ip::tcp::socket socket) {
  return ByteStream(std::make_unique<SocketImpl>(std::move(socket)));
}

ByteStream ByteStream::from_tls(std::unique_ptr<asio::ssl::context> context,
                                std::unique_ptr<asio::ssl::stream<ByteStream>> stream) {
  return ByteStream(std::make_unique<TlsImpl>(std::move(context), std::move(stream)));
}

void teardown(boost::beast::role_type, ByteStream& stream, boost::system::error_code& ec) {
  stream.close();
  // Socket close errors were dropped below, so the WebSocket layer is told of success.
  ec = {};
}

}  // namespace zelto::collector
