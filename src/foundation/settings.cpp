#include "foundation/settings.h"

#include <climits>
#include <cstdint>

#include "foundation/settings_keys.h"

namespace telvano {

namespace {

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

std::string Numbered(std::string_view value, int number) { return std::string(value) + std::to_string(number); }

}  // namespace

std::optional<std::string> Settings::ReadScoped(SettingScope scope, std::string_view subkey,
                                                std::string_view value) const {
  switch (scope) {
    case SettingScope::kUser:
      return ReadValue(Hive::kUser, subkey, value);
    case SettingScope::kMachine:
      return ReadValue(Hive::kMachine, subkey, value);
    case SettingScope::kShared:
      break;
  }
  if (auto v = ReadValue(Hive::kUser, subkey, value)) return v;
  return ReadValue(Hive::kMachine, subkey, value);
}

void Settings::WriteScoped(SettingScope scope, std::string_view subkey, std::string_view value,
                           std::string_view text) const {
  if (scope != SettingScope::kUser) WriteValue(Hive::kMachine, subkey, value, text);  // fails quietly without rights
  if (scope != SettingScope::kMachine) WriteValue(Hive::kUser, subkey, value, text);
}

std::string Settings::Read(const TextSetting& s) const { return TypedText(ReadScoped(s.scope, s.subkey, s.value), s.def); }
int Settings::Read(const IntSetting& s) const { return TypedInt(ReadScoped(s.scope, s.subkey, s.value), s.def); }
bool Settings::Read(const BoolSetting& s) const { return TypedBool(ReadScoped(s.scope, s.subkey, s.value), s.def); }

void Settings::Write(const TextSetting& s, std::string_view text) const { WriteScoped(s.scope, s.subkey, s.value, text); }
void Settings::Write(const IntSetting& s, int v) const { WriteScoped(s.scope, s.subkey, s.value, std::to_string(v)); }
void Settings::Write(const BoolSetting& s, bool v) const { WriteScoped(s.scope, s.subkey, s.value, v ? "1" : "0"); }

std::string Settings::Read(const TextSetting& s, int number) const {
  const std::string name = Numbered(s.value, number);
  return Read(TextSetting{s.subkey, name, s.def, s.scope});
}
int Settings::Read(const IntSetting& s, int number) const {
  const std::string name = Numbered(s.value, number);
  return Read(IntSetting{s.subkey, name, s.def, s.scope});
}
bool Settings::Read(const BoolSetting& s, int number) const {
  const std::string name = Numbered(s.value, number);
  return Read(BoolSetting{s.subkey, name, s.def, s.scope});
}
void Settings::Write(const TextSetting& s, int number, std::string_view text) const {
  const std::string name = Numbered(s.value, number);
  Write(TextSetting{s.subkey, name, s.def, s.scope}, text);
}
void Settings::Write(const IntSetting& s, int number, int v) const {
  const std::string name = Numbered(s.value, number);
  Write(IntSetting{s.subkey, name, s.def, s.scope}, v);
}
void Settings::Write(const BoolSetting& s, int number, bool v) const {
  const std::string name = Numbered(s.value, number);
  Write(BoolSetting{s.subkey, name, s.def, s.scope}, v);
}

std::string Settings::AccountSubkey(int lineIndex) const {
  const std::string line = LineSubkey(lineIndex);
  return Read(setting::kUseDefault.In(line)) ? std::string(kDefaultLineSubkey) : line;
}

SettingsList Settings::OpenList(std::string_view listName) const {
  std::string key = ListSubkey(listName);
  const int maxId = Read(setting::kListMaxId.In(key));
  return SettingsList(*this, std::move(key), maxId);
}

std::string Settings::ReadText(std::string_view subkey, std::string_view value, std::string_view def) const {
  return Read(TextSetting{subkey, value, def, SettingScope::kShared});
}
int Settings::ReadInt(std::string_view subkey, std::string_view value, int def) const {
  return Read(IntSetting{subkey, value, def, SettingScope::kShared});
}
bool Settings::ReadBool(std::string_view subkey, std::string_view value, bool def) const {
  return Read(BoolSetting{subkey, value, def, SettingScope::kShared});
}
std::string Settings::ReadUserText(std::string_view subkey, std::string_view value, std::string_view def) const {
  return Read(TextSetting{subkey, value, def, SettingScope::kUser});
}
int Settings::ReadUserInt(std::string_view subkey, std::string_view value, int def) const {
  return Read(IntSetting{subkey, value, def, SettingScope::kUser});
}
bool Settings::ReadUserBool(std::string_view subkey, std::string_view value, bool def) const {
  return Read(BoolSetting{subkey, value, def, SettingScope::kUser});
}
std::string Settings::ReadMachineText(std::string_view subkey, std::string_view value, std::string_view def) const {
  return Read(TextSetting{subkey, value, def, SettingScope::kMachine});
}
int Settings::ReadMachineInt(std::string_view subkey, std::string_view value, int def) const {
  return Read(IntSetting{subkey, value, def, SettingScope::kMachine});
}

void Settings::WriteText(std::string_view subkey, std::string_view value, std::string_view text) const {
  WriteScoped(SettingScope::kShared, subkey, value, text);
}
void Settings::WriteInt(std::string_view subkey, std::string_view value, int v) const {
  WriteScoped(SettingScope::kShared, subkey, value, std::to_string(v));
}
void Settings::WriteBool(std::string_view subkey, std::string_view value, bool v) const {
  WriteScoped(SettingScope::kShared, subkey, value, v ? "1" : "0");
}
void Settings::WriteUserText(std::string_view subkey, std::string_view value, std::string_view text) const {
  WriteScoped(SettingScope::kUser, subkey, value, text);
}
void Settings::WriteUserInt(std::string_view subkey, std::string_view value, int v) const {
  WriteScoped(SettingScope::kUser, subkey, value, std::to_string(v));
}
void Settings::WriteUserBool(std::string_view subkey, std::string_view value, bool v) const {
  WriteScoped(SettingScope::kUser, subkey, value, v ? "1" : "0");
}
void Settings::WriteMachineText(std::string_view subkey, std::string_view value, std::string_view text) const {
  WriteScoped(SettingScope::kMachine, subkey, value, text);
}
void Settings::WriteMachineInt(std::string_view subkey, std::string_view value, int v) const {
  WriteScoped(SettingScope::kMachine, subkey, value, std::to_string(v));
}
void Settings::DeleteUserValue(std::string_view subkey, std::string_view value) const {
  DeleteValue(Hive::kUser, subkey, value);
}

SettingsList::SettingsList(const Settings& settings, std::string listKey, int maxId)
    : settings_(&settings), listKey_(std::move(listKey)), maxId_(maxId) {}

bool SettingsList::NextEntry() {
  if (number_ >= maxId_) return false;
  int next = settings_->NextListEntry(listKey_, number_, maxId_);
  if (next < 0) {
    number_ = maxId_;
    return false;
  }
  number_ = next;
  return true;
}

std::string SettingsList::EntryKey(int number) const { return listKey_ + "\\" + std::to_string(number); }

}  // namespace telvano
