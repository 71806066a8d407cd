#include "phone/hold/on_hold_server_link.h"

#include <algorithm>
#include <cstring>

#include "media/codec/g711.h"
#include "net/address.h"
#include "platform/net/tcp_socket.h"
#include "platform/thread/thread_priority.h"

namespace telvano {

// The socket with receive-exactly on the link's clock and stop request.
class OnHoldServerLink::Connection {
 public:
  explicit Connection(OnHoldServerLink& link) : link_(link) {}

  bool Connect(const SocketAddress& to) {
    if (!to.IsValid()) return false;
    auto state = socket_.Connect(to);
    if (state == platform::TcpSocket::ConnectState::kInProgress) state = socket_.CheckConnect();
    for (int64_t waited = 0; state == platform::TcpSocket::ConnectState::kInProgress;) {
      if (waited >= kConnectLimitMs) return false;
      if (link_.WaitEventOrStop(link_.stopEvent(), kConnectStepMs)) return false;  // stopped
      waited += kConnectStepMs;
      state = socket_.CheckConnect();
    }
    return state == platform::TcpSocket::ConnectState::kConnected;
  }

  bool SendAll(const uint8_t* bytes, size_t count) {
    // The request is two bytes on a fresh connection: the send buffer
    // takes them at once.
    return socket_.Send({bytes, count}) == static_cast<int>(count);
  }

  // Receives exactly `count` bytes within `limitMs`; false on time-out,
  // closed connection, error or stop.
  bool ReceiveExact(uint8_t* out, size_t count, int64_t limitMs) {
    Clock& clock = link_.clock();
    const int64_t deadline = clock.NowMs() + limitMs;
    size_t got = 0;
    while (got < count) {
      int n = socket_.Receive({out + got, count - got});
      if (n > 0) {
        got += static_cast<size_t>(n);
        continue;
      }
      if (n != platform::TcpSocket::kWouldBlock) return false;
      int64_t left = deadline - clock.NowMs();
      if (left <= 0) return false;
      int which = WaitAny(clock, {&link_.stopEvent()}, left, socket_.fd());
      if (which == 0) return false;  // stopped
      // Readable or timed out: the next round reads or checks the deadline.
    }
    return true;
  }

 private:
  OnHoldServerLink& link_;
  platform::TcpSocket socket_;
};

OnHoldServerLink::OnHoldServerLink(Clock& clock, std::string host)
    : WorkerThread(clock), AudioSource(kSampleRate, kDevicePeak, 1), host_(std::move(host)), ring_(kRingBytes) {}

OnHoldServerLink::~OnHoldServerLink() { Stop(kStopTimeoutMs); }

AudioSourceRef OnHoldServerLink::Open(Clock& clock, const std::string& host) {
  auto* link = new OnHoldServerLink(clock, host);
  AudioSourceRef ref(link);
  link->Start(kPriorityOfCaller);
  return ref;
}

void OnHoldServerLink::Run() {
  {
    Connection connection(*this);
    if (connection.Connect(ResolveHostPort(host_, kDefaultOnHoldServerPort))) Stream(connection);
  }  // closes the socket
  live_.store(false);
  dataEvent_.Set();
}

void OnHoldServerLink::Stream(Connection& connection) {
  static const uint8_t kRequest[2] = {0xB1, 0x00};
  if (!connection.SendAll(kRequest, sizeof kRequest)) return;
  uint8_t reply[4];
  if (!connection.ReceiveExact(reply, sizeof reply, kReplyLimitMs) || reply[0] != 0xFF) return;
  streaming_.store(true);

  std::vector<uint8_t> silence(kPrefillBytes, 0xFF);
  if (!Put(silence.data(), silence.size())) return;
  platform::SetCurrentThreadPriority(platform::kPriorityHighest);

  std::vector<uint8_t> payload(kMaxPacket);
  while (!IsStopRequested()) {
    uint8_t header[3];
    if (!connection.ReceiveExact(header, sizeof header, kHeaderLimitMs)) return;
    size_t length = static_cast<size_t>(header[1]) | (static_cast<size_t>(header[2]) << 8);
    if (length > kMaxPacket) return;
    if (length == 0) continue;
    if (!connection.ReceiveExact(payload.data(), length, kPayloadLimitMs)) return;
    if (!Put(payload.data(), length)) return;
  }
}

bool OnHoldServerLink::Put(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    size_t space = kRingBytes - Waiting();
    if (space == 0) {
      // The reader signals space after every read; a read between the test
      // above and this wait leaves the event set.
      WaitEventOrStop(spaceEvent_, kSpaceLimitMs);
      if (IsStopRequested()) return false;
      space = kRingBytes - Waiting();
      if (space == 0) return true;  // still full: the rest of this payload is dropped
    }
    size_t n = std::min(space, count);
    uint64_t w = writePos_.load();
    for (size_t i = 0; i < n; ++i) ring_[(w + i) % kRingBytes] = bytes[i];
    writePos_.store(w + n);
    bytes += n;
    count -= n;
    dataEvent_.Set();
  }
  return true;
}

size_t OnHoldServerLink::Read(int32_t* frames, size_t count) {
  size_t n = std::min(count, Waiting());
  if (scratch_.size() < n) scratch_.resize(n);
  uint64_t r = readPos_.load();
  for (size_t i = 0; i < n; ++i) scratch_[i] = ring_[(r + i) % kRingBytes];
  readPos_.store(r + n);
  spaceEvent_.Set();
  UlawDecode(scratch_.data(), n, frames);
  if (n < count) std::memset(frames + n, 0, (count - n) * sizeof(int32_t));
  return count;
}

int64_t OnHoldServerLink::End() {
  dataEvent_.Reset();
  return static_cast<int64_t>(Waiting());
}

void OnHoldServerLink::Wait(Clock& clock, int64_t ms) { dataEvent_.Wait(clock, ms); }

}  // namespace telvano
