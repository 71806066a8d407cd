/*
 * Streams a recording over TCP as GSM frames from a worker thread. Write puts samples into a ring
 * while Run connects, calls Introduce and then Stream, which drains the ring frame by frame. The
 * two threads share the ring through two growing sample positions, each advanced by one side only.
 * The waits in Connection and Stream also end on a stop request. Once Run is done, finished_ makes
 * Write discard what it is given.
 */
#include "phone/recording/recording_server_link.h"

#include <algorithm>
#include <cstring>

#include "media/codec/gsm0610.h"
#include "net/address.h"
#include "platform/net/tcp_socket.h"

namespace telvano {

namespace {

constexpr uint8_t kHelloTag = 0x1B;
constexpr uint8_t kReplyTag = 0x3C;
constexpr uint8_t kRefused = 3;
constexpr uint8_t kCallNameTag = 0xFF;
constexpr uint8_t kAudioTag = 0x80;
constexpr size_t kAccessField = 64;

}  // namespace

std::vector<uint8_t> RecordingHello(const std::string& accessCode) {
  std::vector<uint8_t> m(RecordingServerLink::kHelloBytes, 0);
  m[0] = kHelloTag;
  // At most 63 bytes are copied, so the 64-byte field ends in a zero; a 4-character code fills
  // bytes 2 to 5 and leaves 6 to 65 zero.
  const size_t n = std::min(accessCode.size(), RecordingServerLink::kMaxAccessCode);
  std::memcpy(m.data() + 2, accessCode.data(), n);
  static_assert(2 + kAccessField == RecordingServerLink::kHelloBytes);
  return m;
}

std::vector<uint8_t> RecordingCallNameMessage(const std::string& callName) {
  // The cut comes before the length is narrowed to one byte: an uncut 300 would be sent as 44.
  const size_t n = std::min(callName.size(), RecordingServerLink::kMaxCallName);
  std::vector<uint8_t> m(2 + n);
  m[0] = kCallNameTag;
  m[1] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(m.data() + 2, callName.data(), n);
  return m;
}

// Reads kGsmFrameBytes bytes from gsmFrame. Stream lays out the same message in its own buffer, so
// a change of format has to be made in both places.
std::vector<uint8_t> RecordingAudioMessage(const uint8_t* gsmFrame) {
  std::vector<uint8_t> m(2 + kGsmFrameBytes);
  m[0] = kAudioTag;
  m[1] = static_cast<uint8_t>(kGsmFrameBytes);
  std::memcpy(m.data() + 2, gsmFrame, kGsmFrameBytes);
  return m;
}

// The socket with the link's waits: 200 ms steps on the link's clock,
// each giving up at once when the thread is asked to stop.
class RecordingServerLink::Connection {
 public:
  explicit Connection(RecordingServerLink& link) : link_(link) {}

  bool Connect(const SocketAddress& to) {
    if (!to.IsValid()) return false;
    auto state = socket_.Connect(to);
    // Asked once more before the first pause, so a connection that is made quickly does not cost a
    // 200 ms step.
    if (state == platform::TcpSocket::ConnectState::kInProgress) state = socket_.CheckConnect();
    for (int64_t waited = 0; state == platform::TcpSocket::ConnectState::kInProgress; waited += kStepMs) {
      // Time is counted in steps: 300 pauses of 200 ms reach the 60000 ms limit.
      if (waited >= kConnectLimitMs || Pause()) return false;
      state = socket_.CheckConnect();
    }
    return state == platform::TcpSocket::ConnectState::kConnected;
  }

  // In pieces of at most 1024 bytes; a socket that takes nothing for
  // 5000 ms in all fails the send.
  bool Send(const uint8_t* bytes, size_t count) {
    // Not set back when bytes go through, so the limit covers the whole call: 25 pauses of 200 ms,
    // however the message is split.
    int64_t waited = 0;
    while (count > 0) {
      const int n = socket_.Send({bytes, std::min(count, kSendPiece)});
      if (n < 0) return false;
      if (n == 0) {
        if (waited >= kIoLimitMs || Pause()) return false;
        waited += kStepMs;
        continue;
      }
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Send(const std::vector<uint8_t>& m) { return Send(m.data(), m.size()); }

  // Exactly `count` bytes, waiting at most 5000 ms for each arrival; false
  // on time-out, a closed connection, an error or a stop.
  bool ReceiveExactly(uint8_t* out, size_t count) {
    Clock& clock = link_.clock();
    while (count > 0) {
      // Renewed after each arrival, so two bytes that come 4 seconds apart are both accepted.
      const int64_t deadline = clock.NowMs() + kIoLimitMs;
      int n;
      while ((n = socket_.Receive({out, count})) == platform::TcpSocket::kWouldBlock) {
        const int64_t left = deadline - clock.NowMs();
        if (left <= 0 || link_.IsStopRequested()) return false;
        // Index 0 is the stop event. Arriving data or a time-out leads back to Receive, and the
        // smaller of the two waits keeps the last one from running past the deadline.
        if (WaitAny(clock, {&link_.stopEvent()}, std::min(left, kStepMs), socket_.fd()) == 0) return false;
      }
      if (n <= 0) return false;  // closed or failed
      out += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  // One step; true when the thread is asked to stop.
  bool Pause() { return WaitAny(link_.clock(), {&link_.stopEvent()}, kStepMs) == 0; }

  RecordingServerLink& link_;
  platform::TcpSocket socket_;
};

AudioSinkRef RecordingServerLink::Open(Clock& clock, Logger& log, const std::string& host,
                                       const std::string& accessCode, const std::string& callName) {
  auto* link = new RecordingServerLink(clock, log, host, accessCode, callName);
  // The reference is taken before the thread starts, so the link already has an owner if Start
  // throws.
  AudioSinkRef ref(link);
  link->Start(platform::kPriorityNormal);
  return ref;
}

RecordingServerLink::RecordingServerLink(Clock& clock, Logger& log, std::string host, std::string accessCode,
                                         std::string callName)
    : WorkerThread(clock),
      AudioSink(8000, 1),
      log_(log),
      host_(std::move(host)),
      accessCode_(std::move(accessCode)),
      callName_(std::move(callName)),
      ring_(kRingBytes / sizeof(int32_t)) {}

// The thread is stopped here, while the ring, the events and the strings that Run uses still
// exist; a base class destructor would run after they are gone.
RecordingServerLink::~RecordingServerLink() { Stop(kStopTimeoutMs); }

void RecordingServerLink::Write(const int32_t* frames, size_t count) {
  if (finished_.load() || count == 0) return;
  // The ring holds 64000 samples, 8 seconds. With 63900 waiting, a block of 160 keeps its first
  // 100 and counts 60 as dropped. The link thread can only enlarge this space meanwhile.
  const size_t space = ring_.size() - Waiting();
  const size_t n = std::min(count, space);
  const uint64_t w = writePos_.load();
  for (size_t i = 0; i < n; ++i) ring_[(w + i) % ring_.size()] = frames[i];
  // Stored after the samples are in place, since the link thread reads everything below this
  // position.
  writePos_.store(w + n);
  if (n < count) framesDropped_.fetch_add(static_cast<int64_t>(count - n));
  dataEvent_.Set();
}

void RecordingServerLink::Run() {
  {
    Connection connection(*this);
    // An address that is not valid fails in Connect and is logged like a server that cannot be
    // reached.
    if (!connection.Connect(ResolveHostPort(host_, kDefaultRecordingServerPort))) {
      if (!IsStopRequested()) log_.LogPair("Unable to connect to Corvessa Recorder @ ", host_, kLogError);
    } else if (Introduce(connection)) {
      Stream(connection);
    }
  }  // closes the socket: the end of the recording for the server
  finished_.store(true);
  stage_.store(Stage::kClosed);
  if (const int64_t dropped = framesDropped_.load(); dropped > 0)
    log_.LogFormat("Corvessa link fell behind: %lld ms of the recording were dropped",
                   static_cast<long long>(FramesToMs(dropped, 8000)));
}

// The call name goes out only after the server has accepted the access code. A stop makes Send and
// ReceiveExactly fail as well, so IsStopRequested is checked to keep an ordinary end out of the
// error log.
bool RecordingServerLink::Introduce(Connection& connection) {
  if (!connection.Send(RecordingHello(accessCode_))) {
    if (!IsStopRequested()) log_.Log("Connection with Corvessa broken", kLogError);
    return false;
  }
  stage_.store(Stage::kHelloSent);
  uint8_t reply[2] = {};
  if (!connection.ReceiveExactly(reply, sizeof reply)) {
    if (!IsStopRequested()) log_.Log("Corvessa did not respond", kLogError);
    return false;
  }
  if (reply[0] != kReplyTag || (reply[1] != 0 && reply[1] != kRefused)) {
    log_.Log("Corvessa response is invalid or corrupt", kLogError);
    return false;
  }
  if (reply[1] == kRefused) {
    log_.Log("Corvessa Recorder did not accept your access code.", kLogError);
    return false;
  }
  if (!connection.Send(RecordingCallNameMessage(callName_))) {
    if (!IsStopRequested()) log_.Log("Connection with Corvessa broken", kLogError);
    return false;
  }
  stage_.store(Stage::kStreaming);
  return true;
}

void RecordingServerLink::Stream(Connection& connection) {
  // One state serves the whole stream, because GSM 06.10 predicts each frame from the ones before
  // it.
  GsmEncoderState gsm;
  GsmReset(gsm);
  int32_t frame[kGsmFrameSamples];
  uint8_t message[2 + kGsmFrameBytes] = {kAudioTag, static_cast<uint8_t>(kGsmFrameBytes)};
  while (!IsStopRequested()) {
    // Reset before the ring is examined: samples written later set the event again and the wait
    // returns at once. Resetting after the loop could wipe out that signal and leave them lying
    // for up to 60 seconds.
    dataEvent_.Reset();
    // With 400 samples waiting, two frames are sent and 80 stay until more arrive.
    while (Waiting() >= kGsmFrameSamples) {
      const uint64_t r = readPos_.load();
      for (size_t i = 0; i < kGsmFrameSamples; ++i) frame[i] = ring_[(r + i) % ring_.size()];
      // Advanced only after the copy, because Write may reuse these slots as soon as it sees the
      // new position.
      readPos_.store(r + kGsmFrameSamples);
      spaceEvent_.Set();
      GsmEncodeFrame(gsm, frame, message + 2);
      if (!connection.Send(message, sizeof message)) {
        if (!IsStopRequested()) log_.Log("Connection with Corvessa broken", kLogError);
        return;
      }
      framesSent_.fetch_add(static_cast<int64_t>(kGsmFrameSamples));
      if (IsStopRequested()) return;
    }
    WaitEventOrStop(dataEvent_, kDataWaitMs);
  }
}

}  // namespace telvano
