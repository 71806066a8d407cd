#pragma once
// The send path of an intercom call as its pump sees it: forwards to the
// call's sender, counts the frames passed on (so that the GUI thread can
// tell whether everything buffered has been sent) and holds the pump to
// real time. The sender itself does not pace, and a far end plays at most
// a little ahead, so speech buffered before the answer must not go out
// faster than it was spoken.

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "media/stream/audio_stream.h"

namespace telvano {

struct IntercomSendState {
  std::atomic<int64_t> sent{0};
  // Set before the pump is stopped: a pacing wait ends at once.
  Event cancel{Event::Mode::kManualReset};
};

class IntercomSendSink final : public AudioSink {
 public:
  // How far ahead of real time the pump may be.
  static constexpr int64_t kLeadMs = 60;

  IntercomSendSink(Clock& clock, AudioSinkRef downstream, std::shared_ptr<IntercomSendState> state)
      : AudioSink(downstream->sampleRate(), downstream->channels()),
        clock_(clock),
        downstream_(std::move(downstream)),
        state_(std::move(state)) {}

  void Write(const int32_t* frames, size_t count) override {
    if (startMs_ < 0) startMs_ = clock_.NowMs();
    downstream_->Write(frames, count);
    written_ += static_cast<int64_t>(count);
    state_->sent.fetch_add(static_cast<int64_t>(count));
    const int64_t ahead = FramesToMs(written_, sampleRate()) - (clock_.NowMs() - startMs_);
    if (ahead > kLeadMs) state_->cancel.Wait(clock_, ahead - kLeadMs);
  }

 private:
  Clock& clock_;
  AudioSinkRef downstream_;
  std::shared_ptr<IntercomSendState> state_;
  int64_t startMs_ = -1;
  int64_t written_ = 0;
};

}  // namespace telvano
