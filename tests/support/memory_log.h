#pragma once
// The log in memory, for tests: every message with its level, in order,
// and which of them came from outside. Thread-safe.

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

  void Log(std::string_view text, int level = kLogNormal, LogOrigin origin = LogOrigin::kOwn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace_back(std::string(text), level);
    if (origin == LogOrigin::kOutside) outside_.emplace_back(text);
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
  // The texts logged as outside input.
  std::vector<std::string> OutsideTexts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outside_;
  }
  bool Contains(std::string_view text) const {
    for (const Entry& e : Entries())
      if (e.first == text) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    outside_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::string> outside_;
};

}  // namespace telvano::test
