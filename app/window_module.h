#pragma once
// The phone window is a module beside the program, opened only when the
// window is shown, so that a phone without one never maps the window
// toolkit.

#include <string>

#include "foundation/process_context.h"
#include "phone/startup/program_start.h"

namespace telvano {

// True when the environment names a display to show the window on (an X11
// or Wayland display, or an explicitly chosen Qt platform).
bool WindowDisplayAvailable();

// Where the window module of the program at `programPath` is: beside it.
std::string WindowModulePath(const std::string& programPath);

// Whether that module is there, so that a start can tell whether it can
// run the window phone without loading it yet.
bool WindowModulePresent(const std::string& programPath);

// Opens the module and runs the phone with its window (RunPhoneWindow);
// the exit status. A module that cannot be opened is reported on stderr
// with the reason, and gives 1.
int RunWindowModule(const std::string& programPath, int argc, char** argv, const ProcessOptions& options,
                    ProgramStart& start);

}  // namespace telvano
