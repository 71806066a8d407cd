#pragma once
// The client end of TLS over an already connected, non-blocking socket
// (OpenSSL). The server's certificate is verified, and must name the host
// that was asked for, against the system's trusted certificates or, when a
// CA file is given, against that file alone. Nothing here waits: each step
// says whether it needs the socket readable or writable first, and the
// caller waits in its own slices. The socket stays the caller's.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace telvano::platform {

class TlsClient {
 public:
  enum class Step { kDone, kWantRead, kWantWrite, kFailed };
  // Results of Send/Receive besides a byte count.
  static constexpr int kWantRead = -1;
  static constexpr int kWantWrite = -2;
  static constexpr int kClosed = -3;
  static constexpr int kError = -4;

  TlsClient();
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Prepares TLS on `fd` for `serverName`; false (with the reason) when the
  // trusted certificates cannot be loaded.
  bool Begin(int fd, const std::string& serverName, const std::string& caFile, std::string* reason);
  // One handshake step; on kFailed the reason says why (for example a
  // certificate that does not verify).
  Step Handshake(std::string* reason);

  int Send(std::span<const uint8_t> data);
  int Receive(std::span<uint8_t> buffer);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace telvano::platform
