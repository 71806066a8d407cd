#pragma once
// Where an installation goes on a freedesktop system. For one user: the
// program in ~/.local/opt/telvano with a link in ~/.local/bin, the menu
// entry and icons below $XDG_DATA_HOME, the logon entry in
// $XDG_CONFIG_HOME/autostart. For every user (run as root): /opt/telvano,
// /usr/local/bin, /usr/local/share, and /etc/xdg/autostart.

#include <string>

namespace telvano::install {

struct InstallLocations {
  bool allUsers = false;
  std::string installFolder;
  std::string binFolder;
  std::string applicationsFolder;  // the .desktop menu entry
  std::string iconTheme;           // .../icons/hicolor
  std::string userAutostart;       // this user's autostart folder
  std::string systemAutostart;     // every user's (writable by root only)
  std::string tempFolder;

  std::string program() const { return installFolder + "/telvano"; }
  std::string uninstaller() const { return installFolder + "/uninst"; }
  std::string desktopEntry() const { return applicationsFolder + "/telvano.desktop"; }
};

// From HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, TMPDIR and whether the
// process runs as root (TELVANO_INSTALL_SCOPE=user or =all overrides).
InstallLocations InstallLocationsFor(const std::string& home, const std::string& xdgDataHome,
                                     const std::string& xdgConfigHome, const std::string& tmpDir, bool root);
InstallLocations InstallLocationsOfThisProcess();

}  // namespace telvano::install
