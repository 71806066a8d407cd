#include "ui/window/window_audio.h"

#include <algorithm>
#include <span>

namespace telvano {

WindowAudioLink::WindowAudioLink(MainWindow& window, SoundPlayer& speaker, CaptureMicrophone& microphone)
    : window_(window), speaker_(speaker), microphone_(microphone) {
  speaker_.SetListener(this, kSpeakerCookie);
  microphone_.SetListener(this, kMicrophoneCookie);
  window_.SetVolumeHandler([this](bool microphoneSlider, int db) {
    if (microphoneSlider) {
      microphone_.SetVolume(db);
    } else {
      speaker_.SetVolume(db);
    }
  });
  // Nothing is playing or capturing yet as far as the meters know.
  window_.SetSpeakerLevels({});
  window_.SetMicrophoneLevels({});
}

WindowAudioLink::~WindowAudioLink() {
  window_.SetVolumeHandler(nullptr);
  speaker_.SetListener(nullptr, 0);
  microphone_.SetListener(nullptr, 0);
}

void WindowAudioLink::Stopped(int cookie) {
  if (cookie == kMicrophoneCookie) {
    window_.SetMicrophoneLevels({});
  } else {
    window_.SetSpeakerLevels({});
  }
}

void WindowAudioLink::Levels(const AudioLevels& levels, int cookie) {
  const size_t count = std::min<size_t>(levels.channels, kMaxLevelChannels);
  const std::span<const int8_t> span(levels.level, count);
  if (cookie == kMicrophoneCookie) {
    window_.SetMicrophoneLevels(span);
  } else {
    window_.SetSpeakerLevels(span);
  }
  // A current intercom call stays up while its audio flows.
  if (PhoneController* controller = window_.controller()) controller->OnLocalAudioLevel();
}

}  // namespace telvano
