/*
 * Picks a codec by payload type for sending and wraps the matching decoders. Mu-law and A-law
 * carry no state, but GSM and G.726 adapt as they run, so their frames must pass through in stream
 * order.
 */
#include "media/rtp/rtp_codecs.h"

#include "media/codec/g711.h"

namespace telvano {

void VoiceEncoder::Reset() {
  GsmReset(gsm);
  G726Reset(g726);
}

size_t VoiceEncoder::Encode(uint8_t pt, uint8_t g726Pt, const int32_t* samples, uint8_t* payload) {
  if (pt == kPayloadPcmu) {
    UlawEncode(samples, kRtpFrameSamples, payload);
    return kRtpFrameSamples;
  }
  if (pt == kPayloadPcma) {
    AlawEncode(samples, kRtpFrameSamples, payload);
    return kRtpFrameSamples;
  }
  if (pt == kPayloadGsm) {
    GsmEncodeFrame(gsm, samples, payload);
    return kGsmFrameBytes;
  }
  // Without the second test, 255 would match itself when no G.726 number is agreed.
  if (pt == g726Pt && pt != kNoPayloadType) {
    G726EncodeBytes(g726, samples, kRtpFrameSamples, payload);
    return kRtpFrameSamples / 2;
  }
  return 0;
}

void CodecPayloadDecoder::Reset() {
  GsmDecoderReset(gsm_);
  G726Reset(g726_);
}

void CodecPayloadDecoder::DecodeUlaw(std::span<const uint8_t> in, int32_t* out) {
  UlawDecode(in.data(), in.size(), out);
}

void CodecPayloadDecoder::DecodeAlaw(std::span<const uint8_t> in, int32_t* out) {
  AlawDecode(in.data(), in.size(), out);
}

void CodecPayloadDecoder::DecodeGsm(std::span<const uint8_t> frame, int32_t* out) {
  if (frame.size() < kGsmFrameBytes) return;
  GsmDecodeFrame(frame.data(), gsm_, out);
}

void CodecPayloadDecoder::DecodeG726(std::span<const uint8_t> in, int32_t* out) {
  // Each byte holds two 4-bit codes: 80 bytes fill 160 entries of `out`.
  G726DecodeBytes(g726_, in.data(), in.size() * 2, out);
}

}  // namespace telvano
