#pragma once
// Installing from the setup file: every item of the archive to its place
// (the tones decoded from MPEG audio to WAV), the program and its
// uninstaller copy each ending in their mode marker, the link on the PATH,
// the menu entry, icons, run at logon and the uninstall record.
//
// Nothing reaches its final place before the whole archive has passed its
// checksum: items are written beside their destinations first and moved in
// only then, so a damaged or cut setup file installs nothing.

#include <cstdint>
#include <string>

#include "foundation/settings.h"
#include "setup/install/install_locations.h"

namespace telvano::install {

inline constexpr const char* kInstallErrorTitle = "Install Error";
inline constexpr const char* kCorruptSetupText =
    "Installation file corrupt.\n\nA checksum error was detected in your install file, please redownload file and "
    "install again.";

// What the installation reports to, and asks of, the page it runs in.
class InstallProgress {
 public:
  virtual ~InstallProgress() = default;
  virtual void SetLine(int line, const std::string& text) = 0;
  virtual void SetFraction(double fraction) = 0;
  // Handles waiting events; true once the user has cancelled.
  virtual bool Cancelled() = 0;
  virtual void ShowError(const std::string& title, const std::string& text) = 0;
};

enum class InstallOutcome { kInstalled, kCancelled, kFailed };

struct InstallResult {
  InstallOutcome outcome = InstallOutcome::kFailed;
  std::string program;  // the installed program, to start with "-install"
};

InstallResult RunInstallation(const std::string& setupFile, const InstallLocations& where, const Settings& settings,
                              InstallProgress& progress);

}  // namespace telvano::install
