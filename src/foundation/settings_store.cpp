#include "foundation/settings_store.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/settings_keys.h"
#include "foundation/text_case.h"
#include "platform/crypto/credential_protection.h"
#include "platform/fs/files.h"
#include "platform/hive/hive_file.h"

namespace telvano {

namespace {

constexpr std::string_view kProductKey = "Software\\Orrisfield\\Telvano\\";
constexpr std::string_view kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr int kUserFolderMode = 0700;
// Stands in for the access list that opens the shared folders to every
// user: owner and group only, nothing world-writable.
constexpr int kSharedFolderMode = 0770;

std::string RootOf(SettingsHive hive) {
  return hive == SettingsHive::kUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
}

// An empty subkey names the product key itself.
std::string ProductKey(std::string_view subkey) {
  std::string key(kProductKey);
  if (subkey.empty()) key.pop_back();
  key += subkey;
  return key;
}

}  // namespace

SettingsStore::SettingsStore(HomePaths paths)
    : paths_(std::move(paths)),
      userHive_(std::make_shared<const platform::HiveFile>(paths_.userHive)),
      machineHive_(std::make_shared<const platform::HiveFile>(paths_.machineHive)),
      overlayHive_(std::make_shared<const platform::HiveFile>(paths_.machineOverlay)) {}

bool SettingsStore::IsCredentialValue(std::string_view value) {
  return EqualsNoCase(value, "ProxyPassword") || EqualsNoCase(value, "MailSMTPHost") ||
         EqualsNoCase(value, "CorvessaAccessCode");
}

int SettingsStore::ProtectClearCredentials() const {
  const std::string product = RootOf(Hive::kUser) + std::string(kProductKey);
  auto clear = [&](const platform::HiveDocument::Entry& e) {
    return IsCredentialValue(e.name) && !e.value.empty() && StartsWithNoCase(e.key, product) &&
           !platform::LooksProtected(e.value);
  };
  // Looked at first, so that a hive without clear values is not rewritten.
  const auto current = userHive_->Read()->Values();
  if (std::none_of(current.begin(), current.end(), clear)) return 0;
  int count = 0;
  userHive_->Update(HiveMode(Hive::kUser), [&](platform::HiveDocument& doc) {
    for (const auto& e : doc.Values()) {
      if (!clear(e)) continue;
      // The text as a reader sees it: up to its first zero byte.
      const std::string plain = e.value.substr(0, e.value.find('\0'));
      std::optional<std::string> protectedText = platform::ProtectText(paths_.keyFile, plain);
      if (!protectedText) return count > 0;  // no key: leave the rest as it is
      doc.Set(e.key, e.name, *protectedText);
      ++count;
    }
    return count > 0;
  });
  return count;
}

const platform::HiveFile& SettingsStore::HiveOf(Hive hive) const {
  return hive == Hive::kUser ? *userHive_ : *machineHive_;
}

// The machine hive is readable by every user (it carries presets for all
// of them); the user hive and anything under TELVANO_HOME are private.
int SettingsStore::HiveMode(Hive hive) const {
  return (hive == Hive::kMachine && paths_.homeDir.empty()) ? 0644 : 0600;
}

std::optional<std::string> SettingsStore::ReadRaw(Hive hive, std::string_view keyPath, std::string_view value) const {
  return ValueIn(*HiveOf(hive).Read(), hive, keyPath, value);
}

std::optional<std::string> SettingsStore::ValueIn(const platform::HiveDocument& doc, Hive hive,
                                                  std::string_view keyPath, std::string_view value) const {
  std::optional<std::string> text = doc.Get(RootOf(hive) + std::string(keyPath), value);
  if (!text) return std::nullopt;
  // A string value ends at its first zero byte.
  text->resize(std::min(text->size(), text->find('\0')));
  if (IsCredentialValue(value) && !text->empty()) {
    if (std::optional<std::string> plain = platform::UnprotectText(paths_.keyFile, *text)) {
      *text = std::move(*plain);
      text->resize(std::min(text->size(), text->find('\0')));
    }
  }
  if (text->size() > kMaxTextLength) return std::nullopt;
  return text;
}

std::optional<std::string> SettingsStore::ListKeyOf(std::string_view subkey) {
  // "<List>\Details" and everything below it.
  size_t slash = subkey.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view rest = subkey.substr(slash + 1);
  std::string_view second = rest.substr(0, rest.find('\\'));
  if (!EqualsNoCase(second, "Details")) return std::nullopt;
  return std::string(subkey.substr(0, slash + 1 + second.size()));
}

std::string SettingsStore::MachineKeyPath(std::string_view subkey) { return RootOf(Hive::kMachine) + ProductKey(subkey); }

std::shared_ptr<const platform::HiveDocument> SettingsStore::MachineDocumentFor(std::string_view subkey) const {
  if (std::optional<std::string> list = ListKeyOf(subkey)) {
    // A list copied to the overlay is read from there alone, so that the
    // items this user deleted stay deleted.
    std::shared_ptr<const platform::HiveDocument> overlay = overlayHive_->Read();
    if (overlay->HasKey(MachineKeyPath(*list))) return overlay;
  }
  return machineHive_->Read();
}

std::optional<std::string> SettingsStore::ReadMachineValue(std::string_view subkey, std::string_view value) const {
  std::string keyPath = ProductKey(subkey);
  if (ListKeyOf(subkey)) return ValueIn(*MachineDocumentFor(subkey), Hive::kMachine, keyPath, value);
  // Single values: this user's overlay copy first, then the machine hive.
  if (auto v = ValueIn(*overlayHive_->Read(), Hive::kMachine, keyPath, value)) return v;
  return ValueIn(*machineHive_->Read(), Hive::kMachine, keyPath, value);
}

std::optional<std::string> SettingsStore::ReadValue(Hive hive, std::string_view subkey, std::string_view value) const {
  if (hive == Hive::kMachine) return ReadMachineValue(subkey, value);
  return ReadRaw(hive, ProductKey(subkey), value);
}

bool SettingsStore::ChangeMachine(std::string_view subkey,
                                  const std::function<bool(platform::HiveDocument&)>& change) const {
  std::optional<std::string> list = ListKeyOf(subkey);
  if (!list) {
    if (machineHive_->Update(HiveMode(Hive::kMachine), change)) return true;
    return overlayHive_->Update(0600, change);
  }
  std::string listPath = MachineKeyPath(*list);
  // Once this user has a copy of the list, the copy is the list.
  if (!overlayHive_->Read()->HasKey(listPath) && machineHive_->Update(HiveMode(Hive::kMachine), change)) {
    return true;
  }
  return overlayHive_->Update(0600, [&](platform::HiveDocument& doc) {
    if (!doc.HasKey(listPath)) {
      // This user's first change: start from the machine's list (the
      // administrator's presets) so that none of it is lost.
      for (const auto& entry : machineHive_->Read()->Values()) {
        std::string_view k = entry.key;
        if (EqualsNoCase(k, listPath) ||
            (k.size() > listPath.size() && k[listPath.size()] == '\\' && StartsWithNoCase(k, listPath))) {
          doc.Set(entry.key, entry.name, entry.value);
        }
      }
      doc.AddKey(listPath);
    }
    change(doc);
    return true;
  });
}

bool SettingsStore::WriteValue(Hive hive, std::string_view subkey, std::string_view value, std::string_view text) const {
  std::string stored(text);
  if (IsCredentialValue(value) && !text.empty()) {
    std::optional<std::string> protectedText = platform::ProtectText(paths_.keyFile, text);
    if (!protectedText) return false;  // never store a credential in the clear
    stored = std::move(*protectedText);
  }
  std::string key = RootOf(hive) + ProductKey(subkey);
  auto set = [&](platform::HiveDocument& doc) {
    doc.Set(key, value, stored);
    return true;
  };
  if (hive == Hive::kUser) return userHive_->Update(HiveMode(hive), set);
  if (!ChangeMachine(subkey, set)) return false;
  if (!ListKeyOf(subkey) && platform::FileExists(paths_.machineOverlay)) {
    // Written to the machine hive itself: an older overlay copy of the
    // value would hide it.
    overlayHive_->Update(0600, [&](platform::HiveDocument& doc) {
      std::optional<std::string> copy = doc.Get(key, value);
      return copy && *copy != stored && doc.Delete(key, value);
    });
  }
  return true;
}

void SettingsStore::DeleteValue(Hive hive, std::string_view subkey, std::string_view value) const {
  std::string key = RootOf(hive) + ProductKey(subkey);
  auto remove = [&](platform::HiveDocument& doc) { return doc.Delete(key, value); };
  if (hive == Hive::kUser) {
    userHive_->Update(HiveMode(hive), remove);
  } else {
    ChangeMachine(subkey, remove);
  }
}

void SettingsStore::DeleteKey(Hive hive, std::string_view subkey) const {
  std::string key = RootOf(hive) + ProductKey(subkey);
  auto remove = [&](platform::HiveDocument& doc) { return doc.DeleteKey(key); };
  if (hive == Hive::kUser) {
    userHive_->Update(HiveMode(hive), remove);
  } else {
    ChangeMachine(subkey, remove);
  }
}

bool SettingsStore::HasKey(Hive hive, std::string_view subkey) const {
  std::string key = RootOf(hive) + ProductKey(subkey);
  if (hive == Hive::kUser) return userHive_->Read()->HasKey(key);
  if (ListKeyOf(subkey)) return MachineDocumentFor(subkey)->HasKey(key);
  return overlayHive_->Read()->HasKey(key) || machineHive_->Read()->HasKey(key);
}

std::string SettingsStore::UserDataFolder() const {
  std::optional<std::string> appData = ReadRaw(Hive::kUser, kShellFolders, "AppData");
  std::string folder =
      (appData && !appData->empty()) ? *appData + "/Orrisfield/Telvano" : paths_.defaultUserData;
  platform::MakeDirectories(folder, kUserFolderMode);
  return folder;
}

std::string SettingsStore::DocumentsFolder() const {
  std::optional<std::string> personal = ReadRaw(Hive::kUser, kShellFolders, "Personal");
  if (personal && !personal->empty()) return *personal;
  if (!paths_.documentsDir.empty()) return paths_.documentsDir;
  std::optional<std::string> appData = ReadRaw(Hive::kUser, kShellFolders, "AppData");
  return (appData && !appData->empty()) ? *appData : paths_.defaultAppData;
}

std::string SettingsStore::SharedDataFolder() const {
  std::string folder;
  std::optional<std::string> common = ReadRaw(Hive::kMachine, kShellFolders, "Common AppData");
  if (common && !common->empty()) {
    folder = *common + "/Orrisfield/Telvano";
  } else {
    std::optional<std::string> appData = ReadRaw(Hive::kUser, kShellFolders, "AppData");
    std::string base = (appData && !appData->empty()) ? *appData : paths_.defaultAppData;
    folder = base + "/Orrisfield/Telvano Shared";
  }
  platform::MakeDirectories(folder, kSharedFolderMode);
  return folder;
}

std::string SettingsStore::ReadFolder(std::string_view name) const {
  std::string path = ReadText(kFoldersSubkey, name, "");
  if (!path.empty()) return path;
  path = SharedDataFolder() + "/" + std::string(name);
  platform::MakeDirectories(path, kSharedFolderMode);
  // A folder in this user's home is no use to the others (and may be closed
  // to them): the machine hive does not get it.
  if (paths_.IsPersonalPath(path)) {
    WriteUserText(kFoldersSubkey, name, path);
  } else {
    WriteText(kFoldersSubkey, name, path);
  }
  return path;
}

int SettingsStore::NextListEntry(std::string_view listKey, int after, int maxId) const {
  std::shared_ptr<const platform::HiveDocument> doc = MachineDocumentFor(listKey);
  int best = -1;
  for (const std::string& name : doc->SubkeyNames(RootOf(Hive::kMachine) + ProductKey(listKey))) {
    // Entry subkeys are named by the plain decimal number ("3", not "03").
    if (name.empty() || name.size() > 10 || (name.size() > 1 && name[0] == '0')) continue;
    bool digits = true;
    int64_t n = 0;
    for (char c : name) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (!digits || n <= after || n >= maxId) continue;
    if (best < 0 || n < best) best = static_cast<int>(n);
  }
  return best;
}

}  // namespace telvano
