#pragma once
// The log in memory, for tests: every message with its level, in order.
// Thread-safe.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/logger.h"

namespace telvano::test {

class MemoryLog final : public Logger {
 public:
  using Entry = std::pair<std::string, int>;  // text, level

  void Log(std::string_view text, int level = kLogNormal) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_back(std::string(text), level);
  }

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Entry& e : Entries()) out.push_back(e.first);
    return out;
  }
  // Each message as "<level> <text>".
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const Entry& e : Entries()) out.push_back(std::to_string(e.second) + " " + e.first);
    return out;
  }
  bool Contains(std::string_view text) const {
    for (const Entry& e : Entries())
      if (e.first == text) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace telvano::test
