#include "foundation/activity_log.h"

#include <cstdio>

#include "platform/fs/files.h"

namespace telvano {

namespace {
constexpr size_t kMaxTextLength = 259;  // status list entries
std::string Cut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }
}  // namespace

ActivityLog::ActivityLog(Clock& clock, std::string logFolder)
    : clock_(clock), folder_(std::move(logFolder)), ring_(kRingSize) {
  platform::MakeDirectories(folder_, 0700);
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

void ActivityLog::AppendToFile(const std::string& path, const std::string& line) {
  int64_t waited = 0;
  int64_t pause = 2;
  for (;;) {
    platform::AppendResult r = platform::AppendLocked(path, line);
    if (r != platform::AppendResult::kBusy) return;  // written, or dropped
    if (waited >= kOpenRetryLimitMs) return;        // held too long: dropped
    clock_.Sleep(pause);
    waited += pause;
    pause *= 2;
  }
}

void ActivityLog::Log(std::string_view text, int level) {
  std::string timeText, path;
  CurrentTexts(timeText, path);

  // The line keeps its CR LF even when the message has to be cut, so that
  // a long message never runs into the next line.
  std::string line = timeText + " ";
  line += Cut(text, kMaxLineLength - line.size() - 2);
  line += "\r\n";
  AppendToFile(path, line);

  {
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
      ring_[slot] = StatusEntry{timeText, Cut(text, kMaxTextLength), level};
    }
    statusList_->OnStatusAdded();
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
