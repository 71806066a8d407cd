#pragma once
// Sources, sinks and a GUI loop for the stream tests.

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/gui_loop.h"
#include "media/stream/audio_stream.h"

namespace telvano::test {

// A finite, seekable source over a vector of interleaved frames (a file as
// the stream code sees it). Reading past the end gives zeros and leaves the
// position at the end.
class VectorSource final : public AudioSource {
 public:
  VectorSource(std::vector<int32_t> frames, int rate, int channels, int peak = kDevicePeak)
      : AudioSource(rate, peak, channels), data_(std::move(frames)) {}
  size_t Read(int32_t* out, size_t count) override {
    const size_t ch = static_cast<size_t>(channels());
    const int64_t total = static_cast<int64_t>(data_.size() / ch);
    for (size_t i = 0; i < count; ++i) {
      for (size_t c = 0; c < ch; ++c) out[i * ch + c] = pos_ < total ? data_[pos_ * ch + c] : 0;
      if (pos_ < total) ++pos_;
    }
    return count;
  }
  int64_t Position() override { return pos_; }
  int64_t End() override { return static_cast<int64_t>(data_.size()) / channels(); }
  void Seek(int64_t frame) override { pos_ = std::clamp<int64_t>(frame, 0, End()); }

 private:
  std::vector<int32_t> data_;
  int64_t pos_ = 0;
};

// `seconds` of a sine at `hz` with amplitude `amplitude` on every channel
// (channel c gets amplitude / (c + 1), so channels can be told apart).
inline std::vector<int32_t> Sine(int rate, int channels, double hz, double amplitude, double seconds) {
  size_t n = static_cast<size_t>(rate * seconds);
  std::vector<int32_t> v(n * channels);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<int32_t>(std::lround(amplitude / (c + 1) * std::sin(2 * M_PI * hz * i / rate)));
  return v;
}

// Collects what is written; Truncate cuts the collection.
class MemorySink final : public AudioSink {
 public:
  MemorySink(int rate, int channels) : AudioSink(rate, channels) {}
  void Write(const int32_t* frames, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.insert(data_.end(), frames, frames + count * channels());
  }
  void Truncate(int64_t frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    truncations_.push_back(frame);
    if (frame * channels() < static_cast<int64_t>(data_.size())) data_.resize(frame * channels());
  }
  std::vector<int32_t> data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  std::vector<int64_t> truncations() {
    std::lock_guard<std::mutex> lock(mutex_);
    return truncations_;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> data_;
  std::vector<int64_t> truncations_;
};

// A GUI loop run by the test thread: posted tasks wait until RunPending.
class TestGuiLoop final : public GuiLoop {
 public:
  TestGuiLoop() : thread_(std::this_thread::get_id()) {}
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void SetTimer(uintptr_t id, int64_t, std::function<void()> onExpiry) override { timers_[id] = std::move(onExpiry); }
  void KillTimer(uintptr_t id) override { timers_.erase(id); }
  bool IsTimerArmed(uintptr_t id) const override { return timers_.count(id) != 0; }
  bool IsGuiThread() const override { return std::this_thread::get_id() == thread_; }
  // Runs the tasks posted so far; returns how many ran.
  int RunPending() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now.swap(tasks_);
    }
    for (auto& t : now) t();
    return static_cast<int>(now.size());
  }

 private:
  std::thread::id thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::map<uintptr_t, std::function<void()>> timers_;
};

// Root mean square and zero-crossing frequency of one channel, skipping
// `skip` frames at the start.
struct ToneMeasure {
  double rms = 0;
  double hz = 0;
};
inline ToneMeasure MeasureTone(const std::vector<int32_t>& v, int channels, int channel, int rate, size_t skip) {
  ToneMeasure m;
  size_t frames = v.size() / channels;
  double sum = 0;
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = skip; i < frames; ++i) {
    double x = v[i * channels + channel];
    sum += x * x;
    if (i > skip) {
      double p = v[(i - 1) * channels + channel];
      if ((p < 0) != (x < 0)) {
        if (!crossings) first = i;
        last = i;
        ++crossings;
      }
    }
  }
  m.rms = std::sqrt(sum / static_cast<double>(frames - skip));
  if (crossings > 1) m.hz = (crossings - 1) / 2.0 * rate / static_cast<double>(last - first);
  return m;
}

inline std::vector<int32_t> ReadAll(AudioSource& s, size_t frames) {
  std::vector<int32_t> v(frames * s.channels());
  size_t done = 0;
  while (done < frames) {
    size_t n = std::min<size_t>(frames - done, 4096);
    s.Read(v.data() + done * s.channels(), n);
    done += n;
  }
  return v;
}

}  // namespace telvano::test
