#pragma once
// The phone with its window: what `telvano` runs when it is not asked for
// --headless and a display is there.

#include "foundation/process_context.h"
#include "phone/startup/program_start.h"

namespace telvano {

// True when the environment names a display to show the window on (an X11
// or Wayland display, or an explicitly chosen Qt platform).
bool WindowDisplayAvailable();

// Builds the process context and the phone (the sound devices, the SIP
// engine, six Lines, the main window and the phone controller), hands it
// to `start` (which starts the engine with the first-start steps), runs the
// window until the phone is closed (Exit, "-exit", SIGINT or SIGTERM) and
// shuts down in reverse order. Returns the exit status.
int RunPhoneWindow(int argc, char** argv, const ProcessOptions& options, ProgramStart& start);

}  // namespace telvano
