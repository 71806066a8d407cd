/*
 * Runs two copying threads that share no data with each other but work alike. Start, on the GUI
 * thread, adapts and limits the source, resets the state and starts the thread; Run then moves
 * chunks to the sink. Run never calls the listener: it stores its results in atomics and calls
 * Notify, and OnNotify reads them and reports. When the source ends, Run only raises a flag, and
 * OnNotify then calls Stop, which releases source and sink once the thread is gone.
 */
#include "media/stream/source_pump.h"

#include <algorithm>
#include <cstring>

#include "media/stream/adapters.h"
#include "platform/thread/thread_priority.h"

namespace telvano {

namespace {

constexpr int64_t kBurstPauseMs = 10;
constexpr int64_t kDryWaitMs = 100;
constexpr int64_t kResumeKeepMs = 450;
constexpr int64_t kStopKeepMs = 50;
constexpr int64_t kGatedMinFrames = 10;
constexpr size_t kMinPreRollFrames = 9;

// A divisor of 25 gives 40 ms and 10 gives 100 ms: 320 and 800 frames at 8000 Hz. The upper bound
// shortens chunks at high rates, as 96000 / 10 is cut to 8192.
size_t ChunkFrames(int rate, int divisor) { return static_cast<size_t>(std::clamp(rate / divisor, 20, 8192)); }

// Puts the channel count in the low byte and seven levels above it, so one atomic store hands over
// a matching set. The cast to uint8_t keeps a negative level from spreading its sign into the
// higher bytes.
uint64_t PackLevels(const AudioLevels& l) {
  uint64_t v = l.channels;
  for (int c = 0; c < 7; ++c) v |= static_cast<uint64_t>(static_cast<uint8_t>(l.level[c])) << (8 * (c + 1));
  return v;
}

AudioLevels UnpackLevels(uint64_t v) {
  AudioLevels l;
  l.channels = static_cast<uint8_t>(std::min<uint64_t>(v & 0xff, 7));
  for (int c = 0; c < 7; ++c) l.level[c] = static_cast<int8_t>((v >> (8 * (c + 1))) & 0xff);
  return l;
}

}  // namespace

// --- SourcePump -------------------------------------------------------------

SourcePump::SourcePump(Clock& clock, GuiLoop& loop) : WorkerThread(clock), MessageWindow(loop) {}

// Goes straight to the thread's Stop, so the listener gets no Stopped call from here.
SourcePump::~SourcePump() { WorkerThread::Stop(kDestructorStopTimeoutMs); }

// A null listener is replaced by ignoring_, so the calls through listener_ need no null check.
void SourcePump::SetListener(PlayerListener* listener, int cookie) {
  listener_ = listener ? listener : &ignoring_;
  cookie_ = cookie;
}

bool SourcePump::Start(AudioSourceRef source, AudioSinkRef sink) {
  // An earlier run ends first, even if the new source is then refused as silent.
  Stop();
  if (source->IsSilent()) return false;
  source_ = LimitSource(AdaptSource(std::move(source), sink->sampleRate(), sink->channels()), kDevicePeak);
  sink_ = std::move(sink);
  chunk_.assign(ChunkFrames(source_->sampleRate(), 25) * source_->channels(), 0);
  startPosition_ = source_->Position();
  position_ = startPosition_;
  ended_ = false;
  progress_ = false;
  seeking_ = false;
  active_ = true;
  WorkerThread::Start(platform::kPriorityHighest);
  listener_->Started(cookie_);
  listener_->Position(Ms(startPosition_), cookie_);
  return true;
}

void SourcePump::Seek(int64_t frame) {
  if (!active_) return;
  // The thread must be out of Run before the source is moved, since both use it without a lock.
  WorkerThread::Stop();
  source_->Seek(frame);
  // Read back from the source, so the reported position is the one the source gives after the
  // seek.
  startPosition_ = source_->Position();
  position_ = startPosition_;
  ended_ = false;
  seeking_ = true;
  WorkerThread::Start(platform::kPriorityHighest);
  listener_->Position(Ms(startPosition_), cookie_);
}

void SourcePump::Stop() {
  if (!active_) return;
  WorkerThread::Stop(kStopTimeoutMs);
  active_ = false;
  // A thread that did not stop in time still reads the chain: leave it.
  if (!HasThread()) {
    source_.reset();
    sink_.reset();
  }
  ended_ = false;
  progress_ = false;
  listener_->Stopped(cookie_);
}

void SourcePump::Run() {
  const size_t chunk = chunk_.size() / static_cast<size_t>(source_->channels());
  while (!IsStopRequested()) {
    int64_t available = source_->End() - source_->Position();
    if (available > 0) {
      bool first = true;
      while (available > 0) {
        // The first chunk of a burst goes out at once and later ones after a pause. Index 0 is the
        // stop event, so a stop request ends the pause early. At 8000 Hz, 800 waiting frames go
        // out as 320, 320 and 160.
        if (!first && WaitAny(clock(), {&stopEvent()}, kBurstPauseMs) == 0) return;
        first = false;
        size_t n = static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(chunk)));
        source_->Read(chunk_.data(), n);
        sink_->Write(chunk_.data(), n);
        position_ = source_->Position();
        progress_ = true;
        Notify();
        if (IsStopRequested()) return;
        // Measured again after each chunk, so frames that arrive meanwhile extend the burst.
        available = source_->End() - source_->Position();
      }
      continue;
    }
    if (!source_->IsLive()) {
      ended_ = true;
      Notify();
      return;
    }
    platform::SetCurrentThreadPriority(platform::kPriorityHighest);
    seeking_ = false;
    source_->Wait(clock(), kDryWaitMs, stopEvent());
  }
}

void SourcePump::OnNotify() {
  // A notice can arrive after Stop, when source_ may already be released and Ms would have nothing
  // to ask.
  if (!active_) return;
  if (ended_) {
    listener_->Position(Ms(source_->End()), cookie_);
    // Checked again because the listener may have called Seek or Stop from Position, and both
    // clear ended_.
    if (ended_) Stop();
    return;
  }
  // The exchange folds several pending notices into one report of the latest position.
  if (progress_.exchange(false)) listener_->Position(Ms(position_), cookie_);
}

// --- GatedRecorderPump ------------------------------------------------------

GatedRecorderPump::GatedRecorderPump(Clock& clock, GuiLoop& loop) : WorkerThread(clock), MessageWindow(loop) {}

GatedRecorderPump::~GatedRecorderPump() { WorkerThread::Stop(kDestructorStopTimeoutMs); }

void GatedRecorderPump::SetListener(PlayerListener* listener, int cookie) {
  listener_ = listener ? listener : &ignoring_;
  cookie_ = cookie;
}

bool GatedRecorderPump::Start(AudioSourceRef source, AudioSinkRef sink, int64_t maxLengthMs, int startThresholdDb,
                              int64_t silenceMs) {
  Stop();
  if (source->IsSilent()) return false;
  source_ = LimitSource(AdaptSource(std::move(source), sink->sampleRate(), sink->channels()), kDevicePeak);
  sink_ = std::move(sink);
  maxLengthMs_ = std::max<int64_t>(0, maxLengthMs);
  startThreshold_ = std::clamp(startThresholdDb, -128, 127);
  // The gap between the thresholds keeps a level that hovers around one value from switching back
  // and forth: start -40 gives stop -44. The fixed -127 keeps the result within a signed byte.
  stopThreshold_ = startThreshold_ < -123 ? -127 : startThreshold_ - 4;
  silenceMs_ = silenceMs;
  state_ = 0;
  sinkFrames_ = 0;
  lastLoudMs_ = 0;
  ended_ = false;
  progress_ = false;
  changed_ = false;
  levelsPacked_ = PackLevels(AudioLevels{});
  active_ = true;
  WorkerThread::Start(platform::kPriorityHighest);
  listener_->Recording(cookie_);
  listener_->Position(0, cookie_);
  return true;
}

void GatedRecorderPump::WriteToSink(const int32_t* frames, size_t count) {
  if (count == 0) return;
  sink_->Write(frames, count);
  sinkFrames_ += static_cast<int64_t>(count);
}

// Can only shorten: a cut at or past the end does nothing. sinkFrames_ follows the cut, so times
// computed from it match the sink.
void GatedRecorderPump::TruncateSink(int64_t frame) {
  if (frame >= sinkFrames_) return;
  sink_->Truncate(frame);
  sinkFrames_ = frame;
}

void GatedRecorderPump::Run() {
  const int ch = source_->channels();
  const size_t chunk = ChunkFrames(source_->sampleRate(), 10);
  const size_t half = chunk / 2;
  std::vector<int32_t> current(chunk * ch, 0), preRoll(chunk * ch, 0);
  size_t preRollFrames = 0;
  while (!IsStopRequested()) {
    int64_t available = source_->End() - source_->Position();
    // A remainder of 10 frames or fewer is not read: a live source is waited on for more, and for
    // any other source it counts as the end.
    if (available <= kGatedMinFrames) {
      if (source_->IsLive()) {
        source_->Wait(clock(), kDryWaitMs, stopEvent());
        continue;
      }
      ended_ = true;
      Notify();
      return;
    }
    size_t n = static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(chunk)));
    source_->Read(current.data(), n);
    AudioLevels levels = MeasurePeakLevels(current.data(), n, ch);
    levelsPacked_ = PackLevels(levels);
    const int level = CombinedLevel(levels);

    // States 0 and 2 both record. The chunk is written before it is judged, so silence reaches the
    // sink first and is cut back afterwards.
    if (state_ != 1) {
      WriteToSink(current.data(), n);
      int64_t t = Ms(sinkFrames_);
      // With silenceMs_ 2000, the last loud chunk ending at 5000 ms and 100 ms chunks, the pause
      // comes at 7100 ms and the sink is cut to 5450 ms.
      if (level < stopThreshold_ && t - lastLoudMs_ > silenceMs_) {
        TruncateSink(Frames(lastLoudMs_ + kResumeKeepMs));
        std::copy_n(current.begin(), n * ch, preRoll.begin());
        preRollFrames = n;
        state_ = 1;
        changed_ = true;
      } else if (level >= stopThreshold_) {
        lastLoudMs_ = t;
      }
      // Time is counted in sink frames, so pauses do not use up the limit. The check follows the
      // write, so a limit of 1000 ms ends the recording at 1100 ms with 100 ms chunks.
      if (maxLengthMs_ > 0 && t > maxLengthMs_) {
        ended_ = true;
        Notify();
        return;
      }
    } else if (level < startThreshold_) {
      // Each quiet chunk replaces the one before, so the pre-roll is the audio just ahead of the
      // chunk that resumes.
      std::copy_n(current.begin(), n * ch, preRoll.begin());
      preRollFrames = n;
    } else {
      // Speech that starts in the first half of the chunk gets the end of
      // the previous chunk in front of it.
      int firstHalf = CombinedLevel(MeasurePeakLevels(current.data(), std::min(n, half), ch));
      // If only the second half is loud, the first half already serves as the lead-in.
      if (firstHalf >= startThreshold_ && preRollFrames > kMinPreRollFrames) {
        if (preRollFrames < half) {
          WriteToSink(preRoll.data(), preRollFrames);
        } else {
          // Keeps the later half, which joins the current chunk without a gap: of 800 frames, the
          // last 400 are written.
          size_t from = preRollFrames / 2;
          WriteToSink(preRoll.data() + from * ch, preRollFrames - from);
        }
      }
      WriteToSink(current.data(), n);
      // The chunk that resumed is loud: the silence time counts from here.
      lastLoudMs_ = Ms(sinkFrames_);
      state_ = 2;
      // Set after state_, so when OnNotify sees the change it reads the new state.
      changed_ = true;
    }
    progress_ = true;
    Notify();
  }
}

void GatedRecorderPump::Stop() {
  if (!active_) return;
  WorkerThread::Stop(kStopTimeoutMs);
  active_ = false;
  // The sink is cut only once the thread is gone, since Run writes to it too. If no chunk was
  // loud, lastLoudMs_ is 0 and at most 50 ms remain.
  if (!HasThread()) {
    // Trailing silence goes.
    TruncateSink(Frames(lastLoudMs_ + kStopKeepMs));
    source_.reset();
    sink_.reset();
  }
  // sinkFrames_ is left alone, so SinkFrames() still gives the final length until the next Start.
  lastLoudMs_ = 0;
  ended_ = false;
  progress_ = false;
  changed_ = false;
  listener_->Stopped(cookie_);
}

void GatedRecorderPump::OnNotify() {
  if (!active_) return;
  if (ended_.exchange(false)) {
    Stop();
    return;
  }
  if (progress_.exchange(false)) {
    listener_->Position(Ms(sinkFrames_), cookie_);
    listener_->Levels(UnpackLevels(levelsPacked_), cookie_);
  }
  if (changed_.exchange(false)) {
    // Reports the state as it is now, so a pause and a resume between two notices give one
    // Recording call.
    if (state_ == 1)
      listener_->Paused(cookie_);
    else
      listener_->Recording(cookie_);
  }
}

}  // namespace telvano
