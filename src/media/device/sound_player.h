#pragma once
// Plays one AudioSource on an output device.
//
// 64 buffers of F = rate / 10 frames (20..8192) are queued at the device.
// A feeding thread (this WorkerThread) reads the source into free buffers
// and queues them; a completion thread hands the queued buffers to the
// device (there is no device thread of its own) and retires them as they
// have been played, records the position and the power level of what was
// heard, and tells the GUI thread (MessageWindow) at the meters' rate.
// Priorities follow the queue: with all 64 buffers queued the completion
// side runs at the highest priority and the feeding side below normal;
// when the source has no data, or once more than 32 buffers have completed
// since the queue was last full, the feeding side runs at the highest
// priority. A priority the system does not grant is simply not taken.
//
// A source that ends (not live, nothing left) is reported as ended only
// after its last buffer has been heard; OnNotify then stops the player. A
// live source that runs dry keeps the device open, the feeding thread
// waiting on it in 150 ms steps.
//
// Threads: Start, Stop, SetVolume and the setters run on the owner's (GUI)
// thread; the listener is called there too.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/clock.h"
#include "foundation/event.h"
#include "foundation/gui_loop.h"
#include "foundation/message_window.h"
#include "foundation/worker_thread.h"
#include "media/device/audio_system.h"
#include "media/stream/audio_stream.h"
#include "media/stream/levels.h"
#include "media/stream/player_listener.h"

namespace telvano {

class SoundPlayer final : public WorkerThread, public MessageWindow {
 public:
  static constexpr int kBufferCount = 64;
  static constexpr int64_t kLiveWaitMs = 150;
  // Progress (position and levels) reaches the GUI thread at most this
  // often while buffers complete back to back: 20 meter updates a second
  // rather than one per buffer.
  static constexpr int64_t kProgressNotifyMs = 50;

  SoundPlayer(AudioSystem& audio, Clock& clock, GuiLoop& loop);
  ~SoundPlayer() override;

  void SetListener(PlayerListener* listener, int cookie);
  // 0 = the default output, k = device k - 1; used by the next Start.
  void SetDeviceIndex(int index) { deviceIndex_ = index; }
  int deviceIndex() const { return deviceIndex_; }

  // Replaces any current playback. Refuses a silent or invalid source and a
  // device that does not open. Calls Started and Position.
  bool Start(AudioSourceRef source);
  // Calls Stopped when the player was open.
  void Stop();
  // Output volume in dB: on the default device this program's own playback
  // volume, on a chosen device that device's volume (see SetPlayVolume);
  // without a sound server it is applied to the samples played.
  void SetVolume(int db);

  bool IsOpen() const { return open_; }
  // Frames per buffer of the current playback.
  size_t framesPerBuffer() const { return frames_; }
  int sampleRate() const { return source_->sampleRate(); }
  // Where playback began, and what was last heard (for the echo
  // suppressor's alignment and the meters). Any thread.
  int64_t startTick() const { return startTick_.load(); }
  int64_t startPosition() const { return startPosition_.load(); }
  int64_t playedTick() const { return playedTick_.load(); }
  int64_t playedPosition() const { return playedPosition_.load(); }
  AudioLevels levels() const;

 protected:
  void Run() override;  // the feeding thread
  void OnNotify() override;

 private:
  class CompletionThread final : public WorkerThread {
   public:
    CompletionThread(SoundPlayer& player, Clock& clock) : WorkerThread(clock), player_(player) {}
    ~CompletionThread() override { Stop(kDestructorStopTimeoutMs); }

   protected:
    void Run() override { player_.CompletionLoop(*this); }

   private:
    SoundPlayer& player_;
  };

  struct Buffer {
    AudioBuffer header;
    std::atomic<bool> free{true};
    int64_t endPosition = 0;
    AudioLevels levels;
  };

  // What one playback owns; handed over whole so that a thread that did
  // not stop in time never sees it freed.
  struct Session {
    std::unique_ptr<AudioDevice> device;
    std::vector<int16_t> block;
    std::vector<int32_t> scratch;
    std::vector<Buffer> buffers{kBufferCount};
  };

  void CompletionLoop(CompletionThread& self);
  void ApplyWantedPriority(std::atomic<int>& wanted, int& applied);
  int64_t Ms(int64_t frames) const { return FramesToMs(frames, source_->sampleRate()); }

  AudioSystem& audio_;
  PlayerListener ignoring_;
  PlayerListener* listener_ = &ignoring_;
  int cookie_ = 0;
  int deviceIndex_ = 0;
  AudioSourceRef source_;
  bool open_ = false;
  size_t frames_ = 0;
  int channels_ = 1;
  std::unique_ptr<Session> session_;
  CompletionThread completion_;
  Event dataEvent_{Event::Mode::kManualReset};

  std::atomic<bool> ended_{false};
  std::atomic<bool> progress_{false};
  std::atomic<int64_t> startPosition_{0};
  std::atomic<int64_t> startTick_{0};
  std::atomic<int64_t> playedTick_{0};
  std::atomic<int64_t> playedPosition_{0};
  mutable std::mutex levelsLock_;
  AudioLevels levels_;
  std::atomic<int64_t> softwareGainQ16_{65536};

  // The priority rule; each thread applies its wanted priority itself.
  std::atomic<bool> feedRaised_{false};
  std::atomic<bool> watcherRaised_{false};
  std::atomic<int> completedSinceFull_{0};
  std::atomic<int> feedPriority_{0};
  std::atomic<int> watcherPriority_{0};
};

}  // namespace telvano
