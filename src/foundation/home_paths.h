#pragma once
// Where the phone keeps its files. TELVANO_HOME=DIR puts all of them under
// DIR (so several phones can run side by side); otherwise the XDG folders
// of the user and /etc/telvano for the machine hive.

#include <string>

namespace telvano {

struct HomePaths {
  std::string userHive;     // user.reg
  std::string machineHive;  // machine.reg
  std::string keyFile;      // per-user key protecting stored credentials
  std::string runtimeDir;   // single-instance socket and start-up lock
  std::string homeDir;      // TELVANO_HOME when set, else empty
  // Default user data folder when the hive names none.
  std::string defaultUserData;
  // The application-data folder the defaults above sit in (the XDG data
  // folder, or TELVANO_HOME); the shared data folder falls back to
  // "Orrisfield/Telvano Shared" inside it.
  std::string defaultAppData;

  static HomePaths FromEnvironment();
  // Everything under `dir`, as TELVANO_HOME=dir gives.
  static HomePaths Under(const std::string& dir);
};

}  // namespace telvano
