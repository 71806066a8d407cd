#include "platform/net/tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace telvano::platform {

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpSocket::ConnectState TcpSocket::Connect(const SocketAddress& to) {
  Close();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return ConnectState::kFailed;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(to.port);
  std::memcpy(&sa.sin_addr.s_addr, to.address.octets.data(), 4);
  fd_ = fd;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return ConnectState::kConnected;
  if (errno == EINPROGRESS || errno == EALREADY) return ConnectState::kInProgress;
  Close();
  return ConnectState::kFailed;
}

TcpSocket::ConnectState TcpSocket::CheckConnect() {
  if (fd_ < 0) return ConnectState::kFailed;
  pollfd p{fd_, POLLOUT, 0};
  int rc = poll(&p, 1, 0);
  if (rc < 0) return errno == EINTR ? ConnectState::kInProgress : ConnectState::kFailed;
  if (rc == 0) return ConnectState::kInProgress;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return ConnectState::kFailed;
  return ConnectState::kConnected;
}

bool TcpSocket::WaitWritable(int64_t timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLOUT, 0};
  int rc;
  do {
    rc = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, timeoutMs)));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

void TcpSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int TcpSocket::Send(std::span<const uint8_t> data) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

int TcpSocket::Receive(std::span<uint8_t> buffer) {
  if (fd_ < 0) return kError;
  if (buffer.empty()) return kWouldBlock;
  for (;;) {
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    return kError;
  }
}

}  // namespace telvano::platform
