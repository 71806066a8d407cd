#pragma once
// The byte stream of the on-hold server, taken apart as it arrives: the
// 4-byte reply (first byte 0xFF, the rest ignored), then packets of one
// ignored byte, a 16-bit little-endian length (0..1024) and that many bytes
// of mu-law audio. A wrong reply or a length above 1024 ends the stream;
// nothing after that is read. Pieces of any size may be fed.

#include <cstddef>
#include <cstdint>

namespace telvano {

class OnHoldStreamListener {
 public:
  virtual ~OnHoldStreamListener() = default;
  // The server accepted the request.
  virtual void OnReply() = 0;
  // Audio bytes of a packet (a packet may come in several pieces). False
  // stops the parse (the stream is then ended).
  virtual bool OnAudio(const uint8_t* bytes, size_t count) = 0;
};

class OnHoldStream {
 public:
  static constexpr size_t kMaxPacket = 1024;
  enum class Stage { kReply, kHeader, kPayload, kEnded };

  explicit OnHoldStream(OnHoldStreamListener& listener) : listener_(listener) {}

  // Consumes `count` bytes (fewer only when the stream ends on the way).
  size_t Feed(const uint8_t* bytes, size_t count);
  Stage stage() const { return stage_; }
  // Counts the stage changes so far (a caller timing each stage sees a new
  // one begin even when a piece spans several packets).
  uint64_t stageChanges() const { return changes_; }

 private:
  void Enter(Stage stage);

  OnHoldStreamListener& listener_;
  Stage stage_ = Stage::kReply;
  uint8_t header_[4] = {};
  size_t have_ = 0;       // bytes of the reply or header gathered
  size_t remaining_ = 0;  // payload bytes still to come
  uint64_t changes_ = 0;
};

}  // namespace telvano
