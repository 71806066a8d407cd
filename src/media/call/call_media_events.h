#pragma once
// What the media side of a call reports, on the GUI thread. The defaults
// ignore everything.

#include <cstdint>

#include "media/stream/levels.h"

namespace telvano {

class CallMediaEvents {
 public:
  virtual ~CallMediaEvents() = default;
  // The stream played into the call stopped or could not start.
  virtual void OnPlaybackFailed() {}
  // The 8000 Hz mono gated recording stopped or could not start.
  virtual void OnMonoRecordingStopped() {}
  // The gated recording of the far end stopped.
  virtual void OnRecordingStopped() {}
  // Position report of the gated recording (milliseconds).
  virtual void OnRecordingPosition(int64_t ms) { (void)ms; }
  // Far-end level during the gated recording (dB).
  virtual void OnRecordingLevel(int db) { (void)db; }
  // Position report of the stream played into the call (milliseconds).
  virtual void OnPlaybackPosition(int64_t ms) { (void)ms; }
  // Levels of the stream played into the call.
  virtual void OnPlaybackLevels(const AudioLevels& levels) { (void)levels; }
};

}  // namespace telvano
