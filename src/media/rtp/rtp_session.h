#pragma once
// One line's RTP session: the even local port and its public mapping, the
// outgoing stream (RtpSender, written by the microphone or hold-music
// chain), the receive thread that reorders, decodes and plays the incoming
// stream into a ring buffer, the DTMF sender that shares the outgoing
// stream, and the call's MediaDescription.
//
// Lifecycle per call: OpenPorts -> description exchange (the SDP code fills
// description() with LocalAddress()) -> RemoteDescriptionAccepted ->
// Start -> CreateSender by the audio chain -> on re-INVITE
// RemoteDescriptionAccepted again -> Stop. The outgoing sequence number,
// timestamp and SSRC come from one tick reading at construction and are
// never reset, so a second call continues the first one's numbering.
//
// Threads: the owner (line) calls OpenPorts, Start, Stop and the description
// operations; the receive thread and the DTMF thread run inside; one writer
// thread at a time uses the RtpSender. ReceivedAudio and the taps may be
// replaced from any thread. The session outlives its senders.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sip_trace.h"
#include "foundation/worker_thread.h"
#include "media/dtmf/dtmf_thread.h"
#include "media/media_description.h"
#include "media/rtp/rtp_codecs.h"
#include "media/rtp/rtp_packet.h"
#include "media/stream/audio_stream.h"
#include "net/net_context.h"
#include "net/public_address.h"
#include "net/traffic.h"
#include "platform/net/udp_socket.h"

namespace telvano {

inline constexpr int kRtpPublicStride = 16;

// The public mapping of the bound RTP port (STUN, UPnP or static mapping).
class RtpPublicMapper {
 public:
  virtual ~RtpPublicMapper() = default;
  virtual PublicAddress Map(const StopContext& stop, const std::string& localAddress, uint16_t localPort,
                            platform::UdpSocket& socket) = 0;
};

// The discovery of net/public_address.h with the RTP settings: stride 16,
// "STATICRTPPortBase" and "RTPPortBase".
class DiscoveryRtpPublicMapper final : public RtpPublicMapper {
 public:
  explicit DiscoveryRtpPublicMapper(DiscoveryServices& services) : services_(services) {}
  PublicAddress Map(const StopContext& stop, const std::string& localAddress, uint16_t localPort,
                    platform::UdpSocket& socket) override;

 private:
  DiscoveryServices& services_;
};

// What a session is given by its line.
struct RtpSessionContext {
  Clock& clock;
  const Settings& settings;  // "SIP" values, read when needed
  Logger& log;
  SessionIdCounter& sessionIds;  // process-wide
  RtpPublicMapper& publicMapper;
  SipTrace* trace = nullptr;        // null: no trace
  std::string configuredLocalAddress;  // empty: this computer's address
};

class RtpSender;

class RtpSession final : private DtmfStream {
 public:
  static constexpr size_t kReceiveDatagram = 2064;
  static constexpr uint32_t kKeepAliveMs = 55000;
  // The most a new consumer of the received audio starts with (the
  // playout never fills beyond 125 ms ahead).
  static constexpr int32_t kMaxReceivedLeadMs = 125;

  explicit RtpSession(RtpSessionContext context);
  ~RtpSession() override;
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  // Stops the receive thread, closes the socket, binds the next free even
  // port from "SIP"\"RTPPortBase" and asks for its public mapping. True
  // when a socket is open afterwards.
  bool OpenPorts(const StopContext& stop);

  // This session's addresses, as every prepared description takes them.
  LocalMediaAddress LocalAddress() const;
  MediaDescription& description() { return description_; }

  // Takes the negotiated values from description().
  void ApplyRemote();
  // After a remote description was parsed successfully: ApplyRemote, and
  // RestartReceive when the receive thread runs.
  void RemoteDescriptionAccepted();
  // Restarts the DTMF thread with the negotiated telephone-event type and
  // lets the receive thread take a new source.
  void RestartReceive();

  // The call connected: receive thread at the highest priority, DTMF thread.
  void Start();
  // DTMF thread, receive thread (5000 ms each), socket.
  void Stop();
  bool IsReceiving() const;

  // A new ring buffer for the received audio; its source is returned, its
  // sink replaces the previous consumer. While a stream is being received
  // the new ring starts with silence for as long as the receive thread
  // keeps audio queued ahead of the clock, so that the new consumer has as
  // much in hand as the one before it instead of each packet only as it
  // arrives.
  AudioSourceRef ReceivedAudio();
  void SetReceivedTap(AudioSinkRef sink);
  void SetSentTap(AudioSinkRef sink);

  // The outgoing stream's sink (8000 Hz mono). With waitForClock the call
  // first lets the send clock catch up (WaitForSendClock).
  AudioSinkRef CreateSender(bool waitForClock);
  bool senderAttached() const { return senderAttached_.load(); }
  // Sleeps (lead - 20) ms, at most 180, when the stream leads the clock by
  // more than 20 ms.
  void WaitForSendClock();

  void QueueDigits(std::string_view text) { dtmf_.QueueDigits(text); }
  void SetDigitsSentTarget(DtmfDoneTarget* target) { dtmf_.SetDoneTarget(target); }
  bool dtmfBusy() const { return dtmf_.busy(); }

  // Read-only views for the owner and tests.
  uint16_t localPort() const { return localPort_; }
  const std::string& localIp() const { return localIp_; }
  const std::string& publicIp() const { return publicIp_; }
  uint16_t publicPort() const { return publicPort_; }
  bool HasSocket() const { return socket_.IsOpen(); }
  int TypeOfService() const { return socket_.TypeOfService(); }
  size_t PendingBytes() const { return socket_.PendingBytes(); }
  platform::SocketAddress remote() const { return UnpackAddress(remote_.load()); }
  uint16_t seq() const { return seq_.load(); }
  uint32_t ts() const { return ts_.load(); }
  uint32_t ssrc() const { return ssrc_; }
  uint8_t codecPt() const { return codecPt_.load(); }
  uint8_t cnPt() const { return cnPt_.load(); }
  uint32_t lastSendTick() const { return lastSendTick_.load(); }

  // "%d.%d.%d.%d:%d".
  static std::string FormatAddress(const platform::SocketAddress& address);

 private:
  friend class RtpSender;
  class Receiver;

  static uint64_t PackAddress(const platform::SocketAddress& a);
  static platform::SocketAddress UnpackAddress(uint64_t v);

  // Sending (writer and DTMF threads).
  void Transmit(std::span<const uint8_t> packet);
  int32_t SendLead(uint32_t now);
  void Pace();
  AudioSinkRef SentTap();
  AudioSinkRef ReceivedTap();

  // The receive loop (receive thread).
  void ReceiveLoop(WorkerThread& thread);
  void DeliverReceived(const int32_t* samples, size_t count);

  // DtmfStream.
  RtpStreamPosition StreamPosition() override { return {seq_.load(), ts_.load(), ssrc_}; }
  void SetNextSeq(uint16_t seq) override { seq_.store(seq); }
  uint32_t CurrentTs() override { return ts_.load(); }
  void SetTs(uint32_t ts) override { ts_.store(ts); }
  uint8_t VoicePayloadType() override { return codecPt_.load(); }
  uint8_t G726PayloadType() override { return g726Pt_.load(); }
  void TransmitPacket(std::span<const uint8_t> packet) override { Transmit(packet); }

  RtpSessionContext context_;
  Clock& clock_;

  // Guards receivedSink_ against replacement while the receive thread
  // writes into it (a full ring blocks that write).
  std::mutex lock_;
  AudioSinkRef receivedSink_;
  std::mutex tapLock_;  // guards the two taps; writes happen outside it
  AudioSinkRef receivedTap_;
  AudioSinkRef sentTap_;
  std::atomic<bool> senderAttached_{false};

  std::atomic<uint16_t> seq_;
  std::atomic<uint32_t> ts_;
  const uint32_t ssrc_;
  uint32_t paceTick_;  // writer thread only
  uint32_t paceTs_;

  MediaDescription description_;
  std::string localIp_;
  uint16_t localPort_ = 0;
  std::string publicIp_;
  uint16_t publicPort_ = 0;
  platform::UdpSocket socket_;
  TrafficFlow flow_;

  std::atomic<uint8_t> codecPt_{kPayloadPcmu};
  std::atomic<uint8_t> cnPt_{kNoPayloadType};
  std::atomic<uint8_t> g726Pt_{kDefaultG726Payload};
  std::atomic<uint8_t> eventPt_{kNoPayloadType};
  std::atomic<uint64_t> remote_{0};  // packed address and port
  // Symmetric RTP: the source of accepted datagrams becomes `remote`.
  std::atomic<bool> learnRemote_{false};
  std::atomic<uint32_t> lastSendTick_{0};
  std::atomic<bool> sendDisabled_{false};
  std::atomic<bool> restartRequested_{false};
  // Milliseconds of received audio the receive thread has delivered ahead
  // of the clock (0 while it does not run).
  std::atomic<int32_t> receivedLeadMs_{0};

  DtmfSenderThread dtmf_;
  std::unique_ptr<Receiver> receiver_;
};

// The outgoing voice stream: collects 160-sample frames, decides voice or
// silence, encodes by the session's payload type, sends, and paces the
// writer to the wall clock. Destroying it sends the closing comfort-noise
// step.
class RtpSender final : public AudioSink {
 public:
  static constexpr int32_t kSilenceBelow = 4096;
  static constexpr int32_t kVoiceAbove = 8192;
  static constexpr uint8_t kNoiseLevel = 63;

  explicit RtpSender(RtpSession& session);
  ~RtpSender() override;
  void Write(const int32_t* frames, size_t count) override;

  bool inSilence() const { return inSilence_; }

 private:
  void HandleFrame();
  void EncodeAndSend(const int32_t* samples);
  void SendVoice(size_t payloadBytes);
  void ComfortNoiseStep(uint32_t n);
  void SendComfortNoise(uint32_t n);

  RtpSession& session_;
  std::array<uint8_t, kRtpHeaderSize + kRtpMaxVoicePayload> packet_{};
  bool markerPending_ = true;
  int cnCountdown_ = 0;
  std::array<int32_t, kRtpFrameSamples> frame_{};
  size_t fill_ = 0;
  bool inSilence_ = true;
  VoiceEncoder encoder_;
};

}  // namespace telvano
