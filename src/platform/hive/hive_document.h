#pragma once
// One hive file in the registry editor's text format (REGEDIT4):
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Orrisfield\Telvano\Line1]
//   "UseDefault"="0"
//
// Key paths and value names compare without regard to ASCII case. Value
// lines are "name"="text" with \\ and \" escapes; "name"=dword:XXXXXXXX is
// read as the decimal text of the number. Every other line (comments, other
// value types, deletions, garbage) is kept exactly as it stands and written
// back unchanged, so a rewrite never loses what it does not understand.
// Pure text in, text out: no files here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvano::platform {

class HiveDocument {
 public:
  struct Entry {
    std::string key;
    std::string name;
    std::string value;
  };

  static HiveDocument Parse(std::string_view text);
  std::string Serialize() const;

  // The value `name` of `key` (the full path with its root); a value given
  // twice reads as the later one.
  std::optional<std::string> Get(std::string_view key, std::string_view name) const;
  // True when `key` has a section of its own or one of a key below it.
  bool HasKey(std::string_view key) const;
  // The names of the direct subkeys of `key`, as written, without repeats.
  std::vector<std::string> SubkeyNames(std::string_view key) const;
  // Every value as Get sees it, in file order of its last occurrence.
  std::vector<Entry> Values() const;

  void Set(std::string_view key, std::string_view name, std::string_view value);
  // Removes every line of the value; true when there was one.
  bool Delete(std::string_view key, std::string_view name);
  // Removes the sections of `key` and of every key below it, with their
  // lines; true when there was one.
  bool DeleteKey(std::string_view key);
  // Gives `key` an empty section of its own when it has none, so that it
  // exists (HasKey) without values.
  void AddKey(std::string_view key);

  // "name"="text" with escapes; line breaks in the text become spaces, since
  // the format has no way to carry them, and text after a zero byte is cut
  // (as a string value ends there).
  static std::string FormatValueLine(std::string_view name, std::string_view value);

 private:
  struct Line {
    enum Kind { kRaw, kHeader, kValue } kind = kRaw;
    std::string raw;    // the line as read, without its '\n'
    std::string key;    // kHeader: the key path
    std::string name;   // kValue
    std::string value;  // kValue
    bool dirty = false;  // kValue written here: raw is regenerated
  };

  // Index of the header line of each section, in order; the lines of a
  // section run to the next header.
  std::vector<size_t> SectionsOf(std::string_view key) const;
  size_t SectionEnd(size_t header) const;

  std::vector<Line> lines_;
  bool crlf_ = false;
};

}  // namespace telvano::platform
