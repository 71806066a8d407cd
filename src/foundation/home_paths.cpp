#include "foundation/home_paths.h"

#include <cstdlib>

#include "platform/fs/files.h"

namespace telvano {

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
}  // namespace

HomePaths HomePaths::Under(const std::string& dir) {
  HomePaths p;
  p.homeDir = dir;
  p.userHive = dir + "/user.reg";
  p.machineHive = dir + "/machine.reg";
  p.machineOverlay = dir + "/machine-overlay.reg";
  p.keyFile = dir + "/user.key";
  p.runtimeDir = dir + "/run";
  p.defaultUserData = dir + "/data";
  p.defaultAppData = dir;
  return p;
}

HomePaths HomePaths::FromEnvironment() {
  std::string home = Env("TELVANO_HOME");
  if (!home.empty()) return Under(home);
  std::string userHome = platform::HomeDirectory();
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty()) config = userHome + "/.config";
  std::string data = Env("XDG_DATA_HOME");
  if (data.empty()) data = userHome + "/.local/share";
  std::string runtime = Env("XDG_RUNTIME_DIR");
  HomePaths p;
  p.userHive = config + "/telvano/user.reg";
  p.machineHive = "/etc/telvano/machine.reg";
  p.machineOverlay = config + "/telvano/machine-overlay.reg";
  p.keyFile = config + "/telvano/user.key";
  // Without a runtime folder from the session, a folder of the user's own.
  p.runtimeDir = runtime.empty() ? config + "/telvano/run" : runtime + "/telvano";
  p.defaultUserData = data + "/Orrisfield/Telvano";
  p.defaultAppData = data;
  p.documentsDir = Env("XDG_DOCUMENTS_DIR");
  if (p.documentsDir.empty() && platform::IsDirectory(userHome + "/Documents")) p.documentsDir = userHome + "/Documents";
  p.personalFolders = {userHome, config, data};
  return p;
}

bool HomePaths::IsPersonalPath(const std::string& path) const {
  for (std::string folder : personalFolders) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A home of "/" (no home at all) would make every path personal.
    if (folder.empty() || folder == "/") continue;
    if (path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace telvano
