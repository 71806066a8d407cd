#pragma once
// The settings in memory, for tests: the two hives as maps, compared
// without regard to ASCII case as the hive files do. Typed reads, hive
// rules and lists behave as in the phone's store, since they are built on
// the same few operations. Touches no file: a named folder is
// "<folderRoot>/<name>" unless one is stored. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/settings.h"

namespace telvano::test {

class MemorySettings final : public Settings {
 public:
  explicit MemorySettings(std::string folderRoot = {}) : folderRoot_(std::move(folderRoot)) {}

  std::optional<std::string> ReadValue(Hive hive, std::string_view subkey, std::string_view value) const override;
  bool WriteValue(Hive hive, std::string_view subkey, std::string_view value, std::string_view text) const override;
  void DeleteValue(Hive hive, std::string_view subkey, std::string_view value) const override;
  void DeleteKey(Hive hive, std::string_view subkey) const override;
  bool HasKey(Hive hive, std::string_view subkey) const override;
  int NextListEntry(std::string_view listKey, int after, int maxId) const override;
  std::string ReadFolder(std::string_view name) const override;

  // A machine hive without write rights: its writes fail, as for a user
  // who may not change the presets.
  void SetMachineReadOnly(bool readOnly) { machineReadOnly_ = readOnly; }
  // Forgets every value (a table test's next case starts empty).
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.clear();
  }

 private:
  // "<subkey>\<value>" in lower case.
  static std::string KeyOf(std::string_view subkey, std::string_view value);

  std::string folderRoot_;
  bool machineReadOnly_ = false;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<Hive, std::string>, std::string> values_;
};

}  // namespace telvano::test
