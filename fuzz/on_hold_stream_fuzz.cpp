// The on-hold server's stream comes from another program over TCP: any
// bytes, in any split, must be taken apart without reading outside what was
// fed, and never give more audio than the packets declared.
#include <cstdint>
#include <cstdlib>

#include "phone/hold/on_hold_stream.h"

namespace {
struct Counter final : telvano::OnHoldStreamListener {
  void OnReply() override { ++replies; }
  bool OnAudio(const uint8_t* b, size_t n) override {
    for (size_t i = 0; i < n; ++i) sum += b[i];
    audio += n;
    return true;
  }
  size_t replies = 0;
  size_t audio = 0;
  uint64_t sum = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size, the rest is the stream.
  size_t piece = static_cast<size_t>(data[0] % 64) + 1;
  Counter whole, split;
  telvano::OnHoldStream a(whole), b(split);
  a.Feed(data + 1, size - 1);
  for (size_t at = 1; at < size; at += piece) b.Feed(data + at, piece < size - at ? piece : size - at);
  if (whole.audio != split.audio || whole.sum != split.sum || whole.replies != split.replies) std::abort();
  if (whole.replies > 1 || whole.audio > size) std::abort();
  return 0;
}
