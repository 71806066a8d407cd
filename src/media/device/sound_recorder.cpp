#include "media/device/sound_recorder.h"

#include <algorithm>

#include "media/device/sound_mixer.h"
#include "platform/thread/thread_priority.h"

namespace telvano {

namespace {
constexpr int32_t kMinSample = -0x80000;
}

SoundRecorder::SoundRecorder(AudioSystem& audio, Clock& clock) : audio_(audio), clock_(clock) {}

SoundRecorder::~SoundRecorder() { CloseInput(); }

AudioLevels SoundRecorder::levels() const {
  std::lock_guard<std::mutex> lock(levelsLock_);
  return levels_;
}

bool SoundRecorder::OpenInput(const AudioSinkRef& sink, int index) {
  CloseInput();
  rate_ = sink->sampleRate();
  channels_ = std::max(1, sink->channels());
  // The capture thread records into the buffers itself (TakeBuffer).
  auto device = audio_.Open(AudioDirection::kCapture, index, {rate_, channels_}, AudioDriving::kOwner);
  if (!device) return false;
  device->Stop();
  frames_ = static_cast<size_t>(std::clamp(rate_ / 50, 32, 8192));
  const size_t samples = frames_ * static_cast<size_t>(channels_);
  block_.assign(samples * kBufferCount, 0);
  headers_ = std::vector<AudioBuffer>(kBufferCount);
  for (size_t i = 0; i < headers_.size(); ++i) {
    AudioBuffer& h = headers_[i];
    h.data = block_.data() + i * samples;
    h.capacity = samples * 2;
    h.length = 0;
    if (!device->Prepare(h) || !device->Queue(h)) {
      device->Close();
      headers_.clear();
      return false;
    }
  }
  next_ = 0;
  dcFactor_ = 192000 / rate_ + 1;
  dcState_.assign(static_cast<size_t>(channels_), 0);
  std::lock_guard<std::mutex> lock(deviceLock_);
  device_ = std::move(device);
  return true;
}

void SoundRecorder::StartCapture() {
  platform::SetCurrentThreadPriority(platform::kPriorityHighest);
  if (device_) device_->Start();
}

bool SoundRecorder::TakeBuffer(Event& stop, std::vector<int32_t>& out) {
  if (stop.IsSet() || !device_) return false;
  AudioBuffer& h = headers_[next_];
  const int64_t deadline = clock_.NowMs() + kNoDataTimeoutMs;
  while (!h.IsDone()) {
    if (device_->ownerDriven()) {
      // Records the next buffer on this thread (one buffer's time); the
      // stop is looked at between buffers, and while the device cannot
      // record (not started, or its server gone) it is waited for.
      if (stop.IsSet()) return false;
      device_->work().Reset();
      if (device_->Step()) continue;
      const int64_t left = deadline - clock_.NowMs();
      if (left <= 0) return false;
      if (WaitAny(clock_, {&stop, &device_->work()}, left) == 0) return false;
      continue;
    }
    device_->completion().Reset();
    if (h.IsDone()) break;
    const int64_t left = deadline - clock_.NowMs();
    if (left <= 0) return false;
    if (WaitAny(clock_, {&stop, &device_->completion()}, left) != 1) return false;
  }
  return TakeDone(out, true);
}

bool SoundRecorder::TakeDone(std::vector<int32_t>& out, bool requeue) {
  AudioBuffer& h = headers_[next_];
  const size_t frames = h.length / (static_cast<size_t>(channels_) * 2);
  const size_t samples = frames * static_cast<size_t>(channels_);
  out.resize(samples);
  for (size_t i = 0; i < samples; ++i) out[i] = static_cast<int32_t>(h.data[i]) * 16;
  h.ClearDone();
  if (requeue) {
    h.length = 0;
    device_->Queue(h);
  }
  next_ = (next_ + 1) % headers_.size();
  Process(out.data(), frames);
  return true;
}

void SoundRecorder::Process(int32_t* samples, size_t frames) {
  const size_t ch = static_cast<size_t>(channels_);
  ApplyGainQ16(samples, frames * ch, inputVolumeQ16_.load());
  for (size_t c = 0; c < ch; ++c) {
    int64_t m = dcState_[c];
    for (size_t i = 0; i < frames; ++i) {
      int32_t& x = samples[i * ch + c];
      const int64_t y = x - (m >> 12);
      m += y * dcFactor_;
      x = static_cast<int32_t>(y);
    }
    dcState_[c] = m;
  }
  const int32_t g = gain_.load();
  if (g > kRecordGainUnity) {
    for (size_t i = 0; i < frames * ch; ++i) {
      samples[i] = static_cast<int32_t>(std::clamp<int64_t>((static_cast<int64_t>(samples[i]) * g) >> 9, kMinSample,
                                                            kDevicePeak));
    }
  }
  AudioLevels l = MeasurePeakLevels(samples, frames, channels_);
  std::lock_guard<std::mutex> lock(levelsLock_);
  levels_ = l;
}

void SoundRecorder::ResetInput() {
  if (device_) device_->Reset();
}

void SoundRecorder::ReleaseInput() {
  std::lock_guard<std::mutex> lock(deviceLock_);
  if (device_) device_->Release();
}

bool SoundRecorder::TakeCompleted(std::vector<int32_t>& out) {
  if (!device_ || headers_.empty()) return false;
  AudioBuffer& h = headers_[next_];
  if (!h.IsDone() || h.IsQueued() || h.length == 0) return false;
  return TakeDone(out, false);
}

void SoundRecorder::CloseInput() {
  if (!device_) return;
  device_->Reset();
  for (auto& h : headers_) device_->Unprepare(h);
  device_->Close();
  {
    std::lock_guard<std::mutex> lock(deviceLock_);
    device_.reset();
  }
  headers_.clear();
  block_.clear();
}

}  // namespace telvano
