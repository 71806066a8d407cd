#pragma once
// A non-blocking IPv4 UDP socket. Waiting for datagrams is the caller's
// business: WaitAny (foundation/event.h) waits on fd() through the Clock.
// One thread receives on a socket; sending is safe from any thread.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/net/ipv4.h"

namespace telvano::platform {

class UdpSocket {
 public:
  enum class BindResult { kOk, kAddressInUse, kFailed };

  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Opens the socket and binds it; 0.0.0.0 binds all interfaces, port 0 an
  // ephemeral port. A socket already open is closed first. kAddressInUse
  // lets callers move on to the next port.
  BindResult Bind(const Ipv4Address& address, uint16_t port);
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The bound port, 0 when closed.
  uint16_t LocalPort() const;

  // Sends one datagram; false when the socket is closed or the send failed.
  bool SendTo(const SocketAddress& to, std::span<const uint8_t> data);
  // Reads one waiting datagram into `buffer` (a longer datagram is cut to
  // the buffer). Returns its length, or -1 when none is waiting.
  int ReceiveFrom(std::span<uint8_t> buffer, SocketAddress* from = nullptr);
  // Bytes waiting to be read (FIONREAD); 0 when closed or nothing waits.
  size_t PendingBytes() const;

  // Asks for a kernel receive buffer of `bytes` (the system caps it at its
  // own limit); false when the socket is closed or the request failed.
  bool SetReceiveBuffer(size_t bytes);
  // The receive buffer the kernel keeps for the socket, 0 when closed.
  size_t ReceiveBuffer() const;

  // The IP type-of-service byte of every datagram sent from now on.
  bool SetTypeOfService(int tos);
  int TypeOfService() const;

 private:
  int fd_ = -1;
};

}  // namespace telvano::platform
