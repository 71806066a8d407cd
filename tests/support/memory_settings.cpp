#include "support/memory_settings.h"

#include <cstdint>

#include "foundation/settings_keys.h"
#include "foundation/text_case.h"

namespace telvano::test {

std::string MemorySettings::KeyOf(std::string_view subkey, std::string_view value) {
  std::string key;
  for (char c : subkey) key += LowerAscii(c);
  key += '\\';
  for (char c : value) key += LowerAscii(c);
  return key;
}

std::optional<std::string> MemorySettings::ReadValue(Hive hive, std::string_view subkey,
                                                     std::string_view value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = values_.find({hive, KeyOf(subkey, value)});
  if (it == values_.end() || it->second.size() > kMaxTextLength) return std::nullopt;
  return it->second;
}

bool MemorySettings::WriteValue(Hive hive, std::string_view subkey, std::string_view value,
                                std::string_view text) const {
  if (hive == Hive::kMachine && machineReadOnly_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  values_[{hive, KeyOf(subkey, value)}] = std::string(text);
  return true;
}

void MemorySettings::DeleteValue(Hive hive, std::string_view subkey, std::string_view value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.erase({hive, KeyOf(subkey, value)});
}

// A key exists while any value is stored in it or below it.
void MemorySettings::DeleteKey(Hive hive, std::string_view subkey) const {
  if (hive == Hive::kMachine && machineReadOnly_) return;
  const std::string prefix = KeyOf(subkey, "");
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = values_.begin(); it != values_.end();) {
    bool below = it->first.first == hive && it->first.second.compare(0, prefix.size(), prefix) == 0;
    it = below ? values_.erase(it) : std::next(it);
  }
}

bool MemorySettings::HasKey(Hive hive, std::string_view subkey) const {
  const std::string prefix = KeyOf(subkey, "");
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [key, text] : values_) {
    if (key.first == hive && key.second.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// An entry exists when any value is stored below "<listKey>\<n>".
int MemorySettings::NextListEntry(std::string_view listKey, int after, int maxId) const {
  const std::string prefix = KeyOf(listKey, "");
  std::lock_guard<std::mutex> lock(mutex_);
  int best = -1;
  for (const auto& [key, text] : values_) {
    const std::string& path = key.second;
    if (key.first != Hive::kMachine || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    const size_t end = rest.find('\\');
    if (end == std::string::npos || end == 0 || end > 10 || (end > 1 && rest[0] == '0')) continue;
    int64_t n = 0;
    bool digits = true;
    for (size_t i = 0; i < end; ++i) {
      if (rest[i] < '0' || rest[i] > '9') digits = false;
      n = n * 10 + (rest[i] - '0');
    }
    if (!digits || n <= after || n >= maxId) continue;
    if (best < 0 || n < best) best = static_cast<int>(n);
  }
  return best;
}

std::string MemorySettings::ReadFolder(std::string_view name) const {
  std::string path = ReadText(kFoldersSubkey, name, "");
  if (!path.empty() || folderRoot_.empty()) return path;
  path = folderRoot_ + "/" + std::string(name);
  WriteText(kFoldersSubkey, name, path);
  return path;
}

}  // namespace telvano::test
