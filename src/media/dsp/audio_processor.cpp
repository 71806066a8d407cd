#include "media/dsp/audio_processor.h"

#include <algorithm>

namespace telvano {

namespace {

constexpr int32_t kGainUpStep = 0x20000;   // closed to open in 128 samples (16 ms)
constexpr int32_t kGainDownStep = 0x2000;  // open to closed in 2048 samples (256 ms)
constexpr int64_t kMaxEchoEstimate = int64_t{1} << 28;
// Stored values beyond these cannot come from a processor; they are cut so
// that the fixed-point state cannot overflow.
constexpr int kMaxStoredNoise = 1 << 21;
constexpr int kMaxStoredEcho = 1 << 20;

int32_t Magnitude(int32_t v) { return v < 0 ? -v : v; }

int Wrap(int64_t v, int m) {
  int64_t r = v % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

// A difference of two history positions as the shorter way round.
int Fold(int64_t d) {
  int r = Wrap(d, AudioProcessor::kHistorySamples);
  return r > AudioProcessor::kHistorySamples / 2 ? r - AudioProcessor::kHistorySamples : r;
}

// Removes from each band's peak what the neighbouring bands leak into it.
// Peaks are magnitudes, so a correction never takes one below zero.
void CorrectCrossBand(int32_t* d) {
  int32_t d1 = d[kBandHigh] - d[kBandMiddle] / 8;
  int32_t d3 = d[kBandLow] - d[kBandMiddle] / 8;
  d1 = std::max(d1, 0);
  d3 = std::max(d3, 0);
  int32_t d2 = d[kBandMiddle] - d3 / 32 - d1 / 8;
  d[kBandHigh] = d1;
  d[kBandMiddle] = std::max(d2, 0);
  d[kBandLow] = d3;
}

}  // namespace

AudioProcessor::AudioProcessor(Clock& clock, EchoLearningStore& store, PlaybackTiming* player)
    : AudioSink(8000, 1), clock_(clock), store_(store), player_(player) {
  fastCoupling_ = store_.FastCoupling();
  const EchoLearnedValues learned = store_.Load();
  for (int b = 0; b < kBandCount; ++b) {
    const int noise = std::clamp(learned.noiseGate[b], 0, kMaxStoredNoise);
    const int echo = std::clamp(learned.echo[b], 0, kMaxStoredEcho);
    noiseState_[b] = noise * 512;
    for (int j = 0; j < kLags; ++j) coupling_[b][j] = echo;
  }
  for (auto& block : referenceHistory_)
    for (auto& v : block) v.store(0, std::memory_order_relaxed);
}

AudioProcessor::~AudioProcessor() { store_.Save(LearnedValues()); }

EchoLearnedValues AudioProcessor::LearnedValues() const {
  EchoLearnedValues v;
  for (int b = 0; b < kBandCount; ++b) {
    v.noiseGate[b] = noiseState_[b] >> 9;
    v.echo[b] = *std::max_element(coupling_[b], coupling_[b] + kLags);
  }
  return v;
}

void AudioProcessor::AnalyseReference(const int32_t* frames, size_t count, int channels,
                                      int64_t innerPosition) {
  if (channels < 1) channels = 1;
  int w = referenceWrite_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) {
    const BandSample s = referenceSplitter_.Split(frames[i * channels]);
    for (int b = 0; b < kBandCount; ++b)
      referencePeak_[b] = std::max(referencePeak_[b], Magnitude(s.band[b]));
    if (++w == kHistorySamples) w = 0;
    if (w % kBlock == 0) {
      const int finished = (w == 0 ? kHistoryBlocks : w / kBlock) - 1;
      CorrectCrossBand(referencePeak_);
      for (int b = 0; b < kBandCount; ++b) {
        referenceHistory_[finished][b].store(referencePeak_[b], std::memory_order_relaxed);
        referenceHistory_[w / kBlock][b].store(0, std::memory_order_relaxed);
        referencePeak_[b] = 0;
      }
    }
  }
  // The block being measured is visible with its peaks so far.
  for (int b = 0; b < kBandCount; ++b)
    referenceHistory_[w / kBlock][b].store(referencePeak_[b], std::memory_order_relaxed);
  referenceWrite_.store(w, std::memory_order_release);
  referencePosition_.store(innerPosition, std::memory_order_release);
}

void AudioProcessor::Align(size_t n) {
  const int64_t count = static_cast<int64_t>(n);
  PlaybackStart p;
  if (player_ != nullptr && player_->CurrentPlayback(&p) && p.sampleRate > 0) {
    const int64_t heard = int64_t{p.sampleRate} * (clock_.NowMs() - p.startTickMs) / 1000 + p.startPosition;
    const int64_t latency = referencePosition_.load(std::memory_order_acquire) - heard;
    // Longer latencies than the history cannot be lined up; the read index
    // then only follows the microphone samples.
    if (latency >= 0 && latency < kHistorySamples) {
      const int w = referenceWrite_.load(std::memory_order_acquire);
      const int e = Fold(int64_t{Wrap(w - latency - count, kHistorySamples)} - readIndex_);
      if (e > 64)
        readIndex_ = Wrap(readIndex_ + 4, kHistorySamples);
      else if (e < -64)
        readIndex_ = Wrap(readIndex_ - 4, kHistorySamples);
    }
  }
  const int w = referenceWrite_.load(std::memory_order_acquire);
  if (Fold(int64_t{w} - readIndex_) < count + 79) readIndex_ = Wrap(w - count - 79, kHistorySamples);
}

void AudioProcessor::Write(const int32_t* samples, size_t count) {
  Align(count);
  size_t i = 0;
  while (i < count) {
    const size_t piece = std::min(count - i, static_cast<size_t>(kBlock - fillCount_));
    auto& block = blocks_[fillBlock_];
    for (size_t k = 0; k < piece; ++k) {
      const BandSample s = micSplitter_.Split(samples[i + k]);
      for (int b = 0; b < kBandCount; ++b) {
        block[b][fillCount_] = s.band[b];
        micPeak_[b] = std::max(micPeak_[b], Magnitude(s.band[b]));
      }
      ++fillCount_;
      if (++readIndex_ == kHistorySamples) readIndex_ = 0;
    }
    i += piece;
    if (fillCount_ == kBlock) EndOfBlock();
  }
  if (outputPending_ && int64_t{target_[0]} + target_[1] + target_[2] >= 0x3000000) OutputPending();
}

void AudioProcessor::EndOfBlock() {
  CorrectCrossBand(micPeak_);
  const int current = readIndex_ / kBlock;
  for (int b = 0; b < kBandCount; ++b) {
    const int32_t d = micPeak_[b];
    const int32_t e = noiseState_[b] >> 8;
    noiseState_[b] += d < e ? (d - e) : ((d - e) >> 4);

    int64_t g = 0;
    for (int j = 0; j < kLags; ++j) {
      const int64_t h = referenceHistory_[Wrap(current - j, kHistoryBlocks)][b].load(std::memory_order_relaxed);
      int32_t& c = coupling_[b][j];
      const int64_t m = h * c / 1024;
      if (h > 2048) {
        if (m < d)
          c += (fastCoupling_ ? (c >> 5) : (c >> 6)) + 1;
        else
          c = std::max(c - ((c >> 4) + 2), 0);
      }
      g = std::max(g, m);
    }
    g = std::min(g, kMaxEchoEstimate);

    const int64_t h = std::max(d, previousPeak_[b]);
    const int64_t span = g / 2 + e / 2 + 64;
    const int64_t threshold = e + e / 4 + g + g / 2;
    if (h >= span + threshold)
      target_[b] = kOpen;
    else if (threshold < h)
      target_[b] = static_cast<int32_t>((h - threshold) * kOpen / span);
    else
      target_[b] = 0;
    previousPeak_[b] = d;
    micPeak_[b] = 0;
  }
  if (outputPending_) OutputPending();
  outputPending_ = true;
  fillBlock_ ^= 1;
  fillCount_ = 0;
}

void AudioProcessor::OutputPending() {
  const auto& block = blocks_[fillBlock_ ^ 1];
  for (int k = 0; k < kBlock; ++k) {
    int32_t sum = 0;
    for (int b = 0; b < kBandCount; ++b) {
      int32_t& g = gain_[b];
      const int32_t t = target_[b];
      if (g < t)
        g = std::min(g + kGainUpStep, t);
      else if (g > t)
        g = std::max(g - kGainDownStep, t);
      sum += MulQ24(block[b][k], g);
    }
    out_[k] = sum;
  }
  outputPending_ = false;
  downstream_->Write(out_, kBlock);
}

EchoReferenceSource::EchoReferenceSource(AudioProcessor* processor, AudioSourceRef inner)
    : AudioSource(inner->sampleRate(), inner->peak(), inner->channels()),
      processor_(processor),
      inner_(std::move(inner)) {
  if (inner_->IsSilent()) set_flags(kAudioWrapsSilent);
  processor_->AddRef();
}

EchoReferenceSource::~EchoReferenceSource() { processor_->Release(); }

size_t EchoReferenceSource::Read(int32_t* frames, size_t count) {
  const size_t got = inner_->Read(frames, count);
  processor_->AnalyseReference(frames, count, channels(), inner_->Position());
  return got;
}

AudioSinkRef CreateAudioProcessor(Clock& clock, EchoLearningStore& store, PlaybackTiming* player) {
  return AudioSinkRef(new AudioProcessor(clock, store, player));
}

AudioSourceRef WrapReference(AudioProcessor* processor, AudioSourceRef source) {
  if (processor == nullptr) return source;
  return AudioSourceRef(new EchoReferenceSource(processor, std::move(source)));
}

}  // namespace telvano
