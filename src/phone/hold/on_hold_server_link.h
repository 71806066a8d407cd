#pragma once
// The on-hold server's stream as the source played to a held caller.
//
// The link connects over TCP to the on-hold player server ("PelloraServer",
// host[:port], port 606 by default), asks for its stream and puts the G.711
// mu-law audio it receives (11025 samples per second, mono) into a byte
// ring; the pump that plays into the held call reads it back as samples.
//
// Exchange (the client only sends the request):
//   request   client -> server  0xB1 0x00
//   reply     server -> client  0xFF and 3 bytes that are ignored
//   packets   server -> client  1 ignored byte, length n (16 bits, little
//             endian, 0..1024), n bytes of mu-law audio
// A length above 1024 ends the connection; so does any receive failure or
// time-out. There is no end message: the connection is closed when the
// source is released. Until data arrives, and after the link ends, the
// source plays silence.
//
// Threads: the link's own thread fills the ring; Read runs on the pump
// thread that plays the source. The ring is the only state they share (a
// single writer and a single reader, positions in atomics); the data and
// space events join them. The source is released from whichever thread
// drops the last reference; its destructor stops the link's thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/worker_thread.h"
#include "media/stream/audio_stream.h"

namespace telvano {

inline constexpr uint16_t kDefaultOnHoldServerPort = 606;

class OnHoldServerLink final : public WorkerThread, public AudioSource {
 public:
  static constexpr size_t kRingBytes = 64000;
  static constexpr size_t kPrefillBytes = 1028;  // about 93 ms of silence
  static constexpr size_t kMaxPacket = 1024;
  static constexpr int64_t kConnectStepMs = 200;
  static constexpr int64_t kConnectLimitMs = 10000;
  static constexpr int64_t kReplyLimitMs = 10000;
  static constexpr int64_t kHeaderLimitMs = 60000;
  static constexpr int64_t kPayloadLimitMs = 2000;
  static constexpr int64_t kSpaceLimitMs = 60000;
  static constexpr int kSampleRate = 11025;

  // `host` is host[:port]. The thread is started by Open.
  OnHoldServerLink(Clock& clock, std::string host);
  ~OnHoldServerLink() override;

  // A new link for `host`, its thread started at the caller's priority.
  static AudioSourceRef Open(Clock& clock, const std::string& host);

  // AudioSource: always delivers `count` frames, silence where the ring has
  // none.
  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return 0; }
  // Resets the data event; the number of bytes waiting in the ring.
  int64_t End() override;
  bool IsLive() override { return live_.load(); }
  void Wait(Clock& clock, int64_t ms, Event& stop) override;

  // For tests: the link got the server's reply / has ended.
  bool streaming() const { return streaming_.load(); }
  bool ended() const { return !live_.load(); }

 protected:
  void Run() override;

 private:
  class Connection;
  void Stream(Connection& connection);
  // Puts bytes into the ring, waiting for space; false when stopped.
  bool Put(const uint8_t* bytes, size_t count);
  size_t Waiting() const { return writePos_.load() - readPos_.load(); }

  std::string host_;
  std::vector<uint8_t> ring_;
  std::atomic<uint64_t> readPos_{0};   // advanced by the reader only
  std::atomic<uint64_t> writePos_{0};  // advanced by the link thread only
  Event dataEvent_{Event::Mode::kManualReset};
  Event spaceEvent_{Event::Mode::kAutoReset};
  std::atomic<bool> live_{true};
  std::atomic<bool> streaming_{false};
  std::vector<uint8_t> scratch_;
};

}  // namespace telvano
