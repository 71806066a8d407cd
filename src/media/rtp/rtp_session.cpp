/*
 * Carries one call's audio over UDP in both directions. On the way out, RtpSender::Write gathers
 * frames, HandleFrame chooses voice or comfort noise, and Transmit sends the packet while Pace
 * holds the writer to the clock. On the way in, ReceiveLoop feeds datagrams to an RtpPlayout,
 * which hands decoded audio through SessionOutput to DeliverReceived. The negotiated values, the
 * remote address and the stream counters are atomics, because the owner, writer, DTMF and receive
 * threads share them. OpenPorts must come before Start, and Stop ends the threads before it closes
 * the socket.
 */
#include "media/rtp/rtp_session.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "foundation/gui_thread_check.h"
#include "foundation/settings_keys.h"
#include "media/stream/ring_buffer.h"
#include "net/address.h"

namespace telvano {

namespace {

constexpr int kLastPort = 65534;
constexpr int kOddWarningAt = 20;
constexpr int kOddGiveUpAfter = 101;
// The writer may run this far ahead before Pace sleeps: 240 ms is twelve 160-sample packets.
constexpr int32_t kMaxLeadMs = 240;
constexpr int32_t kPaceSleepMs = 20;
// Further behind than this, Pace drops the arrears instead of catching up.
constexpr int32_t kMinLeadMs = -20;

// The SSRC as a little-endian machine reads the four wire bytes: the value
// the trace has always shown.
int32_t TraceSsrc(uint32_t ssrc) { return static_cast<int32_t>(__builtin_bswap32(ssrc)); }

int32_t PeakOf(const int32_t* s, size_t n) {
  int32_t peak = 0;
  for (size_t i = 0; i < n; ++i) {
    // Negating INT32_MIN would overflow, so it counts as INT32_MAX.
    const int32_t m = s[i] < 0 ? (s[i] == INT32_MIN ? INT32_MAX : -s[i]) : s[i];
    peak = std::max(peak, m);
  }
  return peak;
}

std::string TraceLine(uint32_t tick, const char* direction, const platform::SocketAddress& peer,
                      const RtpHeader& h, size_t payloadBytes) {
  char line[200];
  // The tick is cut to its last four digits, so tick 123456 prints as 3456ms. snprintf cuts an
  // overlong line to the buffer.
  std::snprintf(line, sizeof line, "%dms Rtp %s %s %s %d seq=%d ts=%d ssrc=%d %d bytes\r\n",
                static_cast<int>(tick % 10000), direction, RtpSession::FormatAddress(peer).c_str(),
                h.marker ? "Mark" : "    ", h.payloadType, h.seq, static_cast<int32_t>(h.timestamp),
                TraceSsrc(h.ssrc), static_cast<int>(payloadBytes));
  return line;
}

}  // namespace

PublicAddress DiscoveryRtpPublicMapper::Map(const StopContext& stop, const std::string& localAddress,
                                            uint16_t localPort, platform::UdpSocket& socket) {
  // Both ports are read at each call, so a changed setting applies from the next OpenPorts.
  const int base = services_.settings.Read(setting::kRtpPortBase);
  const int staticBase = services_.settings.Read(setting::kStaticRtpPortBase);
  // Falling back to the private address is reported by the engine at each
  // of its discoveries; repeated for every call it would only be noise.
  DiscoveryServices services = services_;
  // Set on a local copy, so the shared services keep their own flag.
  services.logFallback = false;
  return DiscoverPublicAddress(stop, services, localAddress, localPort, socket, kRtpPublicStride, staticBase, base);
}

// ---- the receive thread --------------------------------------------------

class RtpSession::Receiver final : public WorkerThread {
 public:
  Receiver(Clock& clock, RtpSession& session) : WorkerThread(clock), session_(session) {}
  // Stopping here ends the thread while the Receiver part still exists; Run is virtual and reads
  // session_, so the base destructor would be too late.
  ~Receiver() override { WorkerThread::Stop(kDestructorStopTimeoutMs); }

 private:
  void Run() override { session_.ReceiveLoop(*this); }
  RtpSession& session_;
};

// ---- session ---------------------------------------------------------------

RtpSession::RtpSession(RtpSessionContext context)
    : context_(std::move(context)),
      clock_(context_.clock),
      seq_(0),
      ts_(0),
      ssrc_(clock_.TickCount()),
      dtmf_(clock_, *this),
      receiver_(std::make_unique<Receiver>(clock_, *this)) {
  // One reading of the tick count numbers the stream for the session's
  // whole life.
  const uint32_t tick = ssrc_;
  // The sequence number is the tick's low 16 bits: tick 70000 gives 4464.
  seq_.store(static_cast<uint16_t>(tick));
  ts_.store(tick);
  // Pacing measures from this pair of tick and timestamp. Both start equal to the stream's own
  // values, so the first lead is 0.
  paceTick_ = tick;
  paceTs_ = tick;
  lastSendTick_.store(tick);
  description_ = NewMediaDescription(context_.sessionIds);
  flow_ = TrafficFlowCreate();
}

RtpSession::~RtpSession() {
  // Stop closes the socket before the traffic flow is deleted.
  Stop();
  TrafficFlowDelete(flow_);
}

bool RtpSession::IsReceiving() const { return receiver_->IsRunning(); }

uint64_t RtpSession::PackAddress(const platform::SocketAddress& a) {
  uint64_t v = 0;
  for (uint8_t o : a.address.octets) v = v << 8 | o;
  return v << 16 | a.port;
}

platform::SocketAddress RtpSession::UnpackAddress(uint64_t v) {
  platform::SocketAddress a;
  // The cast keeps the low 16 bits, the port; the octets then come off from last to first, the
  // reverse of PackAddress.
  a.port = static_cast<uint16_t>(v);
  v >>= 16;
  for (int i = 3; i >= 0; --i) {
    a.address.octets[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return a;
}

std::string RtpSession::FormatAddress(const platform::SocketAddress& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", a.address.octets[0], a.address.octets[1], a.address.octets[2],
                a.address.octets[3], a.port);
  return text;
}

bool RtpSession::OpenPorts(const StopContext& stop) {
  // The receive thread reads from socket_, so it has to end before the socket is closed and bound
  // anew.
  receiver_->Stop(kStopTimeoutMs);
  socket_.Close();
  const Settings& settings = context_.settings;
  // Clearing the lowest bit makes the port even, 5005 becoming 5004, and the steps of 2 below keep
  // it so.
  int candidate = settings.Read(setting::kRtpPortBase) & ~1;
  if (candidate < 0) candidate = setting::kRtpPortBase.def;
  int oddResults = 0;
  // Bounded: each pass moves the candidate up by 2 or ends.
  while (true) {
    platform::UdpSocket::BindResult bound = platform::UdpSocket::BindResult::kFailed;
    while (candidate < kLastPort) {
      bound = socket_.Bind(platform::Ipv4Address{}, static_cast<uint16_t>(candidate));
      // Only a port in use moves the search on; success or another failure ends it.
      if (bound != platform::UdpSocket::BindResult::kAddressInUse) break;
      candidate += 2;
    }
    if (bound == platform::UdpSocket::BindResult::kOk) {
      MarkExpeditedForwarding(socket_);
      TrafficFilterSet(flow_, static_cast<uint16_t>(candidate));
    }
    localIp_ = ::telvano::LocalAddress(context_.configuredLocalAddress);
    // The candidate may have moved past the 16-bit range, and the limit keeps the cast from
    // wrapping to a low port.
    localPort_ = static_cast<uint16_t>(std::min(candidate, 0xFFFF));
    const PublicAddress mapped = context_.publicMapper.Map(stop, localIp_, localPort_, socket_);
    publicIp_ = mapped.address;
    publicPort_ = mapped.port;
    if (publicPort_ % 2 == 0) break;
    // Without STUN another local port is not tried: the odd public port is logged and kept, and
    // the socket stays open.
    if (settings.Read(setting::kStun) == 0) {
      context_.log.Log("Public RTP port is not an even number (it should be).", kLogError);
      context_.log.Log("Check your Network Settings.", kLogError);
      break;
    }
    // The odd mapping is given up with its socket. Leaving the loop below this point therefore
    // makes OpenPorts return false.
    socket_.Close();
    ++oddResults;
    if (oddResults == kOddWarningAt) {
      context_.log.Log("Something is wrong with the NAT device", kLogError);
      context_.log.Log("It always assigns'odd' ports which are forbidden for Rtp", kLogError);
      context_.log.Log("Check your NAT or turn off STUN.", kLogError);
    }
    if (oddResults >= kOddGiveUpAfter || stop.StopRequested()) break;
    candidate += 2;
  }
  lastSendTick_.store(clock_.TickCount());
  return socket_.IsOpen();
}

LocalMediaAddress RtpSession::LocalAddress() const {
  return {localIp_, localPort_, publicIp_, publicPort_};
}

// Publishes the negotiated values to the running threads. Each store is atomic on its own but the
// group is not, so a packet made during a re-INVITE may see old and new values together.
void RtpSession::ApplyRemote() {
  const MediaDescription& d = description_;
  codecPt_.store(d.payload);
  cnPt_.store(d.cnPayload);
  g726Pt_.store(d.g726Payload);
  eventPt_.store(d.eventPayload);
  remote_.store(PackAddress({ResolveHost(d.remoteAddress), d.remotePort}));
  sendDisabled_.store(d.peerSendOnly);
  learnRemote_.store(d.peerActive);
}

void RtpSession::RemoteDescriptionAccepted() {
  ApplyRemote();
  if (IsReceiving()) RestartReceive();
}

void RtpSession::RestartReceive() {
  // The event payload type is passed at start, so a new type needs a stop and a start.
  dtmf_.Stop();
  dtmf_.Start(eventPt_.load());
  // Only a flag is set, because the playout belongs to the receive thread, which does the restart
  // itself.
  restartRequested_.store(true);
}

void RtpSession::Start() {
  receiver_->Start(platform::kPriorityHighest);
  dtmf_.Start(eventPt_.load());
}

void RtpSession::Stop() {
  // Both threads use the socket, so they end before it is closed.
  dtmf_.Stop();
  receiver_->Stop(kStopTimeoutMs);
  socket_.Close();
}

AudioSourceRef RtpSession::ReceivedAudio() {
  StreamPair pair = CreateRingBuffer(clock_, kDevicePeak);
  // The lead in silence, written before the ring takes any delivery.
  static constexpr std::array<int32_t, kMaxReceivedLeadMs * 8> kSilence{};
  // The playout's lead can be negative when it is late. The clamp also keeps the write within
  // kSilence: 70 ms gives 560 samples, the 125 ms limit exactly 1000.
  const int32_t lead = std::clamp<int32_t>(receivedLeadMs_.load(), 0, kMaxReceivedLeadMs);
  pair.sink->Write(kSilence.data(), static_cast<size_t>(lead) * 8);
  // The sink is published only after the silence is in the ring, so received audio always follows
  // it.
  std::lock_guard<std::mutex> guard(lock_);
  receivedSink_ = pair.sink;
  return pair.source;
}

void RtpSession::SetReceivedTap(AudioSinkRef sink) {
  std::lock_guard<std::mutex> guard(tapLock_);
  receivedTap_ = std::move(sink);
}

void RtpSession::SetSentTap(AudioSinkRef sink) {
  std::lock_guard<std::mutex> guard(tapLock_);
  sentTap_ = std::move(sink);
}

AudioSinkRef RtpSession::SentTap() {
  // The reference is taken under the lock and used after it, so a slow tap does not hold up its
  // replacement.
  std::lock_guard<std::mutex> guard(tapLock_);
  return sentTap_;
}

AudioSinkRef RtpSession::ReceivedTap() {
  std::lock_guard<std::mutex> guard(tapLock_);
  return receivedTap_;
}

AudioSinkRef RtpSession::CreateSender(bool waitForClock) {
  if (waitForClock) WaitForSendClock();
  return AudioSinkRef(new RtpSender(*this));
}

// ---- sending ---------------------------------------------------------------

void RtpSession::Transmit(std::span<const uint8_t> packet) {
  const platform::SocketAddress to = remote();
  // The callers have already advanced the sequence number and timestamp, so the numbering moves on
  // even when nothing is sent. lastSendTick_ stays as it was, which lets the keep-alive fall due.
  if (to.address.IsZero() || sendDisabled_.load()) return;
  socket_.SendTo(to, packet);  // errors are ignored
  const uint32_t now = clock_.TickCount();
  lastSendTick_.store(now);
  if (context_.trace && context_.trace->IsAudioOn()) {
    if (std::optional<RtpHeader> h = ParseRtpHeader(packet)) {
      context_.trace->Line(TraceLine(now, ">>>", to, *h, packet.size() - kRtpHeaderSize));
    }
  }
}

// Returns how many milliseconds the timestamp is ahead of the clock, at 8 samples per ms. With
// 1600 samples sent in 150 ms, the lead is 200 - 150 = 50.
int32_t RtpSession::SendLead(uint32_t now) {
  uint32_t diff = ts_.load() - paceTs_;
  // Moves the base forward by 100 s on both scales, 100000 ms and 800000 samples. The lead is
  // unchanged, and the differences stay far from wrapping during a long call.
  if (now - paceTick_ > 99999 && diff > 799999) {
    paceTick_ += 100000;
    paceTs_ += 800000;
    diff -= 800000;
  }
  const int64_t lead = static_cast<int64_t>(diff / 8) + static_cast<int32_t>(paceTick_ - now);
  return static_cast<int32_t>(std::clamp<int64_t>(lead, INT32_MIN, INT32_MAX));
}

void RtpSession::Pace() {
  const uint32_t now = clock_.TickCount();
  const int32_t lead = SendLead(now);
  if (lead > kMaxLeadMs) {
    // One sleep of 20 ms matches the 160 samples a voice packet adds, so the lead stops growing
    // near the limit.
    clock_.Sleep(kPaceSleepMs);
  } else if (lead < kMinLeadMs) {
    // Restarting the measurement at lead 0 keeps a stalled writer from sending a burst to make up
    // the lost time.
    paceTick_ = now;
    paceTs_ = ts_.load();
  }
}

void RtpSession::WaitForSendClock() {
  const int32_t lead = SendLead(clock_.TickCount());
  // The microphone's sender is made on the GUI thread; the pause is short
  // and bounded.
  GuiWaitAllowed sendClockCatchingUp;
  // A lead of 100 ms sleeps 80; from 200 ms upwards the sleep stays at 180.
  if (lead > 20) clock_.Sleep(std::min(lead - 20, 180));
}

// ---- receiving -------------------------------------------------------------

namespace {

// Lets RtpPlayout deliver and wait without knowing the session or its thread. The kind of audio is
// ignored, so concealment and noise reach the consumer just like voice.
class SessionOutput final : public PlayoutOutput {
 public:
  SessionOutput(Clock& clock, Event& stop, std::function<void(const int32_t*, size_t)> deliver)
      : clock_(clock), stop_(stop), deliver_(std::move(deliver)) {}
  void Deliver(const int32_t* samples, size_t count, PlayoutKind) override { deliver_(samples, count); }
  // A stop request cuts the pause short.
  uint32_t Pause(uint32_t ms) override {
    WaitAny(clock_, {&stop_}, ms);
    return clock_.TickCount();
  }

 private:
  Clock& clock_;
  Event& stop_;
  std::function<void(const int32_t*, size_t)> deliver_;
};

}  // namespace

void RtpSession::DeliverReceived(const int32_t* samples, size_t count) {
  {
    // The lock is held through the write, so the sink cannot be swapped in the middle of a block.
    std::lock_guard<std::mutex> guard(lock_);
    receivedSink_->Write(samples, count);
  }
  ReceivedTap()->Write(samples, count);
}

void RtpSession::ReceiveLoop(WorkerThread& thread) {
  restartRequested_.store(false);
  receivedLeadMs_.store(0);
  struct NoLeadOnExit {
    std::atomic<int32_t>& lead;
    // Runs on every way out of the loop, so a later ReceivedAudio adds no silence for a stream
    // that has ended.
    ~NoLeadOnExit() { lead.store(0); }
  } noLeadOnExit{receivedLeadMs_};
  CodecPayloadDecoder decoder;
  SessionOutput output(clock_, thread.stopEvent(), [this](const int32_t* s, size_t n) { DeliverReceived(s, n); });
  // The jitter buffer and playout state (some 200 KB) are made once per
  // start of the loop, never per packet.
  auto playout = std::make_unique<RtpPlayout>(decoder, output);
  auto datagram = std::make_unique<std::array<uint8_t, kReceiveDatagram>>();
  playout->Start(clock_.TickCount(), static_cast<uint32_t>(clock_.WallSeconds()));

  // What queued up before the call connected is stale.
  for (int i = 0; i < 100000 && socket_.PendingBytes() > 0; ++i) {
    if (socket_.ReceiveFrom(*datagram) < 0)
      break;
  }

  uint32_t wait = RtpPlayout::kFirstWaitMs;
  // The version bits are 0 rather than 2, so an RTP receiver does not take these bytes for audio.
  static constexpr uint8_t kKeepAlive[4] = {0, 0, 0, 0};
  while (!thread.IsStopRequested()) {
    // The stop event is part of the wait, so the socket is waited on in one
    // piece: no periodic wake while nothing arrives and nothing is due.
    const int r = WaitAny(clock_, {&thread.stopEvent()}, std::max<uint32_t>(wait, 1), socket_.fd());
    if (r == 0) return;
    const bool readable = r == 1;
    if (readable) {
      const uint32_t now = clock_.TickCount();
      // The exchange reads and clears the flag in one step, so no request is lost. As this waits
      // for a datagram, the time window for a new SSRC opens when one arrives, not while the line
      // is quiet.
      if (restartRequested_.exchange(false)) playout->Restart(now);
      if (playout->HasFreeSlot()) {
        platform::SocketAddress from;
        const int n = socket_.ReceiveFrom(*datagram, &from);
        if (n >= 0) {
          const std::span<const uint8_t> bytes(datagram->data(), static_cast<size_t>(n));
          if (context_.trace && context_.trace->IsAudioOn()) {
            if (std::optional<RtpHeader> h = ParseRtpHeader(bytes)) {
              context_.trace->Line(TraceLine(now, "<<<", from, *h, bytes.size() - kRtpHeaderSize));
            }
          }
          // Symmetric RTP learns the destination only from datagrams the
          // stream accepts, so stray datagrams cannot redirect the call.
          if (playout->Accept(bytes, now) == JitterBuffer::AcceptResult::kAccepted && learnRemote_.load()) {
            remote_.store(PackAddress(from));
          }
        }
      } else {
        // The socket stays readable meanwhile, so without this pause the loop would spin until
        // Play frees a slot.
        WaitAny(clock_, {&thread.stopEvent()}, 10);  // every slot is full: leave the datagram queued
      }
    }
    const ReceivePayloadTypes types{cnPt_.load(), g726Pt_.load()};
    // Runs after timeouts too, since losses and silence must be filled when nothing arrives. The
    // clock is read again because reading and pausing took time.
    wait = playout->Play(clock_.TickCount(), types);
    receivedLeadMs_.store(playout->Lead(clock_.TickCount()));

    const uint32_t now = clock_.TickCount();
    if (now - lastSendTick_.load() > kKeepAliveMs) {
      const platform::SocketAddress to = remote();
      // Goes straight to the socket rather than through Transmit, so it is sent even while
      // sendDisabled_ holds voice back.
      if (!to.address.IsZero()) socket_.SendTo(to, kKeepAlive);
      // Stamped even without a remote address, so the next attempt comes a full interval later.
      lastSendTick_.store(now);
    }
  }
}

// ---- the voice sender ------------------------------------------------------

RtpSender::RtpSender(RtpSession& session) : AudioSink(8000, 1), session_(session) {
  WriteRtpHeader(std::span<uint8_t, kRtpHeaderSize>(packet_.data(), kRtpHeaderSize), 0, false, 0, 0,
                 session_.ssrc_);
  encoder_.Reset();
  session_.senderAttached_.store(true);
}

RtpSender::~RtpSender() {
  // The last packet keeps the send clock, wherever the sender is let go
  // (the GUI thread lets go of the one a stopped pump wrote into).
  GuiWaitAllowed lastPacketPaced;
  // If voice was flowing, this sends a comfort-noise packet at once; during silence it usually
  // just advances the timestamp by 80 samples.
  ComfortNoiseStep(80);
  session_.senderAttached_.store(false);
}

void RtpSender::Write(const int32_t* frames, size_t count) {
  while (count > 0) {
    // fill_ is below a full frame here, since HandleFrame leaves it at 0 or 120, so each pass
    // takes at least one sample.
    const size_t n = std::min(count, kRtpFrameSamples - fill_);
    std::copy_n(frames, n, frame_.begin() + static_cast<std::ptrdiff_t>(fill_));
    fill_ += n;
    frames += n;
    count -= n;
    if (fill_ == kRtpFrameSamples) HandleFrame();
  }
}

// Decides what a full frame becomes. The two thresholds differ, so a level between 4096 and 8192
// keeps the present state instead of flickering between voice and noise.
void RtpSender::HandleFrame() {
  fill_ = 0;
  // Without a negotiated comfort-noise type, silence is sent as ordinary voice.
  if (session_.cnPt_.load() == kNoPayloadType) {
    EncodeAndSend(frame_.data());
  } else if (!inSilence_) {
    EncodeAndSend(frame_.data());
    // The quiet frame itself has already gone out as voice; silence begins with the next one.
    if (PeakOf(frame_.data(), kRtpFrameSamples) < kSilenceBelow) inSilence_ = true;
  } else if (PeakOf(frame_.data(), 80) > kVoiceAbove) {
    EncodeAndSend(frame_.data());
    inSilence_ = false;
  } else {
    // Silence is re-examined every 40 samples over an 80-sample window.
    ComfortNoiseStep(40);
    // The last 120 samples are kept, so the start of speech is not lost. A loud sample at index
    // 100 is outside the window now, moves to 60, and then sends the whole frame with the 60
    // samples before it.
    std::copy(frame_.begin() + 40, frame_.end(), frame_.begin());
    fill_ = 120;
  }
}

void RtpSender::EncodeAndSend(const int32_t* samples) {
  // The tap hears the frame before encoding, even if SendVoice then drops it for digits.
  session_.SentTap()->Write(samples, kRtpFrameSamples);
  const size_t n = encoder_.Encode(session_.codecPt_.load(), session_.g726Pt_.load(), samples,
                                   packet_.data() + kRtpHeaderSize);
  if (n == 0) return;
  SendVoice(n);
}

void RtpSender::SendVoice(size_t payloadBytes) {
  // While digits are sent the voice packet is dropped, but its 160 samples still count and the
  // writer is still paced, so the stream's time runs on. No sequence number is used up.
  if (session_.dtmf_.busy()) {
    session_.ts_.fetch_add(kRtpFrameSamples);
    session_.Pace();
    return;
  }
  const uint16_t seq = session_.seq_.fetch_add(1);
  const uint32_t ts = session_.ts_.fetch_add(kRtpFrameSamples);
  // The marker goes on the first voice packet of a sender and on the first after comfort noise.
  WriteRtpHeader(std::span<uint8_t, kRtpHeaderSize>(packet_.data(), kRtpHeaderSize), session_.codecPt_.load(),
                 markerPending_, seq, ts, session_.ssrc_);
  session_.Transmit(std::span<const uint8_t>(packet_.data(), kRtpHeaderSize + payloadBytes));
  markerPending_ = false;
  session_.Pace();
}

// Advances the stream by n silent samples, sending noise only now and then. markerPending_ doubles
// as the sign that silence has already begun. A new sender starts with it set and a countdown of
// 0, so its first silent step sends at once.
void RtpSender::ComfortNoiseStep(uint32_t n) {
  if (session_.dtmf_.busy()) {
    session_.ts_.fetch_add(n);
    session_.Pace();
    return;
  }
  if (!markerPending_) {  // voice was flowing
    markerPending_ = true;
    // 640 samples are sixteen steps of 40, so the second noise packet goes out on the seventeenth
    // step, 85 ms after the first.
    cnCountdown_ = 640;
    SendComfortNoise(n);
  } else if (cnCountdown_ > 0) {
    cnCountdown_ -= static_cast<int>(n);
    session_.ts_.fetch_add(n);
    session_.Pace();
  } else {
    // Further packets follow about once a second: 200 steps of 40 use up the 8000, and the next
    // step sends.
    cnCountdown_ += 8000;
    SendComfortNoise(n);
  }
}

void RtpSender::SendComfortNoise(uint32_t n) {
  const uint8_t cn = session_.cnPt_.load();
  std::array<uint8_t, kRtpHeaderSize + 1> packet{};
  const uint16_t seq = session_.seq_.fetch_add(1);
  // The timestamp advances by the silence covered, not by the payload size.
  const uint32_t ts = session_.ts_.fetch_add(n);
  size_t length = kRtpHeaderSize;
  if (cn != kNoPayloadType) {
    WriteRtpHeader(std::span<uint8_t, kRtpHeaderSize>(packet.data(), kRtpHeaderSize), cn, false, seq, ts,
                   session_.ssrc_);
    packet[kRtpHeaderSize] = kNoiseLevel;
    length = kRtpHeaderSize + 1;
  } else {
    // The packet is then a bare header under the voice type. HandleFrame takes no noise steps
    // without a noise type, but the closing step of the destructor can lead here.
    WriteRtpHeader(std::span<uint8_t, kRtpHeaderSize>(packet.data(), kRtpHeaderSize), session_.codecPt_.load(),
                   false, seq, ts, session_.ssrc_);
  }
  session_.Transmit(std::span<const uint8_t>(packet.data(), length));
  session_.Pace();
}

}  // namespace telvano
