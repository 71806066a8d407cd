#include "net/tcp_exchange.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/event.h"
#include "net/upnp_messages.h"
#include "platform/net/tcp_socket.h"

namespace telvano {

namespace {

using platform::TcpSocket;

constexpr int64_t kStepLimitMs = 3000;
constexpr int64_t kWaitSliceMs = 200;
constexpr size_t kSendPiece = 1024;

enum class Wait { kReady, kStopped, kTimedOut };

std::vector<Event*> StopEvents(const StopContext& stop) {
  std::vector<Event*> events;
  if (stop.stop) events.push_back(stop.stop);
  return events;
}

// Until the socket is writable (or a connect in progress has ended). The
// operating system cannot wait for writability on a manual clock, so there
// the socket is looked at between the clock's slices.
Wait WaitWritable(const StopContext& stop, TcpSocket& socket, int64_t deadline) {
  const auto events = StopEvents(stop);
  for (;;) {
    if (stop.StopRequested()) return Wait::kStopped;
    if (socket.WaitWritable(0)) return Wait::kReady;
    const int64_t remaining = deadline - stop.clock.NowMs();
    if (remaining <= 0) return Wait::kTimedOut;
    const int64_t slice = std::min(remaining, kWaitSliceMs);
    if (stop.clock.IsManual()) {
      if (WaitAny(stop.clock, std::span<Event* const>(events), slice) != kWaitTimeout) return Wait::kStopped;
    } else if (socket.WaitWritable(slice)) {
      return stop.StopRequested() ? Wait::kStopped : Wait::kReady;
    }
  }
}

int Connect(const StopContext& stop, TcpSocket& socket, const SocketAddress& to) {
  auto state = socket.Connect(to);
  if (state == TcpSocket::ConnectState::kInProgress) {
    switch (WaitWritable(stop, socket, stop.clock.NowMs() + kStepLimitMs)) {
      case Wait::kStopped: return kTcpExchangeStopped;
      case Wait::kTimedOut: return kTcpExchangeFailed;
      case Wait::kReady: state = socket.CheckConnect(); break;
    }
  }
  return state == TcpSocket::ConnectState::kConnected ? kTcpExchangeDone : kTcpExchangeFailed;
}

int SendAll(const StopContext& stop, TcpSocket& socket, std::string_view request) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(request.data());
  for (size_t at = 0; at < request.size();) {
    const size_t piece = std::min(kSendPiece, request.size() - at);
    const int64_t deadline = stop.clock.NowMs() + kStepLimitMs;
    int sent = 0;
    while (sent == 0) {
      switch (WaitWritable(stop, socket, deadline)) {
        case Wait::kStopped: return kTcpExchangeStopped;
        case Wait::kTimedOut: return kTcpExchangeFailed;
        case Wait::kReady: break;
      }
      sent = socket.Send(std::span<const uint8_t>(bytes + at, piece));
      if (sent < 0) return kTcpExchangeFailed;
    }
    at += static_cast<size_t>(sent);
  }
  return kTcpExchangeDone;
}

int ReadAnswer(const StopContext& stop, TcpSocket& socket, std::string& answer) {
  const auto events = StopEvents(stop);
  const int socketIndex = static_cast<int>(events.size());
  std::vector<uint8_t> buffer(kUpnpDocumentLimit);
  int64_t deadline = stop.clock.NowMs() + kStepLimitMs;
  while (answer.size() < kUpnpDocumentLimit) {
    const int64_t remaining = deadline - stop.clock.NowMs();
    if (remaining <= 0) break;
    const int woke =
        WaitAny(stop.clock, std::span<Event* const>(events), std::min(remaining, kWaitSliceMs), socket.fd());
    if (woke == kWaitTimeout) continue;
    if (woke != socketIndex) return kTcpExchangeStopped;
    const size_t room = kUpnpDocumentLimit - answer.size();
    const int n = socket.Receive(std::span<uint8_t>(buffer.data(), room));
    if (n == TcpSocket::kWouldBlock) continue;
    if (n <= 0) break;  // closed or broken: the answer is what arrived
    answer.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    deadline = stop.clock.NowMs() + kStepLimitMs;
  }
  return kTcpExchangeDone;
}

}  // namespace

int TcpExchange(const StopContext& stop, const SocketAddress& to, std::string_view request, std::string& answer) {
  answer.clear();
  TcpSocket socket;
  int result = Connect(stop, socket, to);
  if (result == kTcpExchangeDone) result = SendAll(stop, socket, request);
  if (result == kTcpExchangeDone) result = ReadAnswer(stop, socket, answer);
  return result;
}

}  // namespace telvano
