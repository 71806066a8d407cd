#include "platform/net/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace telvano::platform {

namespace {
sockaddr_in ToSockaddr(const Ipv4Address& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr.s_addr, address.octets.data(), 4);
  return sa;
}
}  // namespace

UdpSocket::~UdpSocket() { Close(); }

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::BindResult UdpSocket::Bind(const Ipv4Address& address, uint16_t port) {
  Close();
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return BindResult::kFailed;
  sockaddr_in sa = ToSockaddr(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int err = errno;
    close(fd);
    return err == EADDRINUSE ? BindResult::kAddressInUse : BindResult::kFailed;
  }
  fd_ = fd;
  return BindResult::kOk;
}

void UdpSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

uint16_t UdpSocket::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

bool UdpSocket::SendTo(const SocketAddress& to, std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  sockaddr_in sa = ToSockaddr(to.address, to.port);
  ssize_t n;
  do {
    n = sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(data.size());
}

int UdpSocket::ReceiveFrom(std::span<uint8_t> buffer, SocketAddress* from) {
  if (fd_ < 0) return -1;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  for (;;) {
    ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n >= 0) {
      if (from) {
        std::memcpy(from->address.octets.data(), &sa.sin_addr.s_addr, 4);
        from->port = ntohs(sa.sin_port);
      }
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    // ECONNREFUSED and the like report an earlier send's ICMP error; the
    // caller simply sees no datagram this time.
    return -1;
  }
}

size_t UdpSocket::PendingBytes() const {
  if (fd_ < 0) return 0;
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

bool UdpSocket::SetReceiveBuffer(size_t bytes) {
  if (fd_ < 0) return false;
  int value = bytes > 0x3fffffff ? 0x3fffffff : static_cast<int>(bytes);
  return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0;
}

size_t UdpSocket::ReceiveBuffer() const {
  if (fd_ < 0) return 0;
  int value = 0;
  socklen_t len = sizeof value;
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &value, &len) != 0 || value < 0) return 0;
  return static_cast<size_t>(value);
}

bool UdpSocket::SetTypeOfService(int tos) {
  if (fd_ < 0) return false;
  int value = tos & 0xff;
  return setsockopt(fd_, IPPROTO_IP, IP_TOS, &value, sizeof value) == 0;
}

int UdpSocket::TypeOfService() const {
  if (fd_ < 0) return -1;
  int value = 0;
  socklen_t len = sizeof value;
  if (getsockopt(fd_, IPPROTO_IP, IP_TOS, &value, &len) != 0) return -1;
  return value;
}

}  // namespace telvano::platform
