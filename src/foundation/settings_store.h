#pragma once
// The phone's settings: the user and machine hive files, below the product
// key "Software\Orrisfield\Telvano\<subkey>". A stored value longer than 259
// characters is absent; credentials are stored in the protected form. No
// cache: every call reads or rewrites the file. Safe to call from any
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/home_paths.h"
#include "foundation/settings.h"

namespace telvano {

class SettingsStore final : public Settings {
 public:
  explicit SettingsStore(HomePaths paths);

  const HomePaths& paths() const { return paths_; }

  std::optional<std::string> ReadValue(Hive hive, std::string_view subkey, std::string_view value) const override;
  bool WriteValue(Hive hive, std::string_view subkey, std::string_view value, std::string_view text) const override;
  void DeleteValue(Hive hive, std::string_view subkey, std::string_view value) const override;
  // One read of the hive, however large "MaxID" is.
  int NextListEntry(std::string_view listKey, int after, int maxId) const override;
  // Stored in both hives, or in the user hive alone when the folder lies
  // in one of the user's own folders.
  std::string ReadFolder(std::string_view name) const override;

  // Orrisfield/Telvano inside the application-data folder; created.
  std::string UserDataFolder() const;
  std::string SharedDataFolder() const;

  // Values stored in the protected form ("ProxyPassword",
  // "MailSMTPHost", "CorvessaAccessCode").
  static bool IsCredentialValue(std::string_view value);

 private:
  // The stored text (turned back to plain text for credentials), or nullopt
  // when absent or longer than 259 characters.
  std::optional<std::string> ReadRaw(Hive hive, std::string_view keyPath, std::string_view value) const;
  const std::string& HivePath(Hive hive) const;
  int HiveMode(Hive hive) const;

  HomePaths paths_;
};

}  // namespace telvano
