#pragma once
// The talk-mode and audio-quality choices of the audio set-up: how the
// stored values read as one of the choices, and what each choice stores.

#include "foundation/settings.h"

namespace telvano {

enum class TalkMode {
  kSpeakers,    // microphone and speakers: echo suppression on
  kHeadset,     // a headset: echo suppression off
  kUsbHandset,  // the USB phone handset
};

enum class AudioQuality {
  kDefault,          // "Quality" 50
  kLowerBandwidth,   // below 50 (stored as 30)
  kHigherQuality,    // above 50 (stored as 70)
};

// Echo suppression set -> speakers; else the handset when "UseYLHandsets"
// is set; else the headset.
TalkMode ReadTalkMode(const Settings& settings);
// "Quality": 50 default, below lower bandwidth, above higher quality. An
// absent value reads as 25, so a phone never set up offers lower bandwidth.
AudioQuality ReadAudioQuality(const Settings& settings);
int QualityValue(AudioQuality quality);

// Stores the choices (both hives). A handset choice is stored as off when
// `handsetAvailable` is false (its component cannot be had).
void StoreTalkMode(const Settings& settings, TalkMode mode, AudioQuality quality, bool handsetAvailable);

}  // namespace telvano
