/*
 * Constructors that put a usable rate and channel count in place of bad ones and record in the
 * flags why a source or sink has nothing to give.
 */
#include "media/stream/audio_stream.h"

#include <cstring>
#include <utility>

namespace telvano {

AudioSource::AudioSource(int sampleRate, int peak, int channels)
    : sampleRate_(sampleRate), peak_(peak), channels_(channels) {
  if (sampleRate_ <= 0) {
    sampleRate_ = 44100;
    flags_ = kAudioInvalidFormat;
  }
  if (channels_ <= 0) {
    channels_ = 1;
    flags_ = kAudioInvalidFormat;
  }
}

AudioSink::AudioSink(int sampleRate, int channels) : sampleRate_(sampleRate), channels_(channels) {
  if (sampleRate_ <= 0) {
    sampleRate_ = 44100;
    flags_ = kAudioInvalidFormat;
  }
  if (channels_ <= 0) {
    channels_ = 1;
    flags_ = kAudioInvalidFormat;
  }
}

SilenceSource::SilenceSource() : AudioSource(11025, 0x200000, 1) { set_flags(kAudioSilent); }

size_t SilenceSource::Read(int32_t* frames, size_t count) {
  // One channel, so a frame is one sample.
  if (count) std::memset(frames, 0, count * sizeof(int32_t));
  return count;
}

FilterSource::FilterSource(AudioSourceRef inner)
    : AudioSource(inner->sampleRate(), inner->peak(), inner->channels()), inner_(std::move(inner)) {
  // The test must use inner_: the parameter was moved from and now holds a new SilenceSource,
  // which would mark each filter as wrapping silence.
  if (inner_->IsSilent()) set_flags(kAudioWrapsSilent);
}

NullSink::NullSink() : AudioSink(44100, 1) { set_flags(kAudioSilent); }

}  // namespace telvano
