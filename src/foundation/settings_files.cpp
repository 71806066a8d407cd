#include "foundation/settings_files.h"

#include "platform/crypto/credential_protection.h"
#include "platform/fs/files.h"
#include "platform/hive/hive_file.h"

namespace telvano {

namespace {

std::string LimitText() { return std::to_string(platform::kMaxHiveFileBytes / (1024 * 1024)) + " MB"; }

std::string TypeText(const std::string& path) { return platform::FileTypeName(platform::TypeOfFile(path)); }

const char* KeyProblem(platform::KeyFileState state) {
  using platform::KeyFileState;
  switch (state) {
    case KeyFileState::kSymlink: return "it is a symbolic link";
    case KeyFileState::kNotAFile: return "it is not a regular file";
    case KeyFileState::kNotMine: return "it belongs to another user";
    case KeyFileState::kOpenToOthers: return "other users may read or change it";
    case KeyFileState::kDamaged: return "it is damaged";
    case KeyFileState::kMissing:
    case KeyFileState::kUsable: break;
  }
  return nullptr;
}

}  // namespace

SettingsFilesReport CheckSettingsFiles(const HomePaths& paths) {
  using platform::HiveState;
  SettingsFilesReport report;
  switch (platform::CheckHive(paths.userHive)) {
    case HiveState::kNotAFile:
      report.refusal = "cannot use the settings file " + paths.userHive + ": it is " + TypeText(paths.userHive) +
                       ", not a regular file. Move it away, then start Telvano again.";
      break;
    case HiveState::kTooLarge:
      report.notices.push_back("Settings file larger than " + LimitText() + ", not used: " + paths.userHive);
      report.notices.push_back("Telvano runs with default settings and does not change that file.");
      break;
    case HiveState::kUnreadable:
      report.notices.push_back("Settings file cannot be read, not used: " + paths.userHive);
      report.notices.push_back("Telvano runs with default settings and does not change that file.");
      break;
    case HiveState::kMissing:
    case HiveState::kUsable:
      break;
  }
  switch (platform::CheckHive(paths.machineHive)) {
    case HiveState::kNotAFile:
      report.notices.push_back("Machine settings file is " + TypeText(paths.machineHive) +
                               ", not a regular file, and is not used: " + paths.machineHive);
      break;
    case HiveState::kTooLarge:
      report.notices.push_back("Machine settings file larger than " + LimitText() + ", not used: " + paths.machineHive);
      break;
    case HiveState::kUnreadable:
      report.notices.push_back("Machine settings file cannot be read, not used: " + paths.machineHive);
      break;
    case HiveState::kMissing:
    case HiveState::kUsable:
      break;
  }
  if (const char* problem = KeyProblem(platform::CheckKeyFile(paths.keyFile))) {
    report.notices.push_back("Password key file not used (" + std::string(problem) + "): " + paths.keyFile);
    report.notices.push_back(
        "Stored passwords cannot be decrypted and new ones are not saved until it is your own file with mode 0600.");
  }
  return report;
}

}  // namespace telvano
