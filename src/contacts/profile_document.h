#pragma once
// An initialisation (INI) file as the Windows profile functions read and
// write it: "[section]" headers, "key=value" lines, section and key names
// without regard to ASCII case, blanks around keys and values ignored, one
// pair of matching quotes around a value taken off, the first of several
// lines with the same key wins. Every line this class does not change
// (comments, unknown keys, other sections, garbage, duplicates) is written
// back byte for byte, so a file that others edit keeps what they wrote.
// Pure text in, text out: no files here.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace telvano {

class ProfileDocument {
 public:
  static ProfileDocument Parse(std::string_view text);
  std::string Serialize() const;

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces the value of the first line of `key`, or adds "key=value"
  // after the last key of the section (the section is added at the end
  // when missing). Line breaks in the value become spaces and a zero byte
  // ends it: the format cannot carry them.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every line of `key` in the section; true when there was one.
  bool Delete(std::string_view section, std::string_view key);

  // The keys of a section in file order, each once (as first written).
  std::vector<std::string> Keys(std::string_view section) const;
  // Renames every line of a key of `section` for which `rename` gives a new
  // name, and drops every line for which it gives an empty one; lines of
  // other keys are kept. One pass over the file, whatever the count.
  template <typename F>
  void RewriteKeys(std::string_view section, F rename);

 private:
  struct Line {
    enum Kind { kRaw, kHeader, kPair } kind = kRaw;
    std::string raw;      // the line as read, without its line break
    std::string section;  // kHeader: the name between the brackets
    std::string key;      // kPair
    std::string value;    // kPair, as the reader sees it
    bool dirty = false;   // kPair written here: raw is regenerated
    bool cr = false;      // the line ends in CR LF (new lines: as the first)
  };

  // Which section each line belongs to ("" before the first header), as an
  // index into headers_; rebuilt after every structural change.
  void Reindex();
  std::string IndexKey(std::string_view section, std::string_view key) const;

  std::vector<Line> lines_;
  bool crlf_ = false;
  bool finalBreak_ = true;
  // lower-case "section\0key" -> the line that the reader sees.
  std::unordered_map<std::string, size_t> first_;
};

template <typename F>
void ProfileDocument::RewriteKeys(std::string_view section, F rename) {
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  bool inSection = false;
  for (Line& line : lines_) {
    if (line.kind == Line::kHeader) inSection = IndexKey(line.section, "") == IndexKey(section, "");
    if (inSection && line.kind == Line::kPair) {
      std::optional<std::string> renamed = rename(std::string_view(line.key));
      if (renamed) {
        if (renamed->empty()) continue;
        line.key = std::move(*renamed);
        line.dirty = true;
      }
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  Reindex();
}

}  // namespace telvano
