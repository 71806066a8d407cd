#pragma once
// The user-visible activity log: each message goes to the dated file
// "20YY-MM-DD Telvano Log.txt" in the "Logs" folder and, while a status list
// is attached, to the 128-entry status ring the main window shows.
// Callable from any thread.

#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"

namespace telvano {

enum LogLevel : int { kLogNormal = 0, kLogError = 1, kLogWarning = 2, kLogInformation = 3 };

struct StatusEntry {
  std::string time;  // "HH:MM:SS"
  std::string text;  // at most 259 characters
  int level = 0;
};

// The window's status list: told after each entry is added to the ring.
class StatusList {
 public:
  virtual ~StatusList() = default;
  virtual void OnStatusAdded() = 0;
};

class ActivityLog {
 public:
  static constexpr size_t kRingSize = 128;

  ActivityLog(Clock& clock, std::string logFolder);

  void Log(std::string_view text, int level = kLogNormal);
  void LogPair(std::string_view prefix, std::string_view text, int level = kLogError);
  void LogFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LogFirewallHint(int port);

  void AttachStatusList(StatusList* list);
  void DetachStatusList();
  // The ring's entries, oldest first.
  std::vector<StatusEntry> StatusEntries() const;

  // The file the next message of the current second goes to.
  std::string CurrentFilePath();
  const std::string& folder() const { return folder_; }

 private:
  Clock& clock_;
  std::string folder_;
  // ... the implementation adds its fields
};

}  // namespace telvano
