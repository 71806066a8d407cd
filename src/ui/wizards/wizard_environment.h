#pragma once
// What the set-up wizards' pages work with: the settings they store, the
// sound system for their device lists, capture and playback, the clock and
// GUI loop those run on, the log, and the desktop links. GUI thread.

#include <functional>
#include <string>

#include "foundation/clock.h"
#include "foundation/gui_loop.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "media/device/audio_system.h"
#include "ui/controls/field_helpers.h"

namespace telvano {

struct WizardEnvironment {
  const Settings& settings;
  AudioSystem& audio;
  Clock& clock;
  GuiLoop& gui;
  Logger& log;
  // Opens web pages (the tutorials, the sign-up page).
  LinkOpener opener;
  // Starts the desktop's recording mixer; false when there is none.
  std::function<bool()> runRecordMixer;
  // Makes the USB handset's component available (installing it on demand
  // where that is possible); false when it cannot be had. Unset: it cannot.
  std::function<bool()> handsetComponent;
};

// The web pages the wizards link to.
inline constexpr const char* kRecordingTutorialLink = "https://www.orrisfield.com/kb/10010.html";
inline constexpr const char* kSignUpLink = "https://www.orrisfield.com/r/veltrix_signup.html";

// The desktop's recording mixer (pavucontrol's input tab), started
// detached; false when it is not installed.
bool RunDesktopRecordMixer();

}  // namespace telvano
