#pragma once
// A stream layer under a WebSocket stream that can gather several messages
// into one write to the socket. While its owner holds the writes, each
// write the WebSocket layer makes (a message's header and payload, or a
// control frame it sends in between) is kept in memory and reported done;
// the first write made once they are released goes out behind everything
// kept, in one gathered write, and completes when all of it is written.
// The WebSocket layer keeps writing one message at a time, so the bytes and
// their order on the wire are those of separate writes. Reads pass through.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace zelto::widget::net {

template <class Next>
class GatheredWrites {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit GatheredWrites(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  /// From now on writes are kept, until release().
  void hold() { holding_ = true; }
  /// The next write takes everything kept with it.
  void release() { holding_ = false; }
  /// Bytes kept and not yet written.
  std::size_t held() const { return held_.size(); }

  /// Writes what is kept, then calls `handler(ec)`: the closing handshake's
  /// teardown, so that a close frame sent while writes were held goes out
  /// before the socket is shut.
  template <class Handler>
  void async_flush(Handler handler) {
    namespace asio = boost::asio;
    holding_ = false;
    auto executor = asio::get_associated_executor(handler, get_executor());
    asio::async_write(next_, asio::const_buffer(held_.data(), held_.size()),
                      asio::bind_executor(executor, [this, handler = std::move(handler)](boost::system::error_code ec,
                                                                                         std::size_t) mutable {
                        held_.clear();
                        std::move(handler)(ec);
                      }));
  }
  void flush(boost::system::error_code& ec) {
    holding_ = false;
    boost::asio::write(next_, boost::asio::const_buffer(held_.data(), held_.size()), ec);
    held_.clear();
  }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return next_.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<WriteHandler, void(boost::system::error_code, std::size_t)>(
        [this](auto done, const ConstBufferSequence& bufs) { start_write(bufs, std::move(done)); }, handler, buffers);
  }

 private:
  template <class ConstBufferSequence, class Handler>
  void start_write(const ConstBufferSequence& buffers, Handler handler) {
    namespace asio = boost::asio;
    const std::size_t size = asio::buffer_size(buffers);
    if (holding_) {
      const std::size_t at = held_.size();
      held_.resize(at + size);
      asio::buffer_copy(asio::buffer(held_.data() + at, size), buffers);
      asio::post(get_executor(), boost::beast::bind_front_handler(std::move(handler), boost::system::error_code{}, size));
      return;
    }
    if (held_.empty()) {
      next_.async_write_some(buffers, std::move(handler));
      return;
    }
    // Everything kept, then this write, at once. Nothing else writes in the
    // meantime: the WebSocket layer waits for this write to complete.
    auto executor = asio::get_associated_executor(handler, get_executor());
    asio::async_write(next_, boost::beast::buffers_cat(asio::const_buffer(held_.data(), held_.size()), buffers),
                      asio::bind_executor(executor, [this, size, handler = std::move(handler)](
                                                        boost::system::error_code ec, std::size_t) mutable {
                        held_.clear();
                        if (held_.capacity() > kKeptCapacity) held_.shrink_to_fit();
                        std::move(handler)(ec, ec ? 0 : size);
                      }));
  }

  // What a connection keeps between gathered writes.
  static constexpr std::size_t kKeptCapacity = 65536;
  Next next_;
  bool holding_ = false;
  std::string held_;
};

}  // namespace zelto::widget::net
