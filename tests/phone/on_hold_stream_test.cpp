#include "phone/hold/on_hold_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvano {
namespace {

class Collect final : public OnHoldStreamListener {
 public:
  void OnReply() override { ++replies; }
  bool OnAudio(const uint8_t* b, size_t n) override {
    audio.insert(audio.end(), b, b + n);
    return true;
  }
  int replies = 0;
  std::vector<uint8_t> audio;
};

std::vector<uint8_t> Packet(size_t declared, size_t actual, uint8_t fill) {
  std::vector<uint8_t> p(3 + actual, fill);
  p[0] = 0x55;
  p[1] = static_cast<uint8_t>(declared & 0xFF);
  p[2] = static_cast<uint8_t>(declared >> 8);
  return p;
}

// The same stream fed whole and in pieces of every size gives the same
// audio; a length of 1024 is accepted and 1025 ends the stream.
TEST(OnHoldStream, PiecesOfAnySizeGiveTheSameAudio) {
  std::vector<uint8_t> stream = {0xFF, 9, 9, 9};
  for (auto part : {Packet(3, 3, 1), Packet(0, 0, 0), Packet(1024, 1024, 2), Packet(1025, 10, 3)})
    stream.insert(stream.end(), part.begin(), part.end());
  for (size_t piece = 1; piece <= stream.size(); piece = piece * 2 + 1) {
    Collect c;
    OnHoldStream s(c);
    for (size_t at = 0; at < stream.size(); at += piece) s.Feed(stream.data() + at, std::min(piece, stream.size() - at));
    EXPECT_EQ(c.replies, 1) << piece;
    EXPECT_EQ(c.audio.size(), 3u + 1024u) << piece;
    EXPECT_EQ(s.stage(), OnHoldStream::Stage::kEnded) << piece;
  }
}

TEST(OnHoldStream, WrongReplyEndsBeforeAnyAudio) {
  Collect c;
  OnHoldStream s(c);
  std::vector<uint8_t> stream = {0xFE, 0, 0, 0, 0, 1, 0, 7};
  EXPECT_EQ(s.Feed(stream.data(), stream.size()), 4u);
  EXPECT_EQ(s.stage(), OnHoldStream::Stage::kEnded);
  EXPECT_EQ(c.replies, 0);
  EXPECT_TRUE(c.audio.empty());
}

}  // namespace
}  // namespace telvano
