#pragma once
// The user-visible activity log: each message goes to the dated file
// "20YY-MM-DD Telvano Log.txt" in the "Logs" folder and, while a status list
// is attached, to the 128-entry status ring the main window shows.
// Callable from any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/logger.h"

namespace telvano {

struct StatusEntry {
  std::string time;  // "HH:MM:SS"
  std::string text;  // at most 259 characters
  int level = 0;
};

// The window's status list: told after each entry is added to the ring,
// on the logging thread and outside the ring's lock. OnStatusAdded must
// only schedule a repaint (it must not log); DetachStatusList waits for a
// call in progress, so the list may be destroyed once it returns.
class StatusList {
 public:
  virtual ~StatusList() = default;
  virtual void OnStatusAdded() = 0;
};

class ActivityLog final : public Logger {
 public:
  static constexpr size_t kRingSize = 128;

  ActivityLog(Clock& clock, std::string logFolder);

  void Log(std::string_view text, int level = kLogNormal) override;

  void AttachStatusList(StatusList* list);
  void DetachStatusList();
  // The ring's entries, oldest first.
  std::vector<StatusEntry> StatusEntries() const;

  // The file the next message of the current second goes to.
  std::string CurrentFilePath();
  const std::string& folder() const { return folder_; }

 private:
  // Waits between open attempts while another writer holds the file:
  // 2 ms, doubling, until they add up to this.
  static constexpr int64_t kOpenRetryLimitMs = 500;
  static constexpr size_t kMaxLineLength = 519;

  // Recomputes the time text and file path when the second changed.
  void CurrentTexts(std::string& timeText, std::string& path);
  void AppendToFile(const std::string& path, const std::string& line);

  Clock& clock_;
  std::string folder_;

  std::mutex timeMutex_;
  int64_t lastSecond_ = -1;
  std::string timeText_;
  std::string filePath_;

  mutable std::mutex ringMutex_;
  std::vector<StatusEntry> ring_;  // kRingSize slots
  size_t oldest_ = 0;              // slot of the oldest entry
  size_t count_ = 0;

  std::mutex listMutex_;  // held while the list is told, and to detach it
  StatusList* statusList_ = nullptr;
};

}  // namespace telvano
