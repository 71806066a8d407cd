#pragma once
// What start-up tells the user about the files the settings live in: the
// user hive, the machine hive and the key file of the stored passwords.
// Looks only; never opens a FIFO or a device and changes nothing.

#include <string>
#include <vector>

#include "foundation/home_paths.h"

namespace telvano {

struct SettingsFilesReport {
  // Set when the phone must not start: something other than a regular file
  // (a FIFO, a device, a folder) stands at the user hive's path.
  std::string refusal;
  // Problems the phone starts with anyway, one log line each, to be logged
  // as errors once the window's status list can show them.
  std::vector<std::string> notices;
};

SettingsFilesReport CheckSettingsFiles(const HomePaths& paths);

}  // namespace telvano
