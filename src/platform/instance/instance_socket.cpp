#include "platform/instance/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace telvano::platform {

namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

int NewSocket() { return socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// The path holds a socket itself (connect would follow a link).
bool IsSocketFile(const std::string& path, struct stat* st) {
  return lstat(path.c_str(), st) == 0 && S_ISSOCK(st->st_mode);
}

// Whether a process accepts connections at `path` (false: missing or
// refused, as a file left behind by a crashed phone is).
bool SomeoneListens(const sockaddr_un& addr) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool listening = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  // A listener whose backlog is full is still a listener.
  if (!listening && errno == EAGAIN) listening = true;
  close(fd);
  return listening;
}

}  // namespace

uint32_t CurrentUserId() { return static_cast<uint32_t>(getuid()); }

InstanceChannel::~InstanceChannel() { Close(); }

InstanceChannel::InstanceChannel(InstanceChannel&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

InstanceChannel& InstanceChannel::operator=(InstanceChannel&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void InstanceChannel::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

InstanceChannel::ConnectResult InstanceChannel::Connect(const std::string& socketPath) {
  Close();
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) return ConnectResult::kFailed;
  struct stat st;
  if (!IsSocketFile(socketPath, &st)) return ConnectResult::kNobodyListening;
  // Connected blocking (a local connect completes at once or fails), then
  // made non-blocking for the waits of the caller.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return ConnectResult::kFailed;
  int r;
  do {
    r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno;
    close(fd);
    return (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) ? ConnectResult::kNobodyListening
                                                                     : ConnectResult::kFailed;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fd_ = fd;
  return ConnectResult::kConnected;
}

bool InstanceChannel::Send(std::span<const uint8_t> message) {
  if (fd_ < 0) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ssize_t n;
    do {
      n = send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<size_t>(n) == message.size();
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
  }
  return false;
}

InstanceChannel::ReceiveStatus InstanceChannel::Receive(std::vector<uint8_t>& out, size_t maxSize,
                                                        size_t* fullSize) {
  out.assign(maxSize + 1, 0);
  iovec iov{out.data(), out.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = recvmsg(fd_, &msg, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    out.clear();
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? ReceiveStatus::kNothingYet : ReceiveStatus::kClosed;
  }
  if (n == 0 && !(msg.msg_flags & MSG_TRUNC)) {
    // An empty message cannot be told from the end of the connection; both
    // end the exchange.
    out.clear();
    return ReceiveStatus::kClosed;
  }
  size_t size = static_cast<size_t>(n);
  if (msg.msg_flags & MSG_TRUNC) size = std::max(size, maxSize + 1);
  if (fullSize) *fullSize = size;
  out.resize(std::min(size, maxSize));
  return ReceiveStatus::kMessage;
}

std::optional<PeerIdentity> InstanceChannel::Peer() const {
  if (fd_ < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return PeerIdentity{static_cast<uint32_t>(cred.uid), static_cast<int>(cred.pid)};
}

InstanceListenSocket::~InstanceListenSocket() { Close(); }

InstanceListenSocket::ListenResult InstanceListenSocket::Listen(const std::string& socketPath) {
  Close();
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) return ListenResult::kFailed;
  int fd = NewSocket();
  if (fd < 0) return ListenResult::kFailed;
  int r = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (r != 0 && errno == EADDRINUSE) {
    struct stat st;
    if (IsSocketFile(socketPath, &st) && st.st_uid == getuid() && SomeoneListens(addr)) {
      close(fd);
      return ListenResult::kInUse;
    }
    // Stale: left by a phone that ended without removing it, or put there
    // by something else. unlink removes a link itself, not its target.
    unlink(socketPath.c_str());
    r = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  // Only the owner may connect (the folder is private as well). chmod
  // rather than a umask, which other threads would see.
  if (r != 0 || chmod(socketPath.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return ListenResult::kFailed;
  }
  struct stat st;
  if (lstat(socketPath.c_str(), &st) == 0) {
    device_ = static_cast<uint64_t>(st.st_dev);
    inode_ = static_cast<uint64_t>(st.st_ino);
  }
  fd_ = fd;
  path_ = socketPath;
  return ListenResult::kListening;
}

std::optional<InstanceChannel> InstanceListenSocket::Accept() {
  if (fd_ < 0) return std::nullopt;
  int fd;
  do {
    fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  return InstanceChannel(fd);
}

void InstanceListenSocket::Close() {
  if (fd_ < 0) return;
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device_ &&
      static_cast<uint64_t>(st.st_ino) == inode_) {
    unlink(path_.c_str());
  }
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace telvano::platform
