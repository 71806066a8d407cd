#pragma once
// Where the phone keeps its files. TELVANO_HOME=DIR puts all of them under
// DIR (so several phones can run side by side); otherwise the XDG folders
// of the user and /etc/telvano for the machine hive.

#include <string>
#include <vector>

namespace telvano {

struct HomePaths {
  std::string userHive;     // user.reg
  std::string machineHive;  // machine.reg
  // machine-overlay.reg beside the user hive: this user's own copy of the
  // machine values it could not write to the machine hive.
  std::string machineOverlay;
  std::string keyFile;      // per-user key protecting stored credentials
  std::string runtimeDir;   // single-instance socket and start-up lock
  std::string homeDir;      // TELVANO_HOME when set, else empty
  // Default user data folder when the hive names none.
  std::string defaultUserData;
  // The application-data folder the defaults above sit in (the XDG data
  // folder, or TELVANO_HOME); the shared data folder falls back to
  // "Orrisfield/Telvano Shared" inside it.
  std::string defaultAppData;
  // The desktop's documents folder ($XDG_DOCUMENTS_DIR, else ~/Documents
  // when it exists); empty under TELVANO_HOME and when there is none.
  std::string documentsDir;
  // Folders that belong to this user alone (the home folder and the XDG
  // configuration and data folders). Paths inside them are never written
  // to the machine hive, which every user of the computer reads. Empty
  // under TELVANO_HOME, whose machine hive is that phone's own.
  std::vector<std::string> personalFolders;

  // True when `path` is one of personalFolders or lies inside one.
  bool IsPersonalPath(const std::string& path) const;

  static HomePaths FromEnvironment();
  // Everything under `dir`, as TELVANO_HOME=dir gives.
  static HomePaths Under(const std::string& dir);
};

}  // namespace telvano
