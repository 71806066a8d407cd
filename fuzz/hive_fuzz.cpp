// Hive files are outside input (hand-edited, written by other versions or
// by installers). Parsing never fails; writing back keeps every value, and
// a value set reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/text_case.h"
#include "platform/hive/hive_document.h"

using telvano::EqualsNoCase;
using telvano::platform::HiveDocument;

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameValues(const std::vector<HiveDocument::Entry>& a, const std::vector<HiveDocument::Entry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  HiveDocument doc = HiveDocument::Parse(text);
  std::vector<HiveDocument::Entry> values = doc.Values();
  for (const auto& e : values) Check(doc.Get(e.key, e.name) == e.value);

  // Parse, write, parse: the same values.
  HiveDocument again = HiveDocument::Parse(doc.Serialize());
  Check(SameValues(values, again.Values()));

  // Set one value derived from the input; it reads back, the rest stay.
  std::string key = values.empty() ? "HKEY_CURRENT_USER\\Software\\Orrisfield\\Telvano\\Fuzz" : values[0].key;
  std::string name = text.substr(0, std::min<size_t>(size, 6));
  std::string value = size > 6 ? text.substr(6, 40) : "";
  again.Set(key, name, value);
  HiveDocument written = HiveDocument::Parse(again.Serialize());
  std::string expectName = name.substr(0, name.find('\0'));
  std::string expectValue = value.substr(0, value.find('\0'));
  for (char& c : expectValue) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  for (char& c : expectName) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  Check(written.Get(key, expectName) == expectValue);
  for (const auto& e : values) {
    if (EqualsNoCase(e.key, key) && EqualsNoCase(e.name, expectName)) continue;
    Check(written.Get(e.key, e.name) == e.value);
  }
  return 0;
}
