#pragma once
// Opening a web address, a file or a folder with the desktop's default
// program (the shell's "open" action): xdg-open started with an argument
// vector, never through a shell, so the target's characters are only data.

#include <string>

namespace telvano::platform {

// Starts `program` (looked up on PATH) with the one argument `target` and
// returns at once; the child is reaped in the background. False when the
// target is empty, would read as an option (leading '-'), or the program
// cannot be started.
bool OpenWithDesktop(const std::string& target, const std::string& program = "xdg-open");

}  // namespace telvano::platform
