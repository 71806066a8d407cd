#pragma once
// The phone's settings: the user and machine hive files, below the product
// key "Software\Orrisfield\Telvano\<subkey>". A stored value longer than 259
// characters is absent; credentials are stored in the protected form. No
// cache of values: every read looks at the files (reusing a file's parsed
// copy while it is unchanged on disk) and every write rewrites one. Safe to
// call from any thread.
//
// Machine writes that the machine hive refuses (no rights) go to this
// user's overlay of it, paths().machineOverlay, and machine reads look
// there first: a single value in the overlay hides the machine's; a list
// ("<name>\Details") is copied there whole on its first refused change and
// read from the copy from then on, so deleted items stay deleted.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/home_paths.h"
#include "foundation/settings.h"
#include "platform/hive/hive_document.h"

namespace telvano {

namespace platform {
class HiveFile;
}

class SettingsStore final : public Settings {
 public:
  explicit SettingsStore(HomePaths paths);

  const HomePaths& paths() const { return paths_; }

  std::optional<std::string> ReadValue(Hive hive, std::string_view subkey, std::string_view value) const override;
  bool WriteValue(Hive hive, std::string_view subkey, std::string_view value, std::string_view text) const override;
  void DeleteValue(Hive hive, std::string_view subkey, std::string_view value) const override;
  void DeleteKey(Hive hive, std::string_view subkey) const override;
  bool HasKey(Hive hive, std::string_view subkey) const override;
  // One read of the hive, however large "MaxID" is.
  int NextListEntry(std::string_view listKey, int after, int maxId) const override;
  // Stored in both hives, or in the user hive alone when the folder lies
  // in one of the user's own folders.
  std::string ReadFolder(std::string_view name) const override;

  // Orrisfield/Telvano inside the application-data folder; created.
  std::string UserDataFolder() const;
  std::string SharedDataFolder() const;
  // The user's documents folder: "Personal" of the shell folders (user
  // hive) when set, else the desktop's documents folder, else the
  // application-data folder. Not created.
  std::string DocumentsFolder() const;

  // Values stored in the protected form ("ProxyPassword",
  // "MailSMTPHost", "CorvessaAccessCode").
  static bool IsCredentialValue(std::string_view value);
  // Re-stores in the protected form every credential value of the user
  // hive that is stored in the clear (typed into the file by hand); the
  // number re-stored. A value in the protected form is left alone even
  // when this key cannot read it (another user's, or a key file that is
  // refused now), so nothing stored is lost. Run at start. The machine hive is left alone: its
  // values are shared by every user, and one user's key would lock the
  // others out.
  int ProtectClearCredentials() const;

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
  std::shared_ptr<const platform::HiveDocument> MachineDocumentFor(std::string_view subkey) const;
  // Applies `change` to the machine hive, or to the overlay when the
  // machine hive refuses it or the overlay already holds the list.
  bool ChangeMachine(std::string_view subkey, const std::function<bool(platform::HiveDocument&)>& change) const;
  const platform::HiveFile& HiveOf(Hive hive) const;
  int HiveMode(Hive hive) const;

  HomePaths paths_;
  // The user hive, the machine hive and this user's overlay of it; shared
  // by copies of this store, which name the same files.
  std::shared_ptr<const platform::HiveFile> userHive_;
  std::shared_ptr<const platform::HiveFile> machineHive_;
  std::shared_ptr<const platform::HiveFile> overlayHive_;
};

}  // namespace telvano
