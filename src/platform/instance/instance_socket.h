#pragma once
// The local channel between a starting program and the running phone of
// the same user: a Unix domain socket of the sequenced-packet kind in the
// runtime folder. Each connection carries one message, whose boundaries
// the socket keeps, so a receiver sees exactly the size that was sent.
//
// The running phone listens; a second start connects, sends and waits for
// the one-byte reply through WaitAny on fd(). Every descriptor here is
// non-blocking and close-on-exec. Who may talk to whom is decided by the
// callers from Peer(): the kernel's record of the other end's user.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvano::platform {

struct PeerIdentity {
  uint32_t uid = 0;
  int pid = 0;
};

// The user this process runs as.
uint32_t CurrentUserId();

class InstanceChannel {
 public:
  enum class ConnectResult { kConnected, kNobodyListening, kFailed };
  enum class ReceiveStatus { kMessage, kNothingYet, kClosed };

  InstanceChannel() = default;
  explicit InstanceChannel(int fd) : fd_(fd) {}
  ~InstanceChannel();
  InstanceChannel(InstanceChannel&& other) noexcept;
  InstanceChannel& operator=(InstanceChannel&& other) noexcept;
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // kNobodyListening when there is no socket at the path (nothing, or a
  // file or link in its place: a link is never followed) or nobody accepts
  // on it (a file left behind by a phone that crashed).
  ConnectResult Connect(const std::string& socketPath);
  // Sends one message whole (waiting up to 2000 ms for room); false when
  // it could not.
  bool Send(std::span<const uint8_t> message);
  // Reads one waiting message. `out` receives at most maxSize bytes and
  // `fullSize` the size that was sent (larger than maxSize when the message
  // was cut). kClosed when the other end has gone.
  ReceiveStatus Receive(std::vector<uint8_t>& out, size_t maxSize, size_t* fullSize);
  // The other end as the kernel recorded it at connect time.
  std::optional<PeerIdentity> Peer() const;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
};

class InstanceListenSocket {
 public:
  enum class ListenResult { kListening, kInUse, kFailed };

  InstanceListenSocket() = default;
  ~InstanceListenSocket();
  InstanceListenSocket(const InstanceListenSocket&) = delete;
  InstanceListenSocket& operator=(const InstanceListenSocket&) = delete;

  // Binds and listens on `socketPath`, in a folder only this user may
  // write to. Whatever is at the path and is not a socket of this user
  // that someone accepts on is stale (a socket left by a phone that
  // crashed, a file, a link, which is removed and never followed) and is
  // replaced; kInUse when a process of this user listens there; kFailed
  // when the path is too long or cannot be replaced (a folder).
  ListenResult Listen(const std::string& socketPath);
  // One waiting connection, or nothing.
  std::optional<InstanceChannel> Accept();
  // Stops listening and removes the socket file, unless it has been
  // replaced by someone else's meanwhile.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

}  // namespace telvano::platform
