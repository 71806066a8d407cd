#include "platform/hive/hive_document.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace telvano::platform {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// As EqualsNoCase in foundation/text_case.h, which this layer sits below.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a quoted string at s[pos] == '"'; leaves pos after the closing
// quote. \\ and \" are escapes; any other backslash stands for itself, as
// hand-edited files write paths that way.
bool ReadQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '\\' || s[pos + 1] == '"')) {
      out.push_back(s[pos + 1]);
      pos += 2;
      continue;
    }
    out.push_back(c);
    ++pos;
  }
  return false;  // no closing quote
}

bool ParseDword(std::string_view s, std::string& out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'f') {
      d = Lower(c) - 'a' + 10;
    } else {
      return false;
    }
    v = v * 16 + static_cast<uint32_t>(d);
  }
  out = std::to_string(v);
  return true;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\0') break;
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '\r' || c == '\n') c = ' ';
    out.push_back(c);
  }
}

}  // namespace

HiveDocument HiveDocument::Parse(std::string_view text) {
  HiveDocument doc;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    if (terminated && !raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
      if (first) doc.crlf_ = true;
    }
    first = false;
    start = terminated ? end + 1 : end;

    Line line;
    line.raw = std::string(raw);
    std::string_view t = Trim(raw);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      line.kind = Line::kHeader;
      line.key = std::string(t.substr(1, t.size() - 2));
    } else if (!t.empty() && t.front() == '"') {
      size_t pos = 0;
      std::string name, value;
      if (ReadQuoted(t, pos, name) && pos < t.size() && t[pos] == '=') {
        ++pos;
        std::string_view rest = t.substr(pos);
        bool ok = false;
        if (!rest.empty() && rest.front() == '"') {
          size_t vpos = 0;
          ok = ReadQuoted(rest, vpos, value) && vpos == rest.size();
        } else if (StartsWithNoCase(rest, "dword:")) {
          ok = ParseDword(rest.substr(6), value);
        }
        if (ok) {
          line.kind = Line::kValue;
          line.name = std::move(name);
          line.value = std::move(value);
        }
      }
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::string HiveDocument::Serialize() const {
  const char* eol = crlf_ ? "\r\n" : "\n";
  std::string out;
  for (const Line& line : lines_) {
    if (line.kind == Line::kValue && line.dirty) {
      out += FormatValueLine(line.name, line.value);
    } else {
      out += line.raw;
    }
    out += eol;
  }
  return out;
}

std::string HiveDocument::FormatValueLine(std::string_view name, std::string_view value) {
  std::string out = "\"";
  AppendEscaped(out, name);
  out += "\"=\"";
  AppendEscaped(out, value);
  out += "\"";
  return out;
}

std::vector<size_t> HiveDocument::SectionsOf(std::string_view key) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::kHeader && EqualsNoCase(lines_[i].key, key)) out.push_back(i);
  }
  return out;
}

size_t HiveDocument::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Line::kHeader) ++i;
  return i;
}

std::optional<std::string> HiveDocument::Get(std::string_view key, std::string_view name) const {
  std::optional<std::string> found;
  bool inKey = false;
  for (const Line& line : lines_) {
    if (line.kind == Line::kHeader) {
      inKey = EqualsNoCase(line.key, key);
    } else if (inKey && line.kind == Line::kValue && EqualsNoCase(line.name, name)) {
      found = line.value;
    }
  }
  return found;
}

bool HiveDocument::HasKey(std::string_view key) const {
  for (const Line& line : lines_) {
    if (line.kind != Line::kHeader) continue;
    std::string_view k = line.key;
    if (EqualsNoCase(k, key)) return true;
    if (k.size() > key.size() && k[key.size()] == '\\' && StartsWithNoCase(k, key)) return true;
  }
  return false;
}

std::vector<std::string> HiveDocument::SubkeyNames(std::string_view key) const {
  std::vector<std::string> out;
  for (const Line& line : lines_) {
    if (line.kind != Line::kHeader) continue;
    std::string_view k = line.key;
    if (k.size() <= key.size() + 1 || k[key.size()] != '\\' || !StartsWithNoCase(k, key)) continue;
    std::string_view rest = k.substr(key.size() + 1);
    std::string_view child = rest.substr(0, rest.find('\\'));
    if (child.empty()) continue;
    bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& s) { return EqualsNoCase(s, child); });
    if (!seen) out.emplace_back(child);
  }
  return out;
}

std::vector<HiveDocument::Entry> HiveDocument::Values() const {
  std::map<std::string, size_t> last;  // lower-case key '\0' name -> line
  std::vector<std::string> keyOfLine(lines_.size());
  std::string key;
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::kHeader) {
      key = line.key;
      inSection = true;
    } else if (line.kind == Line::kValue && inSection) {
      keyOfLine[i] = key;
      std::string id = LowerText(key);
      id.push_back('\0');
      id += LowerText(line.name);
      last[id] = i;
    }
  }
  std::vector<size_t> order;
  for (const auto& [id, index] : last) order.push_back(index);
  std::sort(order.begin(), order.end());
  std::vector<Entry> out;
  for (size_t i : order) out.push_back(Entry{keyOfLine[i], lines_[i].name, lines_[i].value});
  return out;
}

void HiveDocument::Set(std::string_view key, std::string_view name, std::string_view value) {
  std::string stored(value.substr(0, value.find('\0')));
  for (char& c : stored) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  std::vector<size_t> sections = SectionsOf(key);
  // The occurrence that Get reads is the last one.
  for (auto s = sections.rbegin(); s != sections.rend(); ++s) {
    size_t end = SectionEnd(*s);
    for (size_t i = end; i-- > *s + 1;) {
      Line& line = lines_[i];
      if (line.kind == Line::kValue && EqualsNoCase(line.name, name)) {
        line.value = stored;
        line.dirty = true;
        return;
      }
    }
  }
  Line valueLine;
  valueLine.kind = Line::kValue;
  valueLine.name = std::string(name.substr(0, name.find('\0')));
  for (char& c : valueLine.name) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  valueLine.value = stored;
  valueLine.dirty = true;
  if (!sections.empty()) {
    size_t header = sections.back();
    size_t at = SectionEnd(header);
    // Keep the blank lines that separate this section from the next.
    while (at > header + 1 && Trim(lines_[at - 1].raw).empty() && lines_[at - 1].kind == Line::kRaw) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(valueLine));
    return;
  }
  if (lines_.empty()) {
    Line version;
    version.raw = "REGEDIT4";
    lines_.push_back(version);
  }
  if (!Trim(lines_.back().raw).empty() || lines_.back().kind != Line::kRaw) lines_.push_back(Line{});
  Line header;
  header.kind = Line::kHeader;
  header.key = std::string(key);
  header.raw = "[" + header.key + "]";
  for (char& c : header.raw) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  lines_.push_back(std::move(header));
  lines_.push_back(std::move(valueLine));
}

bool HiveDocument::Delete(std::string_view key, std::string_view name) {
  bool removed = false;
  bool inKey = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {
    if (line.kind == Line::kHeader) inKey = EqualsNoCase(line.key, key);
    if (inKey && line.kind == Line::kValue && EqualsNoCase(line.name, name)) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  return removed;
}

bool HiveDocument::DeleteKey(std::string_view key) {
  bool removed = false;
  bool inTree = false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (Line& line : lines_) {
    if (line.kind == Line::kHeader) {
      std::string_view k = line.key;
      inTree = EqualsNoCase(k, key) || (k.size() > key.size() && k[key.size()] == '\\' && StartsWithNoCase(k, key));
      removed = removed || inTree;
    }
    if (!inTree) kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  return removed;
}

void HiveDocument::AddKey(std::string_view key) {
  if (!SectionsOf(key).empty()) return;
  if (lines_.empty()) {
    Line version;
    version.raw = "REGEDIT4";
    lines_.push_back(version);
  }
  if (!Trim(lines_.back().raw).empty() || lines_.back().kind != Line::kRaw) lines_.push_back(Line{});
  Line header;
  header.kind = Line::kHeader;
  header.key = std::string(key.substr(0, key.find('\0')));
  for (char& c : header.key) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  header.raw = "[" + header.key + "]";
  lines_.push_back(std::move(header));
}

}  // namespace telvano::platform
