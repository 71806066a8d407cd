#pragma once
// A non-blocking IPv4 TCP client socket with TCP_NODELAY. Waiting is the
// caller's business: WaitAny (foundation/event.h) waits for fd() to become
// readable through the Clock; writability (and the end of a connect in
// progress) is waited for with WaitWritable, checked with CheckConnect.
// One thread uses a socket.

#include <cstdint>
#include <span>

#include "platform/net/ipv4.h"

namespace telvano::platform {

class TcpSocket {
 public:
  enum class ConnectState { kConnected, kInProgress, kFailed };
  // Results of Receive besides a byte count.
  static constexpr int kClosed = 0;
  static constexpr int kWouldBlock = -1;
  static constexpr int kError = -2;

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Opens a socket and starts connecting to `to` (closing any open one).
  ConnectState Connect(const SocketAddress& to);
  // Whether a connect in progress has finished, without waiting.
  ConnectState CheckConnect();
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Waits up to timeoutMs real milliseconds (0: only looks) for the socket
  // to take more data, or for a connect in progress to finish either way.
  // True when it is writable or has failed (the next Send or CheckConnect
  // tells which); false on time-out or when closed.
  bool WaitWritable(int64_t timeoutMs);

  // Sends what the socket takes now; the number of bytes sent, or -1 on an
  // error (a full send buffer sends 0).
  int Send(std::span<const uint8_t> data);
  // Reads what is waiting: a byte count, kClosed when the peer closed the
  // connection, kWouldBlock when nothing is waiting, kError.
  int Receive(std::span<uint8_t> buffer);

 private:
  int fd_ = -1;
};

}  // namespace telvano::platform
