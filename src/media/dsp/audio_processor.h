#pragma once
// Loudspeaker echo suppression and noise gate on the microphone path.
//
// The microphone signal is split into three bands (BandSplitter). Every 80
// samples (10 ms at 8000 Hz) each band is opened or closed according to its
// peak compared with the band's learned noise floor plus the echo expected
// from what the loudspeaker played: the played audio is measured, per band
// and per 10 ms block, by an EchoReferenceSource in front of the player, and
// the echo coupling from loudspeaker to microphone is learned per band for
// 32 lags of one block. The player's latency lines the two histories up.
//
// Threads: EchoReferenceSource::Read runs on the player's feeding thread,
// AudioProcessor::Write on the capture thread. Only the reference write
// position and the reference source position cross between them (single
// atomic words); the history entries are relaxed atomics written by the
// player side only. No lock is taken.
//
// Learned floors and couplings come in at creation and go out when the
// processor is destroyed through an EchoLearningStore, so the next call
// starts from them.

#include <array>
#include <atomic>
#include <cstdint>

#include "foundation/clock.h"
#include "media/dsp/band_splitter.h"
#include "media/stream/audio_stream.h"

namespace telvano {

// Values kept between calls, in the units they are stored in: the noise
// floor of each band as stored ("NoiseGateBand%d", half the floor peak) and
// the largest echo coupling of each band ("EchoBand%d", 1024 = unity).
// Index 0 is band 1 (high), 2 is band 3 (low).
struct EchoLearnedValues {
  std::array<int, kBandCount> noiseGate{};
  std::array<int, kBandCount> echo{};
};

// Where the processor takes its settings from and gives its learned values
// back. Implementations must outlive every processor made with them; Save is
// called from whichever thread drops the last reference to the processor.
class EchoLearningStore {
 public:
  virtual ~EchoLearningStore() = default;
  virtual EchoLearnedValues Load() = 0;
  virtual void Save(const EchoLearnedValues& values) = 0;
  // Faster growth of the coupling estimate ("SIP"\"EchoCancellation").
  virtual bool FastCoupling() = 0;
};

// When the player that plays the far end started, so that the processor can
// tell how many frames taken from the reference have not been heard yet.
struct PlaybackStart {
  int sampleRate = 0;
  int64_t startPosition = 0;  // source position when playback started
  int64_t startTickMs = 0;    // Clock::NowMs when playback started
};

class PlaybackTiming {
 public:
  virtual ~PlaybackTiming() = default;
  // False while nothing is playing. Called on the capture thread.
  virtual bool CurrentPlayback(PlaybackStart* out) = 0;
};

class AudioProcessor final : public AudioSink {
 public:
  static constexpr int kBlock = 80;
  static constexpr int kHistoryBlocks = 1000;
  static constexpr int kHistorySamples = kBlock * kHistoryBlocks;  // 80000
  static constexpr int kLags = 32;
  static constexpr int32_t kOpen = 1 << 24;

  // `player` may be null (no alignment); `store` and `clock` must outlive the
  // processor.
  AudioProcessor(Clock& clock, EchoLearningStore& store, PlaybackTiming* player);
  ~AudioProcessor() override;

  void SetDownstream(AudioSinkRef sink) { downstream_ = std::move(sink); }
  AudioSinkRef downstream() const { return downstream_; }

  // Microphone input, 8000 Hz mono internal samples.
  void Write(const int32_t* samples, size_t count) override;

  // Called by EchoReferenceSource after each read of the played audio.
  void AnalyseReference(const int32_t* frames, size_t count, int channels, int64_t innerPosition);

  // What would be stored now (also what the destructor stores).
  EchoLearnedValues LearnedValues() const;

  // Inspection for tests and meters.
  int32_t NoiseFloor(int band) const { return noiseState_[band] >> 8; }
  int32_t Coupling(int band, int lag) const { return coupling_[band][lag]; }
  int32_t Target(int band) const { return target_[band]; }
  int32_t Gain(int band) const { return gain_[band]; }
  int readIndex() const { return readIndex_; }
  int referenceWrite() const { return referenceWrite_.load(std::memory_order_acquire); }

 private:
  void Align(size_t n);
  void EndOfBlock();
  void OutputPending();

  Clock& clock_;
  EchoLearningStore& store_;
  PlaybackTiming* player_;
  AudioSinkRef downstream_;
  bool fastCoupling_;

  // Played side (player's feeding thread).
  std::array<std::array<std::atomic<int32_t>, kBandCount>, kHistoryBlocks> referenceHistory_;
  std::atomic<int> referenceWrite_{0};
  std::atomic<int64_t> referencePosition_{0};
  BandSplitter referenceSplitter_;
  int32_t referencePeak_[kBandCount] = {};  // peaks of the block being measured

  // Microphone side (capture thread).
  BandSplitter micSplitter_;
  int readIndex_ = 0;
  int32_t micPeak_[kBandCount] = {};
  int32_t previousPeak_[kBandCount] = {};
  int32_t noiseState_[kBandCount] = {};
  int32_t gain_[kBandCount] = {};
  int32_t target_[kBandCount] = {};
  int32_t coupling_[kBandCount][kLags] = {};
  int32_t blocks_[2][kBandCount][kBlock] = {};
  int fillBlock_ = 0;
  int fillCount_ = 0;
  bool outputPending_ = false;  // the other block is complete and not yet output
  int32_t out_[kBlock] = {};
};

// A filter in front of the loudspeaker player: passes the far-end audio on
// unchanged and measures it for the processor.
class EchoReferenceSource final : public AudioSource {
 public:
  // Keeps a reference to the processor so that it lives as long as either
  // end of the chain.
  EchoReferenceSource(AudioProcessor* processor, AudioSourceRef inner);
  ~EchoReferenceSource() override;

  size_t Read(int32_t* frames, size_t count) override;
  int64_t Position() override { return inner_->Position(); }
  int64_t End() override { return inner_->End(); }
  void Seek(int64_t frame) override { inner_->Seek(frame); }
  bool IsLive() override { return inner_->IsLive(); }
  void Wait(Clock& clock, int64_t ms, Event& stop) override { inner_->Wait(clock, ms, stop); }

 private:
  AudioProcessor* processor_;
  AudioSourceRef inner_;
};

// Builders. The processor starts with a NullSink downstream.
AudioSinkRef CreateAudioProcessor(Clock& clock, EchoLearningStore& store, PlaybackTiming* player);
AudioSourceRef WrapReference(AudioProcessor* processor, AudioSourceRef source);

}  // namespace telvano
