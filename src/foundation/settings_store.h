#pragma once
// Two-layer settings over the user and machine hive files, below the
// product key "Software\Orrisfield\Telvano\<subkey>". Every value is text;
// typed readers treat an empty value as absent; a stored value longer than
// 259 characters is absent. No cache: every call reads or rewrites the
// file. Safe to call from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/home_paths.h"
#include "platform/hive/hive_document.h"

namespace telvano {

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
  //
  // Writes of machine values alone (WriteMachine*, DeleteMachineKey) that
  // the machine hive refuses (no rights) go to this user's overlay of it,
  // paths().machineOverlay, and machine reads look there first: a single
  // value in the overlay hides the machine's; a list ("<name>\Details") is
  // copied there whole on the first refused change and read from the copy
  // from then on, so deleted items stay deleted.
  void WriteText(std::string_view subkey, std::string_view value, std::string_view text) const;
  void WriteInt(std::string_view subkey, std::string_view value, int v) const;
  void WriteBool(std::string_view subkey, std::string_view value, bool v) const;
  void WriteUserText(std::string_view subkey, std::string_view value, std::string_view text) const;
  void WriteUserInt(std::string_view subkey, std::string_view value, int v) const;
  void WriteUserBool(std::string_view subkey, std::string_view value, bool v) const;
  void WriteMachineText(std::string_view subkey, std::string_view value, std::string_view text) const;
  void WriteMachineInt(std::string_view subkey, std::string_view value, int v) const;
  void DeleteUserValue(std::string_view subkey, std::string_view value) const;
  // Removes a machine key with all its values and subkeys.
  void DeleteMachineKey(std::string_view subkey) const;
  // True when the machine key (or a key below it) exists.
  bool HasMachineKey(std::string_view subkey) const;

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
  std::optional<std::string> ValueIn(const platform::HiveDocument& doc, Hive hive, std::string_view keyPath,
                                     std::string_view value) const;
  std::optional<std::string> ReadMachineValue(std::string_view subkey, std::string_view value) const;
  // The list key "<name>\Details" that `subkey` is or lies in.
  static std::optional<std::string> ListKeyOf(std::string_view subkey);
  static std::string MachineKeyPath(std::string_view subkey);
  // The document a machine list is read from: the overlay once it holds
  // the list, else the machine hive.
  platform::HiveDocument MachineDocumentFor(std::string_view subkey) const;
  bool StoredForm(std::string_view value, std::string_view text, std::string& stored) const;
  int MachineFileMode() const;
  bool ChangeMachine(std::string_view subkey, bool overlayOnFailure,
                     const std::function<bool(platform::HiveDocument&)>& change) const;
  bool WriteMachineValue(std::string_view subkey, std::string_view value, const std::string& stored,
                         bool overlayOnFailure) const;
  std::optional<std::string> ReadValue(Hive hive, std::string_view subkey, std::string_view value) const;
  std::optional<std::string> ReadShared(std::string_view subkey, std::string_view value) const;
  bool WriteValue(Hive hive, std::string_view subkey, std::string_view value, std::string_view text) const;
  const std::string& HivePath(Hive hive) const;

  HomePaths paths_;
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
