#pragma once
// The phone with its window: what `telvano` runs when it is not asked for
// --headless and a display is there. This code and the window toolkit are
// a module of their own, telvano-window.so beside the program, which the
// program opens only when it shows the window; the module uses the
// program's own copy of everything below the window.

#include "foundation/process_context.h"
#include "phone/startup/program_start.h"

namespace telvano {

// Builds the process context and the phone (the sound devices, the SIP
// engine, six Lines, the main window and the phone controller), hands it
// to `start` (which starts the engine with the first-start steps), runs the
// window until the phone is closed (Exit, "-exit", SIGINT or SIGTERM) and
// shuts down in reverse order. Returns the exit status.
int RunPhoneWindow(int argc, char** argv, const ProcessOptions& options, ProgramStart& start);

// RunPhoneWindow as the module exports it, under a name that does not
// depend on how the compiler spells C++ names.
using RunPhoneWindowEntry = int (*)(int argc, char** argv, const ProcessOptions& options, ProgramStart& start);
inline constexpr char kRunPhoneWindowSymbol[] = "TelvanoRunPhoneWindow";

}  // namespace telvano

extern "C" int TelvanoRunPhoneWindow(int argc, char** argv, const telvano::ProcessOptions& options,
                                     telvano::ProgramStart& start);
