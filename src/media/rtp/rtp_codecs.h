#pragma once
// The voice codecs as the RTP stream uses them: one 20 ms frame (160
// samples) encoded by payload type for sending, and the decoder the
// playout calls for received payloads.
//
// Payload types 0 (mu-law, 160 bytes), 8 (A-law, 160 bytes) and 3 (GSM
// 06.10, one 33-byte frame) are fixed; G.726-32 (80 bytes) goes by the
// negotiated number. Encoder and decoder states belong to one stream each.

#include <cstddef>
#include <cstdint>
#include <span>

#include "media/codec/g726.h"
#include "media/codec/gsm0610.h"
#include "media/dtmf/dtmf_packets.h"
#include "media/rtp/rtp_playout.h"

namespace telvano {

inline constexpr size_t kRtpFrameSamples = 160;
inline constexpr size_t kRtpMaxVoicePayload = 160;
inline constexpr uint8_t kPayloadPcmu = 0;
inline constexpr uint8_t kPayloadGsm = 3;
inline constexpr uint8_t kPayloadPcma = 8;
inline constexpr uint8_t kPayloadCn = 13;

// Encoder states of one outgoing stream.
struct VoiceEncoder {
  GsmEncoderState gsm;
  G726State g726;
  void Reset();
  // Encodes 160 samples by `pt` into `payload` (room for 160 bytes) and
  // returns the payload length; 0 for a payload type this system does not
  // send (nothing goes out for the frame).
  size_t Encode(uint8_t pt, uint8_t g726Pt, const int32_t* samples, uint8_t* payload);
};

// The playout's decoder over the codecs, with the stream's GSM and G.726
// decoder states.
class CodecPayloadDecoder final : public RtpPayloadDecoder {
 public:
  CodecPayloadDecoder() { Reset(); }
  void Reset() override;
  void DecodeUlaw(std::span<const uint8_t> in, int32_t* out) override;
  void DecodeAlaw(std::span<const uint8_t> in, int32_t* out) override;
  void DecodeGsm(std::span<const uint8_t> frame, int32_t* out) override;
  void DecodeG726(std::span<const uint8_t> in, int32_t* out) override;

 private:
  GsmDecoderState gsm_;
  G726State g726_;
};

// The in-band DTMF path's encoder: the call's codec with a fresh state per
// key.
class CodecFrameEncoder final : public DtmfFrameEncoder {
 public:
  CodecFrameEncoder(uint8_t pt, uint8_t g726Pt) : pt_(pt), g726Pt_(g726Pt) { encoder_.Reset(); }
  void Reset() override { encoder_.Reset(); }
  size_t Encode(const int32_t* samples, uint8_t* payload) override {
    return encoder_.Encode(pt_, g726Pt_, samples, payload);
  }

 private:
  uint8_t pt_;
  uint8_t g726Pt_;
  VoiceEncoder encoder_;
};

}  // namespace telvano
