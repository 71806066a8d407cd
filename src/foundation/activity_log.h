#pragma once
// The user-visible activity log: each message goes to the dated file
// "20YY-MM-DD Telvano Log.txt" in the "Logs" folder and, while a status list
// is attached, to the 128-entry status ring the main window shows.
// Callable from any thread.
//
// What a remote party can make the phone log must not fill the disk. A
// message is marked kOutside when its text comes from the network (a From
// header, a reason phrase, a host name) or a remote party can repeat it at
// will. Such a message that repeats the one before is not written again:
// "Last message repeated N times" follows once a different message comes,
// or every 30 seconds while the repeats go on. Once the day's file reaches
// its limit for outside input (4 MB), outside messages are dropped from the
// file with one notice; the phone's own messages go on up to a hard limit
// per day (16 MB). The status list folds repeats the same way; the daily
// limits apply to the file only.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "platform/fs/files.h"

namespace telvano {

// Bounds of one day's log file.
struct ActivityLogLimits {
  uint64_t outsideBytesPerDay = 4 * 1024 * 1024;
  uint64_t bytesPerDay = 16 * 1024 * 1024;
  // While a message repeats, the count is written this often.
  int64_t repeatNoticeSeconds = 30;
};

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

  ActivityLog(Clock& clock, std::string logFolder, ActivityLogLimits limits = {});
  // Writes the count of a pending run of repeats.
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  void Log(std::string_view text, int level = kLogNormal, LogOrigin origin = LogOrigin::kOwn) override;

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
  // The rest run under writeMutex_.
  void WriteLine(const std::string& timeText, const std::string& path, std::string_view message, int level,
                 LogOrigin origin);
  platform::AppendResult AppendToFile(const std::string& path, const std::string& line, uint64_t limit);
  void AddToRing(const std::string& timeText, std::string_view message, int level);
  void WriteRepeatNotice(const std::string& timeText);

  Clock& clock_;
  std::string folder_;
  const ActivityLogLimits limits_;

  // Keeps the lines of concurrent callers, the repeat count and the limit
  // notices in order.
  std::mutex writeMutex_;
  struct Run {
    bool active = false;
    std::string message;  // as written, after cutting
    int level = 0;
    std::string path;     // the file the message went to
    int64_t countedSince = 0;
    int repeats = 0;      // not yet written
  } run_;
  // The day file whose limits were reached (the notice was written).
  std::string outsideFullPath_;
  std::string fullPath_;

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
