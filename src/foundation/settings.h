#pragma once
// The one settings interface every layer reads and writes through.
//
// A setting is defined once, as a typed name (foundation/settings_keys.h):
// its subkey below the product key, its value name as stored, its default
// and which hives it lives in. Readers name the definition, never the
// strings:
//   const int volume = settings.Read(setting::kPlayVolume);
//
// Every value is stored as text. The typed readers treat an absent or
// empty value as absent and give the definition's default; integers are
// read as atoi does (leading blanks, a sign, digits up to the first other
// character: "abc" reads 0); a boolean is true when its first character is
// not '0'. Nothing is cached: every call goes to the store, so a value
// written anywhere is seen by the next read. Safe to call from any thread
// as far as the implementation is (the hive store is).
//
// An implementation provides the value reads and writes of one hive, the
// entry search of the numbered lists and the named folders; everything
// else is built on those here, so the phone's store and the tests'
// in-memory one read alike.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace telvano {

// Longest stored text; a longer stored value is absent.
inline constexpr size_t kMaxTextLength = 259;

enum class SettingsHive { kUser, kMachine };

// Which hives a value lives in; part of its definition.
enum class SettingScope {
  kShared,   // read user, then machine; written to the machine (where allowed), then the user hive
  kUser,     // the user hive alone
  kMachine,  // the machine hive alone (the numbered lists)
};

// The definition of one setting. `def` of a text setting is the default
// text. The derived forms name the same stored value with a subkey or a
// default that is only known at run time; the views they hold must outlive
// the call they are used in.
template <typename T>
struct Setting {
  std::string_view subkey;
  std::string_view value;
  T def;
  SettingScope scope = SettingScope::kShared;

  // The same value below another subkey: an account's "Line%d" or
  // "DefaultLine", an entry of a numbered list.
  constexpr Setting In(std::string_view otherSubkey) const { return {otherSubkey, value, def, scope}; }
  // The same value read with a caller's own default, where a reader's
  // rule for a missing value differs from the others'.
  constexpr Setting WithDefault(T otherDefault) const { return {subkey, value, otherDefault, scope}; }
};

using TextSetting = Setting<std::string_view>;
using IntSetting = Setting<int>;
using BoolSetting = Setting<bool>;

class SettingsList;

class Settings {
 public:
  using Hive = SettingsHive;

  virtual ~Settings() = default;

  // ---- What an implementation provides ----

  // The stored text of one value of one hive (a credential turned back to
  // plain text), or nullopt when absent or longer than 259 characters.
  virtual std::optional<std::string> ReadValue(Hive hive, std::string_view subkey, std::string_view value) const = 0;
  // False when the hive cannot be written (no rights).
  virtual bool WriteValue(Hive hive, std::string_view subkey, std::string_view value,
                          std::string_view text) const = 0;
  virtual void DeleteValue(Hive hive, std::string_view subkey, std::string_view value) const = 0;
  // Removes a key with all its values and subkeys.
  virtual void DeleteKey(Hive hive, std::string_view subkey) const = 0;
  // True when the key, or a key below it, exists.
  virtual bool HasKey(Hive hive, std::string_view subkey) const = 0;
  // The smallest entry number above `after` and below `maxId` whose subkey
  // exists below `listKey` in the machine hive; -1 when there is none.
  virtual int NextListEntry(std::string_view listKey, int after, int maxId) const = 0;
  // The path of a named folder (subkey "Folders"), created and stored on
  // first use.
  virtual std::string ReadFolder(std::string_view name) const = 0;

  // ---- Typed access through a definition ----

  std::string Read(const TextSetting& s) const;
  int Read(const IntSetting& s) const;
  bool Read(const BoolSetting& s) const;
  void Write(const TextSetting& s, std::string_view text) const;
  void Write(const IntSetting& s, int v) const;
  void Write(const BoolSetting& s, bool v) const;

  // Values numbered by a slot or band ("RecentCall3", "EchoBand2"): the
  // definition's value name followed by the decimal number.
  std::string Read(const TextSetting& s, int number) const;
  int Read(const IntSetting& s, int number) const;
  bool Read(const BoolSetting& s, int number) const;
  void Write(const TextSetting& s, int number, std::string_view text) const;
  void Write(const IntSetting& s, int number, int v) const;
  void Write(const BoolSetting& s, int number, bool v) const;

  // "Line%d" of line index 0-5, or "DefaultLine" when its "UseDefault"
  // (default 1) is set: the subkey the line's account values come from.
  std::string AccountSubkey(int lineIndex) const;

  // The numbered list "<name>\Details" in the machine hive.
  SettingsList OpenList(std::string_view listName) const;

  // ---- By stored name ----
  // For stored data itself: tests and tools that preset or inspect a hive.
  // The phone's own code names its settings by their definitions.

  // User, then machine.
  std::string ReadText(std::string_view subkey, std::string_view value, std::string_view def) const;
  int ReadInt(std::string_view subkey, std::string_view value, int def) const;
  bool ReadBool(std::string_view subkey, std::string_view value, bool def) const;
  // User only.
  std::string ReadUserText(std::string_view subkey, std::string_view value, std::string_view def) const;
  int ReadUserInt(std::string_view subkey, std::string_view value, int def) const;
  bool ReadUserBool(std::string_view subkey, std::string_view value, bool def) const;
  // Machine only.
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

 private:
  std::optional<std::string> ReadScoped(SettingScope scope, std::string_view subkey, std::string_view value) const;
  void WriteScoped(SettingScope scope, std::string_view subkey, std::string_view value, std::string_view text) const;
};

// Iteration over a numbered list in ascending number, skipping gaps:
//   for (auto list = settings.OpenList("AutoIntercom"); list.NextEntry();)
//     settings.Read(setting::kListEntryName.In(list.EntryKey(list.number())));
class SettingsList {
 public:
  SettingsList(const Settings& settings, std::string listKey, int maxId);
  bool NextEntry();
  int number() const { return number_; }
  // The subkey of entry `number`, "<list>\Details\<number>".
  std::string EntryKey(int number) const;
  int maxId() const { return maxId_; }

 private:
  const Settings* settings_;
  std::string listKey_;
  int maxId_;
  int number_ = -1;
};

}  // namespace telvano
