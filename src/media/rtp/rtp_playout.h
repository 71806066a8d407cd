#pragma once
// The receive side of a call's RTP stream without the socket or the thread:
// a 64-slot jitter buffer that puts packets back in sequence order, and the
// playout that decodes them, conceals losses and fills silence with comfort
// noise, keeping the delivered audio a little ahead of the wall clock.
//
// The receive thread drives it:
//   core.Start(now, seed); wait = kFirstWaitMs;
//   loop: wait for the socket at most `wait` ms;
//         if restart was requested: core.Restart(now);
//         if readable: if core.HasFreeSlot() read one datagram and Accept it,
//                      else sleep 10 ms and leave it queued;
//         wait = core.Play(now, payloadTypes);
// Everything runs on that one thread; the decoder and the output are called
// from inside Accept/Play only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/media_description.h"
#include "media/rtp/rtp_packet.h"

namespace telvano {

// Codec decoding into the internal sample format. The playout does the
// framing; these only turn bytes into samples.
class RtpPayloadDecoder {
 public:
  virtual ~RtpPayloadDecoder() = default;
  // Resets the GSM and G.726 states (at every start of the receive loop).
  virtual void Reset() = 0;
  // One sample per byte.
  virtual void DecodeUlaw(std::span<const uint8_t> in, int32_t* out) = 0;
  virtual void DecodeAlaw(std::span<const uint8_t> in, int32_t* out) = 0;
  // One 33-byte frame into 160 samples.
  virtual void DecodeGsm(std::span<const uint8_t> frame, int32_t* out) = 0;
  // At most 160 bytes into twice as many samples.
  virtual void DecodeG726(std::span<const uint8_t> in, int32_t* out) = 0;
};

enum class PlayoutKind : uint8_t { kVoice, kConcealment, kComfortNoise };

// Where the playout's audio goes (the session's received sink and tap).
class PlayoutOutput {
 public:
  virtual ~PlayoutOutput() = default;
  // 8000 Hz mono samples; may block while the consumer is full.
  virtual void Deliver(const int32_t* samples, size_t count, PlayoutKind kind) = 0;
  // Waits `ms` milliseconds (at most 30) and returns the tick count after.
  virtual uint32_t Pause(uint32_t ms) = 0;
};

class JitterBuffer {
 public:
  static constexpr size_t kSlots = 64;
  static constexpr size_t kMaxDatagram = 2060;  // longer datagrams are cut
  // A foreign SSRC takes over the stream within this time of a (re)start.
  static constexpr uint32_t kSsrcChangeWindowMs = 5000;

  struct Packet {
    RtpHeader header;
    size_t length = 0;  // bytes kept, header included
    std::array<uint8_t, kMaxDatagram> bytes{};
    std::span<const uint8_t> datagram() const { return {bytes.data(), length}; }
  };

  enum class AcceptResult {
    kAccepted,
    kDropped,  // short, not version 2, or a foreign SSRC
    kNoSlot,   // all slots are in use: leave the datagram queued
  };

  void Reset(uint32_t now);
  // Lets the next SSRC seen take the stream again, for the next 5 s.
  void Unlock(uint32_t now);
  bool HasFreeSlot() const;
  AcceptResult Accept(std::span<const uint8_t> datagram, uint32_t now);

  // The packet that plays next (smallest forward distance from
  // expectedSeq), or null.
  const Packet* Next() const { return next_ < 0 ? nullptr : &slots_[next_].packet; }
  // Frees the next packet's slot and advances expectedSeq past it. The
  // returned packet stays readable until the next Accept or Reset.
  const Packet& Take();

  bool locked() const { return locked_; }
  uint16_t expectedSeq() const { return expectedSeq_; }
  uint32_t expectedSsrc() const { return expectedSsrc_; }
  size_t InUse() const;

 private:
  struct Slot {
    bool inUse = false;
    Packet packet;
  };
  void ChooseNext();

  bool locked_ = false;
  uint32_t restartTick_ = 0;
  uint32_t expectedSsrc_ = 0;
  uint16_t expectedSeq_ = 0;
  int next_ = -1;
  std::array<Slot, kSlots> slots_{};
};

// Negotiated payload types the playout recognises besides 0, 3, 8 and 13;
// they may change between calls of Play (a re-INVITE).
struct ReceivePayloadTypes {
  uint8_t cn = kNoPayloadType;
  uint8_t g726 = kDefaultG726Payload;
};

class RtpPlayout {
 public:
  // The socket wait before the first datagram.
  static constexpr uint32_t kFirstWaitMs = 1000;
  static constexpr size_t kMaxBlock = 8192;
  static constexpr int kConcealLength = 1875;  // samples until a concealment has faded out
  // The lead the fills restore (ms), and where voice lands when it follows
  // comfort noise. After a burst of jitter or loss has grown the lead
  // beyond it by more than kLeadSlackMs, silence and comfort noise are
  // dropped until it is back: a decoded packet whose peak stays below
  // kQuietPeak (the sender's silence threshold) counts as silence. Speech
  // is never dropped.
  static constexpr int32_t kLeadTargetMs = 70;
  static constexpr int32_t kLeadSlackMs = 20;
  static constexpr int32_t kQuietPeak = 4096;
  static constexpr int32_t kFrameMs = 20;  // a packet's audio, before it is decoded

  RtpPlayout(RtpPayloadDecoder& decoder, PlayoutOutput& output)
      : decoder_(decoder), output_(output) {}

  // Fresh jitter buffer and playout at the start of the receive loop.
  // `noiseSeed` seeds the comfort-noise table (calendar seconds).
  void Start(uint32_t now, uint32_t noiseSeed);
  // A new session description was applied: unlock the SSRC.
  void Restart(uint32_t now) { buffer_.Unlock(now); }

  bool HasFreeSlot() const { return buffer_.HasFreeSlot(); }
  JitterBuffer::AcceptResult Accept(std::span<const uint8_t> datagram, uint32_t now) {
    return buffer_.Accept(datagram, now);
  }

  // Plays what is due at `now` and returns how long the loop may wait for the
  // socket before calling again (milliseconds).
  uint32_t Play(uint32_t now, const ReceivePayloadTypes& types);

  // Milliseconds of audio delivered ahead of `now` (without the restart of
  // the clock that Play applies after a stall).
  int32_t Lead(uint32_t now) const {
    return static_cast<int32_t>(delivered_ / 8 + startTick_ - now);
  }
  bool silence() const { return silence_; }
  // Samples of silence or noise dropped to bring the lead back down.
  uint64_t trimmedSamples() const { return trimmed_; }
  uint8_t pitch() const { return pitch_; }
  const JitterBuffer& buffer() const { return buffer_; }

 private:
  int32_t CurrentLead();
  void Decode(const JitterBuffer::Packet& p, bool afterGap, const ReceivePayloadTypes& types);
  void DeliverDecoded(int32_t* samples, size_t count);
  // How many of `count` samples of silence or noise to leave out so that
  // the lead after the rest is delivered is back at the target; 0 while
  // the lead is within the slack.
  size_t ExcessSamples(size_t count);
  void Deliver(const int32_t* samples, size_t count, PlayoutKind kind);
  void AppendHistory(const int32_t* samples, size_t count);
  void Conceal(size_t count);
  void CrossFade(int32_t* samples, size_t count);
  void Noise(size_t count);
  int32_t NoiseSample();

  RtpPayloadDecoder& decoder_;
  PlayoutOutput& output_;
  JitterBuffer buffer_;
  uint32_t now_ = 0;

  std::array<int32_t, 256> history_{};
  uint8_t historyWrite_ = 0;
  int concealCountdown_ = 0;
  // A concealment ran out: further losses give silence until real audio or
  // comfort noise comes again.
  bool concealSpent_ = false;
  uint8_t pitch_ = 60;

  struct NoiseState {
    bool initialised = false;
    uint32_t seed = 0;
    unsigned position = 0;
    unsigned tableIndex = 0;
    uint8_t mask = 0;
    std::array<uint8_t, 128> table{};
    int32_t previous = 0;
  } noise_;

  bool tsKnown_ = false;
  uint32_t expectedTs_ = 0;
  uint32_t lastSsrc_ = 0;
  uint32_t startTick_ = 0;
  uint32_t delivered_ = 0;
  bool silence_ = true;
  uint64_t trimmed_ = 0;

  std::array<int32_t, kMaxBlock> decoded_{};  // a played packet's samples
  std::array<int32_t, kMaxBlock> fill_{};     // concealment and noise
};

}  // namespace telvano
