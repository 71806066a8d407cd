#pragma once
// Threads that copy a source into a sink in real time, reporting to a
// PlayerListener on the GUI thread (through their MessageWindow).
//
// SourcePump: hold music and tones into a call, buffered speech into a send
// path. The source is adapted to the sink's rate and channels and limited
// to device scale; it is read as fast as it has frames, in 40 ms chunks with
// 10 ms pauses inside a burst, waiting on it when it is live and dry.
//
// GatedRecorderPump: a live source into a sink that supports Truncate,
// pausing during silence: after `silence` ms below the stop threshold the
// sink is cut back to 450 ms after the last loud chunk and writing pauses
// until a chunk reaches the start threshold again, with up to half a chunk
// of pre-roll.
//
// Start, Stop and Seek are called on the GUI thread; the listener is called
// there too, never from the pump thread.

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/clock.h"
#include "foundation/gui_loop.h"
#include "foundation/message_window.h"
#include "foundation/worker_thread.h"
#include "media/stream/audio_stream.h"
#include "media/stream/levels.h"
#include "media/stream/player_listener.h"

namespace telvano {

class SourcePump final : public WorkerThread, public MessageWindow {
 public:
  SourcePump(Clock& clock, GuiLoop& loop);
  ~SourcePump() override;

  void SetListener(PlayerListener* listener, int cookie);
  // Refuses a silent source. Calls Started and Position.
  bool Start(AudioSourceRef source, AudioSinkRef sink);
  void Seek(int64_t frame);
  // Calls Stopped when the pump was started.
  void Stop();
  bool IsActive() const { return active_; }

 protected:
  void Run() override;
  void OnNotify() override;

 private:
  int64_t Ms(int64_t frames) const { return FramesToMs(frames, source_->sampleRate()); }

  PlayerListener ignoring_;
  PlayerListener* listener_ = &ignoring_;
  int cookie_ = 0;
  AudioSourceRef source_;
  AudioSinkRef sink_;
  std::vector<int32_t> chunk_;
  bool active_ = false;
  int64_t startPosition_ = 0;
  std::atomic<int64_t> position_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> progress_{false};
  std::atomic<bool> seeking_{false};
};

class GatedRecorderPump final : public WorkerThread, public MessageWindow {
 public:
  GatedRecorderPump(Clock& clock, GuiLoop& loop);
  ~GatedRecorderPump() override;

  void SetListener(PlayerListener* listener, int cookie);
  // maxLengthMs 0 = no limit; startThresholdDb is a signed byte (the stop
  // threshold is 4 dB lower, or -127 below -123). Refuses a silent source.
  // Calls Recording and Position.
  bool Start(AudioSourceRef source, AudioSinkRef sink, int64_t maxLengthMs, int startThresholdDb,
             int64_t silenceMs);
  // Cuts trailing silence (beyond 50 ms after the last loud chunk), calls
  // Stopped.
  void Stop();
  bool IsActive() const { return active_; }
  bool IsPaused() const { return state_.load() == 1; }
  // Frames written to the sink (after cuts).
  int64_t SinkFrames() const { return sinkFrames_.load(); }

 protected:
  void Run() override;
  void OnNotify() override;

 private:
  int64_t Ms(int64_t frames) const { return FramesToMs(frames, sink_->sampleRate()); }
  int64_t Frames(int64_t ms) const { return MsToFrames(ms, sink_->sampleRate()); }
  void WriteToSink(const int32_t* frames, size_t count);
  void TruncateSink(int64_t frame);

  PlayerListener ignoring_;
  PlayerListener* listener_ = &ignoring_;
  int cookie_ = 0;
  AudioSourceRef source_;
  AudioSinkRef sink_;
  bool active_ = false;
  int64_t maxLengthMs_ = 0;
  int startThreshold_ = 0;
  int stopThreshold_ = 0;
  int64_t silenceMs_ = 0;
  std::atomic<int> state_{0};  // 0 recording (initial), 1 paused, 2 recording again
  std::atomic<int64_t> sinkFrames_{0};
  std::atomic<int64_t> lastLoudMs_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> progress_{false};
  std::atomic<bool> changed_{false};
  std::atomic<uint64_t> levelsPacked_{0};
};

}  // namespace telvano
