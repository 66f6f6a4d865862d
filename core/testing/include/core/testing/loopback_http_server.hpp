/*
 * Accepts connections on one background thread and answers one request on each. The path runs
 * through completion handlers: accept, read the head, read the body, record the request, call the
 * handler, write its reply. After that the connection is shut down or, for a held reply, watched
 * until the client leaves. The test thread sees the results through a mutex for the request list
 * and atomics for the two flags.
 */
#pragma once
// A loopback HTTP/1.1 server for tests of clients, on 127.0.0.1 and a port
// of the system's choice, served by a thread of its own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelto::testing {

namespace asio = boost::asio;

// A loopback HTTP server: records every request (head and body) and sends
// what `reply` gives for it; a held reply keeps the connection open after
// its bytes and notes when the client closes it (also before it took them all).
class LoopbackHttpServer {
 public:
  struct Reply {
    std::string bytes;
    bool hold = false;
  };
  using Handler = std::function<Reply(const std::string& request)>;

  explicit LoopbackHttpServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    // The first accept is queued before the thread starts, because run() returns at once when it
    // has no work.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackHttpServer() {
    asio::post(io_, [this] {
      acceptor_.close();
      for (auto& s : sockets_) s->close();
    });
    io_.stop();
    // Handlers on the thread use the members through `this`, so it must be finished before they
    // are destroyed.
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool held() const { return held_; }
  bool closed_by_client() const { return closed_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      auto s = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      sockets_.push_back(s);
      serve(s, std::make_shared<asio::streambuf>());
      accept();
    });
  }
  // The handlers capture the socket and buffer pointers to keep both alive while a read is
  // pending.
  void serve(std::shared_ptr<asio::ip::tcp::socket> s, std::shared_ptr<asio::streambuf> buf) {
    asio::async_read_until(*s, *buf, "\r\n\r\n", [this, s, buf](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      std::string head(asio::buffers_begin(buf->data()), asio::buffers_begin(buf->data()) + n);
      buf->consume(n);
      std::size_t length = 0;
      // The offset 16 is the length of the searched text, and stoul stops at the line end. Without
      // that header the body is taken as empty.
      if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
      // Reading up to the blank line may already have brought in part of the body: with a length
      // of 10 and 4 bytes buffered, 6 are missing.
      const std::size_t missing = length > buf->size() ? length - buf->size() : 0;
      asio::async_read(*s, *buf, asio::transfer_exactly(missing),
                       [this, s, buf, head, length](boost::system::error_code ec2, std::size_t) {
                         if (ec2) return;
                         std::string body(asio::buffers_begin(buf->data()), asio::buffers_begin(buf->data()) + length);
                         buf->consume(length);
                         respond(s, head + body);
                       });
    });
  }
  void respond(std::shared_ptr<asio::ip::tcp::socket> s, std::string request) {
    {
      // The request is recorded before its reply goes out, so a client that has the reply finds it
      // in requests(). The lock is released before the handler runs, which may therefore call
      // requests() itself.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // async_write() refers to the bytes without copying them, so its handler shares ownership of
    // the reply.
    auto reply = std::make_shared<Reply>(handler_(request));
    asio::async_write(*s, asio::buffer(reply->bytes), [this, s, reply](boost::system::error_code ec, std::size_t) {
      if (ec) {
        if (reply->hold) closed_ = true;  // gone before it took the whole reply
        return;
      }
      if (!reply->hold) {
        boost::system::error_code ignored;
        s->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        return;
      }
      held_ = true;
      auto byte = std::make_shared<char>();
      // This read exists to notice the close. Its handler holds only the byte; the socket stays
      // alive through `sockets_`.
      asio::async_read(*s, asio::buffer(byte.get(), 1), [this, byte](boost::system::error_code ec2, std::size_t) {
        if (ec2) closed_ = true;
      });
    });
  }

  Handler handler_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::list<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> held_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

}  // namespace zelto::testing
