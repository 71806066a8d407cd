// Decoders over arbitrary payload bytes. The first byte chooses the codec
// (mu-law, A-law, G.726-32, GSM 06.10); the rest is a stream of payloads,
// decoded with one state throughout as the receive loop does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/codec/g711.h"
#include "media/codec/g726.h"
#include "media/codec/gsm0610.h"
#include "media/codec/pcm.h"

using namespace telvano;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* payload = data + 1;
  size_t n = size - 1;
  std::vector<int32_t> out;
  switch (data[0] % 4) {
    case 0:
      out.resize(n);
      UlawDecode(payload, n, out.data());
      break;
    case 1:
      out.resize(n);
      AlawDecode(payload, n, out.data());
      break;
    case 2: {
      G726State state;
      G726Reset(state);
      out.resize(2 * n);
      G726DecodeBytes(state, payload, 2 * n, out.data());
      // Every reconstructed value is a 16-bit signal << 6.
      for (int32_t v : out)
        if (v % 64 != 0 || v < -32768 * 64 || v > 32767 * 64) std::abort();
      break;
    }
    default: {
      GsmDecoderState state;
      GsmDecoderReset(state);
      size_t frames = n / kGsmFrameBytes;
      out.resize(frames * kGsmFrameSamples);
      for (size_t f = 0; f < frames; ++f)
        GsmDecodeFrame(payload + f * kGsmFrameBytes, state, out.data() + f * kGsmFrameSamples);
      if (state.nrp < 40 || state.nrp > 120) std::abort();
      break;
    }
  }
  std::vector<int16_t> pcm(out.size());
  ToPcm16(out.data(), pcm.data(), out.size());
  return 0;
}
