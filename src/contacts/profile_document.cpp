#include "contacts/profile_document.h"

#include "foundation/text_case.h"

namespace telvano {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string Storable(std::string_view text) {
  std::string out(text.substr(0, text.find('\0')));
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string_view text) {
  ProfileDocument doc;
  size_t start = 0;
  bool sawBreak = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    doc.finalBreak_ = end != std::string_view::npos;
    Line line;
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
      line.cr = true;
      if (!sawBreak) doc.crlf_ = true;
    }
    if (end != std::string_view::npos) sawBreak = true;
    line.raw = std::string(raw);
    std::string_view body = Trim(raw);
    if (!body.empty() && body.front() == '[') {
      size_t close = body.find(']');
      line.kind = Line::kHeader;
      line.section = std::string(Trim(body.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
    } else if (!body.empty() && body.front() != ';') {
      size_t eq = body.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        line.kind = Line::kPair;
        line.key = std::string(Trim(body.substr(0, eq)));
        std::string_view value = Trim(body.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        line.value = std::string(value);
      }
    }
    doc.lines_.push_back(std::move(line));
  }
  doc.Reindex();
  return doc;
}

std::string ProfileDocument::Serialize() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::kPair && line.dirty) {
      out += line.key;
      out += '=';
      out += line.value;
    } else {
      out += line.raw;
    }
    if (line.cr) out += '\r';
    if (i + 1 < lines_.size() || finalBreak_) out += '\n';
  }
  return out;
}

std::string ProfileDocument::IndexKey(std::string_view section, std::string_view key) const {
  std::string id = Lower(section);
  id.push_back('\0');
  id += Lower(key);
  return id;
}

void ProfileDocument::Reindex() {
  first_.clear();
  first_.reserve(lines_.size());
  std::string section;
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::kHeader) {
      section = line.section;
      inSection = true;
    } else if (line.kind == Line::kPair && inSection) {
      first_.emplace(IndexKey(section, line.key), i);
    }
  }
}

std::optional<std::string> ProfileDocument::Get(std::string_view section, std::string_view key) const {
  auto it = first_.find(IndexKey(section, key));
  if (it == first_.end()) return std::nullopt;
  return lines_[it->second].value;
}

void ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  auto it = first_.find(IndexKey(section, key));
  if (it != first_.end()) {
    Line& line = lines_[it->second];
    line.value = Storable(value);
    line.dirty = true;
    return;
  }
  Line pair;
  pair.kind = Line::kPair;
  pair.key = Storable(key);
  pair.value = Storable(value);
  pair.dirty = true;
  pair.cr = crlf_;
  // After the last key line of the first section of that name.
  std::string wanted = IndexKey(section, "");
  size_t header = lines_.size();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::kHeader && IndexKey(lines_[i].section, "") == wanted) {
      header = i;
      break;
    }
  }
  if (header == lines_.size()) {
    if (!lines_.empty() && !finalBreak_) finalBreak_ = true;  // end the last line first
    Line head;
    head.kind = Line::kHeader;
    head.section = Storable(section);
    head.raw = "[" + head.section + "]";
    head.cr = crlf_;
    lines_.push_back(std::move(head));
    lines_.push_back(std::move(pair));
    finalBreak_ = true;
    Reindex();
    return;
  }
  size_t at = header + 1;
  for (size_t i = header + 1; i < lines_.size() && lines_[i].kind != Line::kHeader; ++i) {
    if (lines_[i].kind == Line::kPair) at = i + 1;
  }
  if (at == lines_.size()) finalBreak_ = true;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(pair));
  Reindex();
}

bool ProfileDocument::Delete(std::string_view section, std::string_view key) {
  if (first_.find(IndexKey(section, key)) == first_.end()) return false;
  std::string wanted = Lower(key);
  RewriteKeys(section, [&](std::string_view k) -> std::optional<std::string> {
    if (Lower(k) == wanted) return std::string();
    return std::nullopt;
  });
  return true;
}

std::vector<std::string> ProfileDocument::Keys(std::string_view section) const {
  std::vector<std::string> out;
  std::string wanted = IndexKey(section, "");
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::kHeader) inSection = IndexKey(line.section, "") == wanted;
    if (!inSection || line.kind != Line::kPair) continue;
    auto it = first_.find(IndexKey(section, line.key));
    if (it != first_.end() && it->second == i) out.push_back(line.key);
  }
  return out;
}

}  // namespace telvano
