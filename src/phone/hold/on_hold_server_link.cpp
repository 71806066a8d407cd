#include "phone/hold/on_hold_server_link.h"

#include <algorithm>
#include <cstring>

#include "media/codec/g711.h"
#include "phone/hold/on_hold_stream.h"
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

  // Receives what is waiting into `out`, waiting until `deadline` on the
  // link's clock: a byte count, or 0 on time-out, closed connection, error
  // or stop.
  size_t ReceiveSome(uint8_t* out, size_t size, int64_t deadline) {
    Clock& clock = link_.clock();
    for (;;) {
      int n = socket_.Receive({out, size});
      if (n > 0) return static_cast<size_t>(n);
      if (n != platform::TcpSocket::kWouldBlock) return 0;
      int64_t left = deadline - clock.NowMs();
      if (left <= 0) return 0;
      if (WaitAny(clock, {&link_.stopEvent()}, left, socket_.fd()) == 0) return 0;  // stopped
    }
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

// Each stage of the stream has its own time limit, counted from when the
// stage began: the reply, a packet header, the rest of a packet.
void OnHoldServerLink::Stream(Connection& connection) {
  static const uint8_t kRequest[2] = {0xB1, 0x00};
  if (!connection.SendAll(kRequest, sizeof kRequest)) return;

  class Listener final : public OnHoldStreamListener {
   public:
    explicit Listener(OnHoldServerLink& link) : link_(link) {}
    void OnReply() override {
      link_.streaming_.store(true);
      std::vector<uint8_t> silence(kPrefillBytes, 0xFF);
      if (link_.Put(silence.data(), silence.size()))
        platform::SetCurrentThreadPriority(platform::kPriorityHighest);
    }
    bool OnAudio(const uint8_t* bytes, size_t count) override { return link_.Put(bytes, count); }

   private:
    OnHoldServerLink& link_;
  } listener(*this);

  OnHoldStream stream(listener);
  std::vector<uint8_t> buffer(4096);
  uint64_t changes = stream.stageChanges();
  int64_t deadline = clock().NowMs() + kReplyLimitMs;
  while (!IsStopRequested() && stream.stage() != OnHoldStream::Stage::kEnded) {
    size_t n = connection.ReceiveSome(buffer.data(), buffer.size(), deadline);
    if (n == 0) return;
    stream.Feed(buffer.data(), n);
    if (stream.stageChanges() != changes) {
      // A new stage began: its limit starts now.
      changes = stream.stageChanges();
      deadline = clock().NowMs() +
                 (stream.stage() == OnHoldStream::Stage::kPayload ? kPayloadLimitMs : kHeaderLimitMs);
    }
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

void OnHoldServerLink::Wait(Clock& clock, int64_t ms, Event& stop) { WaitAny(clock, {&stop, &dataEvent_}, ms); }

}  // namespace telvano
