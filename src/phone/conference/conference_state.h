#pragma once
// What the phone controller keeps about the conference: whether the user
// has set one up (calls made now are invitations), whether the local user
// is in the mix, the look of the Conference button, and the mixer itself.
// The rules that move these live with the controller
// (phone/conference/controller_conference.cpp).
//
// Threads: GUI thread (the mixer runs its own thread).

#include <cstdint>

#include "foundation/clock.h"
#include "media/conference/conference_mixer.h"

namespace telvano {

// How the Conference button looks.
enum class ConferenceButton : int {
  kPlain = 0,     // no conference
  kLit = 1,       // the local user is in the conference
  kBlinking = 2,  // paused: lit and plain in turn every 500 ms
};

inline constexpr int64_t kConferenceBlinkMs = 500;
// The invitation hint follows this long after the last key in the dial box.
inline constexpr int64_t kConferenceHintDelayMs = 3000;

struct ConferenceState {
  explicit ConferenceState(Clock& clock) : mixer(clock) {}

  bool setUp = false;
  bool mixing = false;
  ConferenceButton button = ConferenceButton::kPlain;
  // Seconds since 1970 when the conference was started (the status panel's
  // timer).
  int64_t startTime = 0;
  ConferenceMixer mixer;
};

}  // namespace telvano
