#pragma once
// A sink that forwards to another and counts the frames it passed on, so
// that the GUI thread can tell how much of an intercom buffer the pump has
// delivered without touching the pump's reader.

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/stream/audio_stream.h"

namespace telvano {

class CountedSink final : public AudioSink {
 public:
  CountedSink(AudioSinkRef downstream, std::shared_ptr<std::atomic<int64_t>> count)
      : AudioSink(downstream->sampleRate(), downstream->channels()),
        downstream_(std::move(downstream)),
        count_(std::move(count)) {}
  void Write(const int32_t* frames, size_t count) override {
    downstream_->Write(frames, count);
    count_->fetch_add(static_cast<int64_t>(count));
  }

 private:
  AudioSinkRef downstream_;
  std::shared_ptr<std::atomic<int64_t>> count_;
};

}  // namespace telvano
