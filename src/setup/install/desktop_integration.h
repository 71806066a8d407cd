#pragma once
// The installed program on the desktop: its applications-menu entry, its
// icons in the hicolor theme and its run-at-logon (autostart) entries.

#include <string>

#include "setup/install/install_locations.h"

namespace telvano::install {

// A desktop entry's Exec value: `program` quoted and escaped as the desktop
// entry rules ask, then the arguments (plain words).
std::string DesktopExec(const std::string& program, const std::string& arguments);

// The menu entry for the program at `program`.
std::string ApplicationEntry(const std::string& program);
// The autostart entry: the program started with "-logon" (hidden in the tray).
std::string AutostartEntry(const std::string& program);

// Writes the menu entry and copies the icons from the installation folder
// into the theme (48, 128 and 256 pixel PNGs and the scalable SVG).
bool InstallMenuEntryAndIcons(const InstallLocations& where);
void RemoveMenuEntryAndIcons(const InstallLocations& where);

// Run at logon. "Every user" is the system autostart folder, "this user"
// the user's own.
struct RunAtLogon {
  bool enabled = false;
  bool thisUserOnly = false;
};
// Enabled when either entry exists; "this user" only when the user's entry
// exists and the system's does not.
RunAtLogon ReadRunAtLogon(const InstallLocations& where);
// Enabled for every user: the system entry is written and the user's
// removed; for this user: the reverse; disabled: both removed. False when
// an entry could not be written (the system folder needs root).
bool StoreRunAtLogon(const InstallLocations& where, RunAtLogon choice, const std::string& program);

// Writes `text` to `path` through a temporary file and a rename.
bool WriteFileReplacing(const std::string& path, const std::string& text, int mode);

}  // namespace telvano::install
