#pragma once
// The running program's own file, and starting programs with an argument
// vector (never through a shell).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvano::platform {

// Full path of the running program's file; empty when it cannot be told.
std::string OwnProgramPath();

// The last four bytes of the file as a little-endian number; nothing when
// the file cannot be read or is shorter.
std::optional<uint32_t> ReadTrailingWord(const std::string& path);

// Starts `file` with `argv` (argv[0] included) and this process's
// environment, with the termination signals at their defaults and no
// signal blocked, whatever this process does with them. Does not wait for
// it. False, with the reason, when it cannot start.
bool StartProgram(const std::string& file, const std::vector<std::string>& argv, std::string* reason);

}  // namespace telvano::platform
