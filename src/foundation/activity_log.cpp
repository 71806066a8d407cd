#include "foundation/activity_log.h"

#include <cstdio>

#include "platform/fs/files.h"

namespace telvano {

namespace {
constexpr size_t kMaxTextLength = 259;  // status list entries
std::string Cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kMb = 1024 * 1024;
  if (bytes >= kMb && bytes % kMb == 0) return std::to_string(bytes / kMb) + " MB";
  return std::to_string(bytes / 1024) + " KB";
}
}  // namespace

ActivityLog::ActivityLog(Clock& clock, std::string logFolder, ActivityLogLimits limits)
    : clock_(clock), folder_(std::move(logFolder)), limits_(limits), ring_(kRingSize) {
  platform::MakeDirectories(folder_, 0700);
}

ActivityLog::~ActivityLog() {
  std::lock_guard<std::mutex> lock(writeMutex_);
  if (run_.active && run_.repeats > 0) {
    std::string timeText, path;
    CurrentTexts(timeText, path);
    WriteRepeatNotice(timeText);
  }
}

void ActivityLog::CurrentTexts(std::string& timeText, std::string& path) {
  int64_t now = clock_.WallSeconds();
  std::lock_guard<std::mutex> lock(timeMutex_);
  if (now != lastSecond_) {
    LocalTime t = clock_.ToLocal(now);
    timeText_ = TimeOfDayText(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "20%.2d-%.2d-%.2d Telvano Log.txt", t.year % 100, t.month, t.day);
    filePath_ = folder_ + "/" + buf;
    lastSecond_ = now;
  }
  timeText = timeText_;
  path = filePath_;
}

std::string ActivityLog::CurrentFilePath() {
  std::string timeText, path;
  CurrentTexts(timeText, path);
  return path;
}

platform::AppendResult ActivityLog::AppendToFile(const std::string& path, const std::string& line,
                                                 uint64_t limit) {
  int64_t waited = 0;
  int64_t pause = 2;
  for (;;) {
    platform::AppendResult r = platform::AppendLocked(path, line, limit);
    if (r != platform::AppendResult::kBusy) return r;  // written, full or dropped
    if (waited >= kOpenRetryLimitMs) return r;         // held too long: dropped
    clock_.Sleep(pause);
    waited += pause;
    pause *= 2;
  }
}

void ActivityLog::AddToRing(const std::string& timeText, std::string_view message, int level) {
  std::lock_guard<std::mutex> listLock(listMutex_);
  if (!statusList_) return;  // no window yet: the file only
  {
    std::lock_guard<std::mutex> lock(ringMutex_);
    size_t slot;
    if (count_ < kRingSize) {
      slot = (oldest_ + count_) % kRingSize;
      ++count_;
    } else {
      slot = oldest_;
      oldest_ = (oldest_ + 1) % kRingSize;
    }
    ring_[slot] = StatusEntry{timeText, Cut(message, kMaxTextLength), level};
  }
  statusList_->OnStatusAdded();
}

void ActivityLog::WriteLine(const std::string& timeText, const std::string& path, std::string_view message, int level,
                            LogOrigin origin) {
  const bool outside = origin == LogOrigin::kOutside;
  bool dropped = path == fullPath_ || (outside && path == outsideFullPath_);
  if (!dropped) {
    // The line keeps its CR LF even when the message was cut, so that a
    // long message never runs into the next line.
    std::string line = timeText + " ";
    line += message;
    line += "\r\n";
    const uint64_t limit = outside ? limits_.outsideBytesPerDay : limits_.bytesPerDay;
    if (AppendToFile(path, line, limit) == platform::AppendResult::kFull) {
      // One notice per day file; past the hard limit only the notice itself.
      char notice[200];
      if (outside && limit < limits_.bytesPerDay) {
        std::snprintf(notice, sizeof notice,
                      "Today's log has reached %s: messages caused by the network are not written to it until "
                      "tomorrow",
                      SizeText(limits_.outsideBytesPerDay).c_str());
        outsideFullPath_ = path;
        AppendToFile(path, timeText + " " + notice + "\r\n", limits_.bytesPerDay);
      } else {
        std::snprintf(notice, sizeof notice, "Today's log has reached %s: nothing more is written to it until tomorrow",
                      SizeText(limits_.bytesPerDay).c_str());
        fullPath_ = outsideFullPath_ = path;
        AppendToFile(path, timeText + " " + notice + "\r\n", UINT64_MAX);
      }
      AddToRing(timeText, notice, kLogWarning);
    }
  }
  AddToRing(timeText, message, level);
}

void ActivityLog::WriteRepeatNotice(const std::string& timeText) {
  char notice[64];
  std::snprintf(notice, sizeof notice, "Last message repeated %d time%s", run_.repeats, run_.repeats == 1 ? "" : "s");
  WriteLine(timeText, run_.path, notice, run_.level, LogOrigin::kOutside);
  run_.repeats = 0;
  run_.countedSince = clock_.WallSeconds();
}

void ActivityLog::Log(std::string_view text, int level, LogOrigin origin) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  std::string timeText, path;
  CurrentTexts(timeText, path);
  const std::string message = Cut(text, kMaxLineLength - timeText.size() - 3);  // time, space, CR LF

  if (origin == LogOrigin::kOutside && run_.active && run_.message == message && run_.level == level &&
      run_.path == path) {
    ++run_.repeats;
    if (clock_.WallSeconds() - run_.countedSince >= limits_.repeatNoticeSeconds) WriteRepeatNotice(timeText);
    return;
  }
  if (run_.active && run_.repeats > 0) WriteRepeatNotice(timeText);
  run_.active = false;

  WriteLine(timeText, path, message, level, origin);
  if (origin == LogOrigin::kOutside) {
    run_ = Run{true, message, level, path, clock_.WallSeconds(), 0};
  }
}

void ActivityLog::AttachStatusList(StatusList* list) {
  std::lock_guard<std::mutex> lock(listMutex_);
  statusList_ = list;
}

void ActivityLog::DetachStatusList() {
  std::lock_guard<std::mutex> lock(listMutex_);
  statusList_ = nullptr;
}

std::vector<StatusEntry> ActivityLog::StatusEntries() const {
  std::lock_guard<std::mutex> lock(ringMutex_);
  std::vector<StatusEntry> out;
  out.reserve(count_);
  for (size_t i = 0; i < count_; ++i) out.push_back(ring_[(oldest_ + i) % kRingSize]);
  return out;
}

}  // namespace telvano
