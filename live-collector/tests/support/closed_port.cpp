/*
 * Reserves a loopback TCP port by keeping a bound socket open and never calling listen on it. The
 * constructor throws if the socket cannot be made or bound; otherwise it stores the number once,
 * and the accessors read that copy.
 */
#include "support/closed_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zelto::collector::testing {

struct ClosedPort::Impl {
  int fd = -1;
  unsigned short port = 0;
};

ClosedPort::ClosedPort() : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname then overwrites addr with the real one.
  addr.sin_port = 0;
  if (impl_->fd < 0 || ::bind(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

unsigned short ClosedPort::port() const { return impl_->port; }

std::string ClosedPort::authority() const { return "127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace zelto::collector::testing
