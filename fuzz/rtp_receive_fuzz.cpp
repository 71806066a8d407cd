// Arbitrary datagrams into the jitter buffer and playout, with a decoder
// that only touches the bytes it is given. Input: records of
//   [advance ms][flags][length: 2 bytes][datagram]
// flags bit 0: restart before the datagram; bit 1: play without a datagram.
// The first two bytes are the negotiated CN and G.726 payload types.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/rtp/rtp_playout.h"

namespace {

class Decoder : public telvano::RtpPayloadDecoder {
 public:
  void Reset() override {}
  void DecodeUlaw(std::span<const uint8_t> in, int32_t* out) override { Copy(in, in.size(), out); }
  void DecodeAlaw(std::span<const uint8_t> in, int32_t* out) override { Copy(in, in.size(), out); }
  void DecodeGsm(std::span<const uint8_t> in, int32_t* out) override {
    if (in.size() != 33) __builtin_trap();
    Copy(in, 160, out);
  }
  void DecodeG726(std::span<const uint8_t> in, int32_t* out) override {
    if (in.empty() || in.size() > 160) __builtin_trap();
    Copy(in, 2 * in.size(), out);
  }

 private:
  static void Copy(std::span<const uint8_t> in, size_t n, int32_t* out) {
    for (size_t i = 0; i < n; ++i) out[i] = (in[i % in.size()] - 128) * 4096;
  }
};

class Output : public telvano::PlayoutOutput {
 public:
  explicit Output(uint32_t& now) : now_(now) {}
  void Deliver(const int32_t* s, size_t n, telvano::PlayoutKind) override {
    if (n > telvano::RtpPlayout::kMaxBlock) __builtin_trap();
    for (size_t i = 0; i < n; ++i) sum_ += s[i];
  }
  uint32_t Pause(uint32_t ms) override {
    if (ms > 30) __builtin_trap();
    now_ += ms;
    return now_;
  }
  int64_t sum_ = 0;

 private:
  uint32_t& now_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static telvano::RtpPlayout* core = nullptr;  // 600 KB of state: made once
  static Decoder decoder;
  static uint32_t now = 0;
  static Output output(now);
  if (!core) core = new telvano::RtpPlayout(decoder, output);

  telvano::ReceivePayloadTypes types{data[0], data[1]};
  now = 0xFFFFF000u;  // the tick count wraps within a run
  core->Start(now, 7);
  size_t at = 2;
  while (at + 4 <= size) {
    now += data[at];
    uint8_t flags = data[at + 1];
    size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    at += 4;
    if (length > size - at) length = size - at;
    if (flags & 1) core->Restart(now);
    if (!(flags & 2) && core->HasFreeSlot()) {
      core->Accept(std::span<const uint8_t>(data + at, length), now);
    }
    at += length;
    uint32_t wait = core->Play(now, types);
    if (wait > 0x7fffffffu) __builtin_trap();
  }
  return 0;
}
