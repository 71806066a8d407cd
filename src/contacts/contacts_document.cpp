#include "contacts/contacts_document.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "foundation/text_case.h"

namespace telvano {

namespace {

constexpr std::string_view kSection = "contacts";
constexpr std::string_view kCountKey = "entrycount";

std::string Key(int position, std::string_view suffix) { return "entry" + std::to_string(position) + std::string(suffix); }

// atol of the text: blanks, a sign, digits; clamped to the int range.
int64_t ToNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT32_MAX) break;
  }
  return negative ? -v : v;
}

// The position of a key "entry<digits><suffix>" (digits as printed by
// "%d": no leading zeros), or -1 for any other key.
int64_t PositionOfKey(std::string_view key) {
  if (key.size() <= 5 || !StartsWithNoCase(key, "entry")) return -1;
  size_t i = 5;
  size_t digitsEnd = i;
  while (digitsEnd < key.size() && key[digitsEnd] >= '0' && key[digitsEnd] <= '9') ++digitsEnd;
  size_t digits = digitsEnd - i;
  if (digits == 0 || digits > 9 || (digits > 1 && key[i] == '0')) return -1;
  return ToNumber(key.substr(i, digits));
}

// What the window may show of a stored text: cut to the reader's buffer,
// without control characters and without bytes that are no UTF-8.
std::string Displayable(std::string_view raw) {
  raw = raw.substr(0, std::min(raw.size(), kMaxContactTextRead));
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7f) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    if (c >= 0xf5) len = 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xc0) == 0x80;
    if (ok && len >= 3) {
      auto c1 = static_cast<unsigned char>(raw[i + 1]);
      if (c == 0xe0 && c1 < 0xa0) ok = false;  // overlong
      if (c == 0xed && c1 >= 0xa0) ok = false;  // surrogate
      if (c == 0xf0 && c1 < 0x90) ok = false;  // overlong
      if (c == 0xf4 && c1 >= 0x90) ok = false;  // beyond U+10FFFF
    }
    if (ok) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      ++i;
    }
  }
  // Blanks left at the ends by dropped characters are no part of the text.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && out[lead] == ' ') ++lead;
  return out.substr(lead);
}

std::string FieldText(std::string_view text) { return std::string(text.substr(0, kMaxContactTextField)); }

}  // namespace

ContactsDocument ContactsDocument::Parse(std::string_view text) {
  ContactsDocument doc;
  doc.doc_ = ProfileDocument::Parse(text);
  return doc;
}

int ContactsDocument::Count() const {
  // "entrycount" says how many there are, but a file that was cut short,
  // edited or written by a damaged copy may say too much or too little:
  // the positions that carry keys decide. Counting every one of them keeps
  // a new contact from landing on the keys of a contact the count missed.
  int64_t count = 0;
  for (const std::string& key : doc_.Keys(kSection)) {
    int64_t position = PositionOfKey(key);
    if (position >= count && position < kMaxContacts) count = position + 1;
  }
  return static_cast<int>(count);
}

std::string ContactsDocument::Text(int position, std::string_view suffix) const {
  std::optional<std::string> stored = doc_.Get(kSection, Key(position, suffix));
  return stored ? Displayable(*stored) : std::string();
}

int ContactsDocument::IdAt(int position) const {
  std::optional<std::string> stored = doc_.Get(kSection, Key(position, "id"));
  return stored ? static_cast<int>(std::clamp<int64_t>(ToNumber(*stored), INT32_MIN, INT32_MAX)) : 0;
}
std::string ContactsDocument::NameOf(int position) const { return Text(position, "name"); }
std::string ContactsDocument::PhoneOf(int position) const { return Text(position, "phone"); }
std::string ContactsDocument::EmailOf(int position) const { return Text(position, "email"); }

std::vector<ContactRecord> ContactsDocument::Contacts() const {
  std::vector<ContactRecord> out;
  int count = Count();
  for (int p = 0; p < count; ++p) {
    ContactRecord record{p, IdAt(p), NameOf(p), PhoneOf(p), EmailOf(p)};
    if (record.name.empty()) continue;
    out.push_back(std::move(record));
  }
  return out;
}

bool ContactsDocument::NameTaken(std::string_view name, int exceptPosition) const {
  std::string wanted = Displayable(FieldText(name));
  int count = Count();
  for (int p = 0; p < count; ++p) {
    if (p != exceptPosition && EqualsNoCase(NameOf(p), wanted) && !NameOf(p).empty()) return true;
  }
  return false;
}

int ContactsDocument::Add(std::string_view name, std::string_view phone, std::string_view email) {
  int count = Count();
  if (count >= kMaxContacts) return -1;
  std::set<int> used;
  for (int p = 0; p < count; ++p) {
    if (doc_.Get(kSection, Key(p, "id"))) used.insert(IdAt(p));
  }
  int id = 0;
  while (used.count(id)) ++id;
  doc_.Set(kSection, Key(count, "id"), std::to_string(id));
  doc_.Set(kSection, Key(count, "name"), FieldText(name));
  if (!phone.empty()) doc_.Set(kSection, Key(count, "phone"), FieldText(phone));
  if (!email.empty()) doc_.Set(kSection, Key(count, "email"), FieldText(email));
  doc_.Set(kSection, kCountKey, std::to_string(count + 1));
  return count;
}

bool ContactsDocument::Update(int position, std::string_view name, std::string_view phone, std::string_view email) {
  if (position < 0 || position >= Count()) return false;
  doc_.Set(kSection, Key(position, "name"), FieldText(name));
  doc_.Set(kSection, Key(position, "phone"), FieldText(phone));
  doc_.Set(kSection, Key(position, "email"), FieldText(email));
  return true;
}

bool ContactsDocument::Remove(int position) {
  int count = Count();
  if (position < 0 || position >= count) return false;
  doc_.Set(kSection, kCountKey, std::to_string(count - 1));
  // Every key of the removed contact goes (the ones this program does not
  // know too: they are that contact's), every key of a later one moves
  // down with it.
  doc_.RewriteKeys(kSection, [&](std::string_view key) -> std::optional<std::string> {
    int64_t p = PositionOfKey(key);
    if (p < position || p >= count) return std::nullopt;
    if (p == position) return std::string();
    std::string_view suffix = key.substr(5 + std::to_string(p).size());
    return Key(static_cast<int>(p - 1), suffix);
  });
  for (int p = position; p < count - 1; ++p) {
    if (doc_.Get(kSection, Key(p, "id"))) doc_.Set(kSection, Key(p, "id"), std::to_string(p));
  }
  return true;
}

}  // namespace telvano
