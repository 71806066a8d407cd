#pragma once
// The pull and push interfaces of the audio graph.
//
// Samples are signed 32-bit integers, frames interleaved. Each source
// declares its full-scale magnitude as `peak`; sound devices, the network
// and files use kDevicePeak (a 16-bit sample x 16).
//
// Sources and sinks are reference counted and held through AudioSourceRef /
// AudioSinkRef, which are never empty: an empty holder holds a
// SilenceSource or a NullSink, so no consumer checks for null. A chain is
// built on one thread and then handed to the thread that runs it; counts
// change only on the thread that currently owns the chain.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "foundation/clock.h"
#include "foundation/event.h"

namespace telvano {

inline constexpr int32_t kDevicePeak = 0x7fff0;

// Values of `flags`.
enum AudioFlags : uint8_t {
  kAudioValid = 0,
  kAudioSilent = 1,         // nothing to play
  kAudioWrapsSilent = 2,    // a filter around a silent source
  kAudioInvalidFormat = 3,  // construction was given a bad rate or channel count
  kAudioFileNotOpened = 4,
  kAudioNoDecoder = 5,
};

// A source or sink whose flags are not kAudioValid has nothing to give.
inline bool IsSilentFlags(uint8_t flags) { return flags != kAudioValid; }

class AudioSource {
 public:
  // A rate <= 0 becomes 44100 and a channel count of 0 becomes 1, both
  // marking the source kAudioInvalidFormat.
  AudioSource(int sampleRate, int peak, int channels);
  virtual ~AudioSource() = default;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Fills exactly `count` frames (zeros where there is nothing) and returns
  // the number of frames delivered.
  virtual size_t Read(int32_t* frames, size_t count) = 0;
  // Index of the next frame to be read.
  virtual int64_t Position() = 0;
  // Index up to which frames can be read now without waiting.
  virtual int64_t End() = 0;
  virtual void Seek(int64_t frame) { (void)frame; }
  // True while more frames may still arrive.
  virtual bool IsLive() { return false; }
  // Blocks until new frames may be available, `stop` is set or `ms` pass
  // on `clock`. The threads that wait here pass their stop request, so
  // that stopping one never waits for the source.
  virtual void Wait(Clock& clock, int64_t ms, Event& stop) { WaitAny(clock, {&stop}, ms); }

  int sampleRate() const { return sampleRate_; }
  int peak() const { return peak_; }
  int channels() const { return channels_; }
  uint8_t flags() const { return flags_; }
  bool IsSilent() const { return IsSilentFlags(flags_); }

  void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int refCount() const { return refCount_.load(); }

 protected:
  void set_flags(uint8_t f) { flags_ = f; }
  void set_format(int sampleRate, int peak, int channels) {
    sampleRate_ = sampleRate;
    peak_ = peak;
    channels_ = channels;
  }

 private:
  int sampleRate_;
  int peak_;
  int channels_;
  uint8_t flags_ = kAudioValid;
  std::atomic<int> refCount_{0};
};

class AudioSink {
 public:
  AudioSink(int sampleRate, int channels);
  virtual ~AudioSink() = default;
  AudioSink(const AudioSink&) = delete;
  AudioSink& operator=(const AudioSink&) = delete;

  virtual void Write(const int32_t* frames, size_t count) = 0;
  // A file writer cuts its data back to `frame`; others ignore it.
  virtual void Truncate(int64_t frame) { (void)frame; }

  int sampleRate() const { return sampleRate_; }
  int channels() const { return channels_; }
  uint8_t flags() const { return flags_; }
  bool IsSilent() const { return IsSilentFlags(flags_); }

  void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int refCount() const { return refCount_.load(); }

 protected:
  void set_flags(uint8_t f) { flags_ = f; }

 private:
  int sampleRate_;
  int channels_;
  uint8_t flags_ = kAudioValid;
  std::atomic<int> refCount_{0};
};

// 11025 Hz, 1 channel, peak 0x200000, silent: Read gives zeros, Position and
// End are 0.
class SilenceSource final : public AudioSource {
 public:
  SilenceSource();
  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return 0; }
  int64_t End() override { return 0; }
};

// 44100 Hz, 1 channel, silent: Write discards.
class NullSink final : public AudioSink {
 public:
  NullSink();
  void Write(const int32_t*, size_t) override {}
};

// Holder of a counted object; never empty.
template <typename T, typename Empty>
class CountedRef {
 public:
  CountedRef() : p_(new Empty) { p_->AddRef(); }
  // Takes a new reference on `p` (a freshly made object starts at 0).
  CountedRef(T* p) : p_(p ? p : new Empty) { p_->AddRef(); }  // NOLINT: implicit by design
  CountedRef(const CountedRef& o) : p_(o.p_) { p_->AddRef(); }
  CountedRef(CountedRef&& o) noexcept : p_(o.p_) {
    o.p_ = new Empty;
    o.p_->AddRef();
  }
  ~CountedRef() { p_->Release(); }
  CountedRef& operator=(CountedRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  // Back to the silent default.
  void reset() { *this = CountedRef(); }

 private:
  T* p_;
};

using AudioSourceRef = CountedRef<AudioSource, SilenceSource>;
using AudioSinkRef = CountedRef<AudioSink, NullSink>;

// A source that wraps another: copies its rate, channels and peak, marks
// itself kAudioWrapsSilent when the inner source is silent, and forwards
// Position, End, Seek, IsLive and Wait unless a derived class says otherwise.
class FilterSource : public AudioSource {
 public:
  explicit FilterSource(AudioSourceRef inner);

  int64_t Position() override { return inner_->Position(); }
  int64_t End() override { return inner_->End(); }
  void Seek(int64_t frame) override { inner_->Seek(frame); }
  bool IsLive() override { return inner_->IsLive(); }
  void Wait(Clock& clock, int64_t ms, Event& stop) override { inner_->Wait(clock, ms, stop); }

  const AudioSourceRef& inner() const { return inner_; }

 protected:
  AudioSourceRef inner_;
};

// Counts the frames written to it and discards them; for places where only
// the length of a stream matters. The total may be read from any thread.
class CountingSink final : public AudioSink {
 public:
  CountingSink(int sampleRate, int channels) : AudioSink(sampleRate, channels) {}
  void Write(const int32_t*, size_t count) override { total_.fetch_add(static_cast<int64_t>(count)); }
  int64_t total() const { return total_.load(); }

 private:
  std::atomic<int64_t> total_{0};
};

// Frames <-> milliseconds at `rate`, split so that long streams do not
// overflow: frames / rate * 1000 + (frames % rate) * 1000 / rate.
inline int64_t FramesToMs(int64_t frames, int rate) {
  if (rate <= 0) return 0;
  return frames / rate * 1000 + (frames % rate) * 1000 / rate;
}
inline int64_t MsToFrames(int64_t ms, int rate) {
  return static_cast<int64_t>(rate) * (ms / 1000) + static_cast<int64_t>(rate) * (ms % 1000) / 1000;
}

// Makes a counted object and returns its holder: MakeSource<Resampler>(...).
template <typename T, typename... Args>
AudioSourceRef MakeSource(Args&&... args) {
  return AudioSourceRef(new T(std::forward<Args>(args)...));
}
template <typename T, typename... Args>
AudioSinkRef MakeSink(Args&&... args) {
  return AudioSinkRef(new T(std::forward<Args>(args)...));
}

}  // namespace telvano
