#include "media/device/sound_player.h"

#include <algorithm>

#include "foundation/gui_thread_check.h"
#include "media/device/sound_mixer.h"
#include "media/stream/adapters.h"
#include "platform/thread/thread_priority.h"

namespace telvano {

namespace {

constexpr int kTimeCritical = platform::kPriorityHighest;
constexpr int64_t kFeedWaitMs = 1000;
constexpr int64_t kUnprepareRetryMs = 50;
constexpr int64_t kUnprepareLimitMs = 1000;
constexpr int kRaiseAfterCompleted = 32;

// Internal samples to 16 bits: (x + 8) >> 4; the feeding paths keep them
// within device scale.
void ToPcm16(const int32_t* in, int16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<int16_t>(std::clamp<int32_t>((in[i] + 8) >> 4, -32768, 32767));
  }
}

}  // namespace

SoundPlayer::SoundPlayer(AudioSystem& audio, Clock& clock, GuiLoop& loop)
    : WorkerThread(clock), MessageWindow(loop), audio_(audio), completion_(*this, clock) {}

SoundPlayer::~SoundPlayer() {
  Stop();
  WorkerThread::Stop(kDestructorStopTimeoutMs);
}

void SoundPlayer::SetListener(PlayerListener* listener, int cookie) {
  listener_ = listener ? listener : &ignoring_;
  cookie_ = cookie;
}

AudioLevels SoundPlayer::levels() const {
  std::lock_guard<std::mutex> lock(levelsLock_);
  return levels_;
}

void SoundPlayer::SetVolume(int db) {
  if (SetPlayVolume(audio_, deviceIndex_ - 1, db, 0)) {
    softwareGainQ16_ = 65536;
  } else if (!audio_.mixer()) {
    softwareGainQ16_ = SoftwareGainQ16(db);
  }
  // A mixer that refused leaves the volume as it was.
}

bool SoundPlayer::Start(AudioSourceRef source) {
  Stop();
  if (source->IsSilent()) return false;
  source = LimitSource(std::move(source), kDevicePeak);
  const int channels = std::max(1, source->channels());
  // The completion thread hands the buffers to the device itself.
  auto device = audio_.Open(AudioDirection::kPlayback, deviceIndex_, {source->sampleRate(), channels},
                            AudioDriving::kOwner);
  if (!device) return false;

  auto session = std::make_unique<Session>();
  frames_ = static_cast<size_t>(std::clamp(source->sampleRate() / 10, 20, 8192));
  channels_ = channels;
  const size_t samples = frames_ * static_cast<size_t>(channels);
  session->scratch.assign(samples, 0);
  session->block.assign(samples * kBufferCount, 0);
  for (int i = 0; i < kBufferCount; ++i) {
    Buffer& b = session->buffers[static_cast<size_t>(i)];
    b.header.data = session->block.data() + static_cast<size_t>(i) * samples;
    b.header.capacity = samples * 2;
    b.header.length = 0;
    device->Prepare(b.header);
    b.free = true;
  }
  session->device = std::move(device);
  session_ = std::move(session);
  source_ = std::move(source);

  open_ = true;
  ended_ = false;
  progress_ = false;
  startPosition_ = source_->Position();
  startTick_ = clock().NowMs();
  playedTick_ = startTick_.load();
  playedPosition_ = startPosition_.load();
  {
    std::lock_guard<std::mutex> lock(levelsLock_);
    levels_ = AudioLevels{};
  }
  WorkerThread::Start(platform::kPriorityNormal);
  listener_->Started(cookie_);
  listener_->Position(Ms(startPosition_), cookie_);
  return true;
}

void SoundPlayer::Stop() {
  if (!open_) return;
  WorkerThread::Stop(kStopTimeoutMs);
  // A thread handle still held after Stop is a thread that did not end.
  if (HasThread() || completion_.HasThread()) {
    // A thread that did not stop still uses the buffers and the source:
    // leave them to it.
    session_.release();  // NOLINT: deliberately given up
    new AudioSourceRef(source_);
  } else {
    AudioDevice& device = *session_->device;
    device.Reset();
    // Stopped on the GUI thread: a buffer the device still holds is given
    // back within a bounded number of short retries.
    GuiWaitAllowed deviceReturningBuffers;
    for (auto& b : session_->buffers) {
      int64_t waited = 0;
      while (!device.Unprepare(b.header) && waited < kUnprepareLimitMs) {
        clock().Sleep(kUnprepareRetryMs);
        waited += kUnprepareRetryMs;
      }
    }
    device.Close();
    session_.reset();
  }
  source_.reset();
  open_ = false;
  ended_ = false;
  progress_ = false;
  startPosition_ = 0;
  playedPosition_ = 0;
  listener_->Stopped(cookie_);
}

void SoundPlayer::ApplyWantedPriority(std::atomic<int>& wanted, int& applied) {
  const int w = wanted.load();
  if (w != applied) {
    platform::SetCurrentThreadPriority(w);
    applied = w;
  }
}

void SoundPlayer::Run() {
  Session& s = *session_;
  AudioDevice& device = *s.device;
  for (auto& b : s.buffers) b.free = true;
  feedRaised_ = false;
  watcherRaised_ = false;
  completedSinceFull_ = 0;
  feedPriority_ = platform::kPriorityNormal;
  watcherPriority_ = platform::kPriorityNormal;
  int appliedPriority = platform::kPriorityNormal;
  completion_.Start(platform::kPriorityNormal);

  const size_t frameSamples = static_cast<size_t>(channels_);
  size_t j = 0;
  while (!IsStopRequested()) {
    ApplyWantedPriority(feedPriority_, appliedPriority);
    dataEvent_.Reset();
    Buffer& b = s.buffers[j];
    if (b.free) {
      const int64_t position = source_->Position();
      const int64_t available = source_->End() - position;
      if (available > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(available, static_cast<int64_t>(frames_)));
        source_->Read(s.scratch.data(), n);
        ApplyGainQ16(s.scratch.data(), n * frameSamples, softwareGainQ16_.load());
        ToPcm16(s.scratch.data(), b.header.data, n * frameSamples);
        b.levels = MeasurePowerLevels(s.scratch.data(), n, channels_);
        b.header.length = n * frameSamples * 2;
        b.endPosition = position + static_cast<int64_t>(n);
        b.free = false;
        if (!device.Queue(b.header)) {
          b.free = true;  // the device is gone; try again after a pause
          WaitEventOrStop(dataEvent_, kFeedWaitMs);
          continue;
        }
        j = (j + 1) % kBufferCount;
        continue;
      }
      if (!source_->IsLive()) {
        // Ended: once the last queued buffer has been heard.
        Buffer& last = s.buffers[(j + kBufferCount - 1) % kBufferCount];
        while (!IsStopRequested()) {
          dataEvent_.Reset();
          if (last.free) break;
          WaitEventOrStop(dataEvent_, kFeedWaitMs);
        }
        if (IsStopRequested()) break;
        ended_ = true;
        Notify();
        break;
      }
      // Live and dry: feed as soon as data comes.
      if (!feedRaised_) {
        feedPriority_ = kTimeCritical;
        feedRaised_ = true;
        ApplyWantedPriority(feedPriority_, appliedPriority);
      }
      if (watcherRaised_) {
        watcherPriority_ = platform::kPriorityNormal;
        watcherRaised_ = false;
      }
      source_->Wait(clock(), kLiveWaitMs);
      continue;
    }
    // All 64 are queued: let the completion side catch up.
    completedSinceFull_ = 0;
    if (!watcherRaised_) {
      watcherPriority_ = kTimeCritical;
      watcherRaised_ = true;
    }
    if (feedRaised_) {
      feedPriority_ = platform::kPriorityBelowNormal;
      feedRaised_ = false;
      ApplyWantedPriority(feedPriority_, appliedPriority);
    }
    WaitEventOrStop(dataEvent_, kFeedWaitMs);
  }
  device.Release();
  completion_.Stop(kStopTimeoutMs);
  device.Reset();
}

void SoundPlayer::CompletionLoop(CompletionThread& self) {
  Session& s = *session_;
  AudioDevice& device = *s.device;
  int appliedPriority = platform::kPriorityNormal;
  int64_t lastProgressNotify = clock().NowMs() - kProgressNotifyMs;
  size_t i = 0;
  while (!self.IsStopRequested()) {
    ApplyWantedPriority(watcherPriority_, appliedPriority);
    Buffer& b = s.buffers[i];
    if (b.free || !b.header.IsDone()) {
      if (device.ownerDriven()) {
        // This thread moves the buffers: it plays the next one queued (or
        // waits for one) and retires it below.
        device.work().Reset();
        if (!device.Step()) self.WaitEventOrStop(device.work(), kFeedWaitMs);
        continue;
      }
      device.completion().Reset();
      if (b.free || !b.header.IsDone()) self.WaitEventOrStop(device.completion(), kFeedWaitMs);
      continue;
    }
    const int64_t now = clock().NowMs();
    playedTick_ = now;
    playedPosition_ = b.endPosition;
    {
      std::lock_guard<std::mutex> lock(levelsLock_);
      levels_ = b.levels;
    }
    b.header.ClearDone();
    b.free = true;
    dataEvent_.Set();
    const int before = completedSinceFull_.fetch_add(1);
    if (before > kRaiseAfterCompleted && !feedRaised_) {
      feedPriority_ = kTimeCritical;
      feedRaised_ = true;
    }
    i = (i + 1) % kBufferCount;
    // The GUI thread hears of progress at the meters' rate.
    progress_ = true;
    if (now - lastProgressNotify >= kProgressNotifyMs) {
      lastProgressNotify = now;
      Notify();
    }
  }
}

void SoundPlayer::OnNotify() {
  if (!open_) return;
  if (ended_) {
    listener_->Position(Ms(source_->End()), cookie_);
    if (ended_) Stop();
    return;
  }
  if (progress_.exchange(false)) {
    listener_->Position(Ms(playedPosition_), cookie_);
    listener_->Levels(levels(), cookie_);
  }
}

}  // namespace telvano
