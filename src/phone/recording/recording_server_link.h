#pragma once
// A call recording sent to the call recording server over TCP instead of a
// file: the recorder's output sink, with a thread of its own that connects,
// introduces itself and streams the mixed audio as GSM 06.10 frames.
//
// Exchange (all integers single bytes):
//   hello       client  0x1B 0x00, the access code in a 64-byte field (at
//                       most 63 characters, zero-filled)
//   hello reply server  0x3C, status: 0 accepted, 3 access code refused,
//                       anything else invalid
//   call name   client  0xFF, n (0-255), the n bytes of the name
//   audio       client  0x80 0x21, one 33-byte GSM frame of 160 samples
// There is no end message: the recording ends when the connection closes.
// Every failure is logged once (level 1) and ends the link for the rest of
// the recording; nothing is retried and the call is not affected.
//
// Threads: Write runs on the media threads (under the recorder's lock)
// and never blocks; the link's thread takes the samples from a ring of
// 256000 bytes. When the server falls more than that behind, the newest
// samples are dropped and counted, never written over unsent ones; the
// count is logged when the link ends. Releasing the sink stops the thread
// (5000 ms).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/logger.h"
#include "foundation/worker_thread.h"
#include "media/stream/audio_stream.h"

namespace telvano {

inline constexpr uint16_t kDefaultRecordingServerPort = 4080;

// The three messages the client sends, as bytes.
std::vector<uint8_t> RecordingHello(const std::string& accessCode);
std::vector<uint8_t> RecordingCallNameMessage(const std::string& callName);
std::vector<uint8_t> RecordingAudioMessage(const uint8_t* gsmFrame);

class RecordingServerLink final : public WorkerThread, public AudioSink {
 public:
  static constexpr size_t kRingBytes = 256000;
  static constexpr size_t kHelloBytes = 66;
  static constexpr size_t kMaxAccessCode = 63;
  static constexpr size_t kMaxCallName = 255;
  static constexpr int64_t kStepMs = 200;
  static constexpr int64_t kConnectLimitMs = 60000;
  static constexpr int64_t kIoLimitMs = 5000;
  static constexpr int64_t kDataWaitMs = 60000;
  static constexpr size_t kSendPiece = 1024;

  // The link's state for tests and the log.
  enum class Stage { kConnecting, kHelloSent, kStreaming, kClosed };

  // `host` is host[:port]; the thread starts at once (normal priority).
  static AudioSinkRef Open(Clock& clock, Logger& log, const std::string& host, const std::string& accessCode,
                           const std::string& callName);
  ~RecordingServerLink() override;

  void Write(const int32_t* frames, size_t count) override;

  Stage stage() const { return stage_.load(); }
  int64_t framesSent() const { return framesSent_.load(); }
  int64_t framesDropped() const { return framesDropped_.load(); }

 protected:
  void Run() override;

 private:
  class Connection;
  RecordingServerLink(Clock& clock, Logger& log, std::string host, std::string accessCode, std::string callName);
  // False (after logging) when the link must end.
  bool Introduce(Connection& connection);
  void Stream(Connection& connection);
  size_t Waiting() const { return static_cast<size_t>(writePos_.load() - readPos_.load()); }

  Logger& log_;
  const std::string host_;
  const std::string accessCode_;
  const std::string callName_;
  std::vector<int32_t> ring_;  // kRingBytes of samples
  std::atomic<uint64_t> readPos_{0};   // in samples, advanced by the link thread
  std::atomic<uint64_t> writePos_{0};  // in samples, advanced by Write
  Event dataEvent_{Event::Mode::kManualReset};
  Event spaceEvent_{Event::Mode::kAutoReset};
  std::atomic<bool> finished_{false};
  std::atomic<Stage> stage_{Stage::kConnecting};
  std::atomic<int64_t> framesSent_{0};
  std::atomic<int64_t> framesDropped_{0};
};

}  // namespace telvano
