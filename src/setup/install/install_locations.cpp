/*
 * Works out the folders of an installation from the home folder, the XDG settings and the scope.
 * InstallLocationsOfThisProcess gathers these from the environment and the effective user and
 * hands them to InstallLocationsFor, which reads no environment and touches no disk, so the same
 * arguments give the same folders.
 */
#include "setup/install/install_locations.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/fs/files.h"

namespace telvano::install {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
// XDG base folders must be absolute; anything else is ignored.
std::string Absolute(const std::string& path, const std::string& fallback) {
  return !path.empty() && path[0] == '/' ? path : fallback;
}
}  // namespace

InstallLocations InstallLocationsFor(const std::string& home, const std::string& xdgDataHome,
                                     const std::string& xdgConfigHome, const std::string& tmpDir, bool root) {
  InstallLocations l;
  l.allUsers = root;
  const std::string data = Absolute(xdgDataHome, home + "/.local/share");
  const std::string config = Absolute(xdgConfigHome, home + "/.config");
  // Both autostart folders are set in either scope, since the run-at-logon choice can move between
  // them.
  l.userAutostart = config + "/autostart";
  l.systemAutostart = "/etc/xdg/autostart";
  l.tempFolder = Absolute(tmpDir, "/tmp");
  if (root) {
    l.installFolder = "/opt/telvano";
    l.binFolder = "/usr/local/bin";
    l.applicationsFolder = "/usr/local/share/applications";
    l.iconTheme = "/usr/local/share/icons/hicolor";
  } else {
    l.installFolder = home + "/.local/opt/telvano";
    l.binFolder = home + "/.local/bin";
    l.applicationsFolder = data + "/applications";
    l.iconTheme = data + "/icons/hicolor";
  }
  return l;
}

InstallLocations InstallLocationsOfThisProcess() {
  // Root installs for every user unless TELVANO_INSTALL_SCOPE=user asks for
  // root's own (a build machine or a test running as root).
  const std::string scope = Env("TELVANO_INSTALL_SCOPE");
  // "all" wins even without root and "user" wins even with it; an unset or other value leaves the
  // decision to the effective user id.
  const bool allUsers = scope == "all" || (scope != "user" && ::geteuid() == 0);
  return InstallLocationsFor(platform::HomeDirectory(), Env("XDG_DATA_HOME"), Env("XDG_CONFIG_HOME"), Env("TMPDIR"),
                             allUsers);
}

}  // namespace telvano::install
