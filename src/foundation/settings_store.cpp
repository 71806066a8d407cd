#include "foundation/settings_store.h"

#include <climits>
#include <cstdint>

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

std::string RootOf(SettingsStore::Hive hive) {
  return hive == SettingsStore::Hive::kUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
}

std::string ProductKey(std::string_view subkey) {
  std::string key(kProductKey);
  key += subkey;
  return key;
}

// Decimal conversion as atoi does it: leading blanks, a sign, the digits up
// to the first other character; no digits give 0. Out-of-range values stop
// at the int limits.
int ToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<int64_t>(INT_MAX) + 1) break;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int TypedInt(const std::optional<std::string>& v, int def) { return (!v || v->empty()) ? def : ToInt(*v); }
bool TypedBool(const std::optional<std::string>& v, bool def) { return (!v || v->empty()) ? def : (*v)[0] != '0'; }
std::string TypedText(const std::optional<std::string>& v, std::string_view def) {
  return v ? *v : std::string(def);
}

}  // namespace

SettingsStore::SettingsStore(HomePaths paths)
    : paths_(std::move(paths)),
      userHive_(std::make_shared<const platform::HiveFile>(paths_.userHive)),
      machineHive_(std::make_shared<const platform::HiveFile>(paths_.machineHive)) {}

bool SettingsStore::IsCredentialValue(std::string_view value) {
  return EqualsNoCase(value, "ProxyPassword") || EqualsNoCase(value, "MailSMTPHost") ||
         EqualsNoCase(value, "CorvessaAccessCode");
}

const platform::HiveFile& SettingsStore::HiveOf(Hive hive) const {
  return hive == Hive::kUser ? *userHive_ : *machineHive_;
}

std::optional<std::string> SettingsStore::ReadRaw(Hive hive, std::string_view keyPath, std::string_view value) const {
  std::shared_ptr<const platform::HiveDocument> doc = HiveOf(hive).Read();
  std::optional<std::string> text = doc->Get(RootOf(hive) + std::string(keyPath), value);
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

std::optional<std::string> SettingsStore::ReadValue(Hive hive, std::string_view subkey, std::string_view value) const {
  return ReadRaw(hive, ProductKey(subkey), value);
}

std::optional<std::string> SettingsStore::ReadShared(std::string_view subkey, std::string_view value) const {
  if (auto v = ReadValue(Hive::kUser, subkey, value)) return v;
  return ReadValue(Hive::kMachine, subkey, value);
}

bool SettingsStore::WriteValue(Hive hive, std::string_view subkey, std::string_view value, std::string_view text) const {
  std::string stored(text);
  if (IsCredentialValue(value) && !text.empty()) {
    std::optional<std::string> protectedText = platform::ProtectText(paths_.keyFile, text);
    if (!protectedText) return false;  // never store a credential in the clear
    stored = std::move(*protectedText);
  }
  // The machine hive is readable by every user (it carries presets for
  // all of them); the user hive and anything under TELVANO_HOME are private.
  int mode = (hive == Hive::kMachine && paths_.homeDir.empty()) ? 0644 : 0600;
  std::string key = RootOf(hive) + ProductKey(subkey);
  return HiveOf(hive).Update(mode, [&](platform::HiveDocument& doc) {
    doc.Set(key, value, stored);
    return true;
  });
}

std::string SettingsStore::ReadText(std::string_view subkey, std::string_view value, std::string_view def) const {
  return TypedText(ReadShared(subkey, value), def);
}
int SettingsStore::ReadInt(std::string_view subkey, std::string_view value, int def) const {
  return TypedInt(ReadShared(subkey, value), def);
}
bool SettingsStore::ReadBool(std::string_view subkey, std::string_view value, bool def) const {
  return TypedBool(ReadShared(subkey, value), def);
}
std::string SettingsStore::ReadUserText(std::string_view subkey, std::string_view value, std::string_view def) const {
  return TypedText(ReadValue(Hive::kUser, subkey, value), def);
}
int SettingsStore::ReadUserInt(std::string_view subkey, std::string_view value, int def) const {
  return TypedInt(ReadValue(Hive::kUser, subkey, value), def);
}
bool SettingsStore::ReadUserBool(std::string_view subkey, std::string_view value, bool def) const {
  return TypedBool(ReadValue(Hive::kUser, subkey, value), def);
}
std::string SettingsStore::ReadMachineText(std::string_view subkey, std::string_view value,
                                           std::string_view def) const {
  return TypedText(ReadValue(Hive::kMachine, subkey, value), def);
}
int SettingsStore::ReadMachineInt(std::string_view subkey, std::string_view value, int def) const {
  return TypedInt(ReadValue(Hive::kMachine, subkey, value), def);
}

void SettingsStore::WriteText(std::string_view subkey, std::string_view value, std::string_view text) const {
  WriteValue(Hive::kMachine, subkey, value, text);  // fails quietly without rights
  WriteValue(Hive::kUser, subkey, value, text);
}
void SettingsStore::WriteInt(std::string_view subkey, std::string_view value, int v) const {
  WriteText(subkey, value, std::to_string(v));
}
void SettingsStore::WriteBool(std::string_view subkey, std::string_view value, bool v) const {
  WriteText(subkey, value, v ? "1" : "0");
}
void SettingsStore::WriteUserText(std::string_view subkey, std::string_view value, std::string_view text) const {
  WriteValue(Hive::kUser, subkey, value, text);
}
void SettingsStore::WriteUserInt(std::string_view subkey, std::string_view value, int v) const {
  WriteUserText(subkey, value, std::to_string(v));
}
void SettingsStore::WriteUserBool(std::string_view subkey, std::string_view value, bool v) const {
  WriteUserText(subkey, value, v ? "1" : "0");
}
void SettingsStore::WriteMachineText(std::string_view subkey, std::string_view value, std::string_view text) const {
  WriteValue(Hive::kMachine, subkey, value, text);
}
void SettingsStore::WriteMachineInt(std::string_view subkey, std::string_view value, int v) const {
  WriteMachineText(subkey, value, std::to_string(v));
}

void SettingsStore::DeleteUserValue(std::string_view subkey, std::string_view value) const {
  std::string key = RootOf(Hive::kUser) + ProductKey(subkey);
  userHive_->Update(0600, [&](platform::HiveDocument& doc) { return doc.Delete(key, value); });
}

std::string SettingsStore::AccountSubkey(int lineIndex) const {
  std::string line = "Line" + std::to_string(lineIndex + 1);
  return ReadUserBool(line, "UseDefault", true) ? "DefaultLine" : line;
}

std::string SettingsStore::UserDataFolder() const {
  std::optional<std::string> appData = ReadRaw(Hive::kUser, kShellFolders, "AppData");
  std::string folder =
      (appData && !appData->empty()) ? *appData + "/Orrisfield/Telvano" : paths_.defaultUserData;
  platform::MakeDirectories(folder, kUserFolderMode);
  return folder;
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
  std::string path = ReadText("Folders", name, "");
  if (!path.empty()) return path;
  path = SharedDataFolder() + "/" + std::string(name);
  platform::MakeDirectories(path, kSharedFolderMode);
  // A folder in this user's home is no use to the others (and may be closed
  // to them): the machine hive does not get it.
  if (paths_.IsPersonalPath(path)) {
    WriteUserText("Folders", name, path);
  } else {
    WriteText("Folders", name, path);
  }
  return path;
}

SettingsList SettingsStore::OpenList(std::string_view listName) const {
  std::string key = std::string(listName) + "\\Details";
  int maxId = ReadMachineInt(key, "MaxID", 0);
  return SettingsList(*this, key, maxId);
}

int SettingsStore::NextListEntry(std::string_view listKey, int after, int maxId) const {
  std::shared_ptr<const platform::HiveDocument> doc = machineHive_->Read();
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

SettingsList::SettingsList(const SettingsStore& store, std::string listKey, int maxId)
    : store_(&store), listKey_(std::move(listKey)), maxId_(maxId) {}

bool SettingsList::NextEntry() {
  if (number_ >= maxId_) return false;
  int next = store_->NextListEntry(listKey_, number_, maxId_);
  if (next < 0) {
    number_ = maxId_;
    return false;
  }
  number_ = next;
  return true;
}

std::string SettingsList::EntryKey(int number) const { return listKey_ + "\\" + std::to_string(number); }

}  // namespace telvano
