#pragma once
// Two-layer settings over the user and machine hive files, below the
// product key "Software\Orrisfield\Telvano\<subkey>". Every value is text;
// typed readers treat an empty value as absent; a stored value longer than
// 259 characters is absent. No cache of values: every read looks at the
// file (reusing its parsed copy while the file is unchanged on disk) and
// every write rewrites it. Safe to call from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/home_paths.h"

namespace telvano {

namespace platform {
class HiveFile;
}

inline constexpr size_t kMaxTextLength = 259;

class SettingsList;

class SettingsStore {
 public:
  enum class Hive { kUser, kMachine };

  explicit SettingsStore(HomePaths paths);

  const HomePaths& paths() const { return paths_; }

  // User, then machine.
  std::string ReadText(std::string_view subkey, std::string_view value, std::string_view def) const;
  int ReadInt(std::string_view subkey, std::string_view value, int def) const;
  bool ReadBool(std::string_view subkey, std::string_view value, bool def) const;
  // User only.
  std::string ReadUserText(std::string_view subkey, std::string_view value, std::string_view def) const;
  int ReadUserInt(std::string_view subkey, std::string_view value, int def) const;
  bool ReadUserBool(std::string_view subkey, std::string_view value, bool def) const;
  // Machine only (the numbered lists live there).
  std::string ReadMachineText(std::string_view subkey, std::string_view value, std::string_view def) const;
  int ReadMachineInt(std::string_view subkey, std::string_view value, int def) const;

  // Machine, then user; a machine hive without write rights is skipped.
  void WriteText(std::string_view subkey, std::string_view value, std::string_view text) const;
  void WriteInt(std::string_view subkey, std::string_view value, int v) const;
  void WriteBool(std::string_view subkey, std::string_view value, bool v) const;
  void WriteUserText(std::string_view subkey, std::string_view value, std::string_view text) const;
  void WriteUserInt(std::string_view subkey, std::string_view value, int v) const;
  void WriteUserBool(std::string_view subkey, std::string_view value, bool v) const;
  void WriteMachineText(std::string_view subkey, std::string_view value, std::string_view text) const;
  void WriteMachineInt(std::string_view subkey, std::string_view value, int v) const;
  void DeleteUserValue(std::string_view subkey, std::string_view value) const;

  // "Line%d" of line index 0-5, or "DefaultLine" when its "UseDefault"
  // (default 1) is set: the subkey the line's account values come from.
  std::string AccountSubkey(int lineIndex) const;

  // The named folder (subkey "Folders"), created and stored on first use:
  // in both hives, or in the user hive alone when it lies in one of the
  // user's own folders.
  std::string ReadFolder(std::string_view name) const;
  // Orrisfield/Telvano inside the application-data folder; created.
  std::string UserDataFolder() const;
  std::string SharedDataFolder() const;

  // The numbered list "<name>\Details" in the machine hive.
  SettingsList OpenList(std::string_view listName) const;
  // The smallest entry number above `after` and below `maxId` whose subkey
  // exists below `listKey` in the machine hive; -1 when there is none. One
  // read of the hive, however large "MaxID" is.
  int NextListEntry(std::string_view listKey, int after, int maxId) const;

  // Values stored in the protected form ("ProxyPassword",
  // "MailSMTPHost", "CorvessaAccessCode").
  static bool IsCredentialValue(std::string_view value);

 private:
  // The stored text (turned back to plain text for credentials), or nullopt
  // when absent or longer than 259 characters.
  std::optional<std::string> ReadRaw(Hive hive, std::string_view keyPath, std::string_view value) const;
  std::optional<std::string> ReadValue(Hive hive, std::string_view subkey, std::string_view value) const;
  std::optional<std::string> ReadShared(std::string_view subkey, std::string_view value) const;
  bool WriteValue(Hive hive, std::string_view subkey, std::string_view value, std::string_view text) const;
  const platform::HiveFile& HiveOf(Hive hive) const;

  HomePaths paths_;
  // Shared by copies of this store, which name the same files.
  std::shared_ptr<const platform::HiveFile> userHive_;
  std::shared_ptr<const platform::HiveFile> machineHive_;
};

// Iteration over a numbered list in ascending number, skipping gaps:
//   for (auto list = store.OpenList("Hotkey"); list.NextEntry();)
//     store.ReadMachineInt(list.EntryKey(list.number()), "Key", 0);
class SettingsList {
 public:
  SettingsList(const SettingsStore& store, std::string listKey, int maxId);
  bool NextEntry();
  int number() const { return number_; }
  // The subkey of entry `number`, "<list>\Details\<number>".
  std::string EntryKey(int number) const;
  int maxId() const { return maxId_; }

 private:
  const SettingsStore* store_;
  std::string listKey_;
  int maxId_;
  int number_ = -1;
};

}  // namespace telvano
