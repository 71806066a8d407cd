#include "platform/hive/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fs/files.h"

namespace telvano::platform {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Waits in the kernel, which wakes a waiter as soon as the lock is let go:
// polling would let a writer that locks again at once starve the others.
// The blocking call runs on a helper thread so that the wait stays bounded
// even when a writer hangs while holding the lock; the helper then lets go
// of the lock it gets late and closes its descriptor.
bool LockWithin(int fd, int limitMs) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  // The same open file: a lock taken through the copy is ours.
  int waiterFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (waiterFd < 0) return false;
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool locked = false;
    bool abandoned = false;
  };
  auto wait = std::make_shared<Wait>();
  try {
    std::thread([wait, waiterFd] {
      int r;
      do {
        r = flock(waiterFd, LOCK_EX);
      } while (r != 0 && errno == EINTR);
      std::lock_guard<std::mutex> lock(wait->mutex);
      if (r == 0 && wait->abandoned) flock(waiterFd, LOCK_UN);
      close(waiterFd);
      wait->done = true;
      wait->locked = r == 0;
      wait->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {  // no thread to be had: no write
    close(waiterFd);
    return false;
  }
  std::unique_lock<std::mutex> lock(wait->mutex);
  if (wait->changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return wait->done; })) {
    return wait->locked;
  }
  wait->abandoned = true;
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

int DirMode(int fileMode) {
  int mode = fileMode | 0700;
  if (fileMode & 0040) mode |= 0010;
  if (fileMode & 0004) mode |= 0001;
  return mode;
}

// The lock file: never through a link and never anything but a regular
// file, so that a planted link or FIFO cannot redirect or stall writers.
int OpenLockFile(const std::string& lockPath) {
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HiveDocument ReadHive(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path, kMaxHiveFileBytes);
  if (!text) return HiveDocument();
  return HiveDocument::Parse(*text);
}

std::shared_ptr<const HiveDocument> HiveFile::Read() const {
  static const std::shared_ptr<const HiveDocument> kEmpty = std::make_shared<const HiveDocument>();
  std::optional<FileStamp> now = StampOfFile(path_, kMaxHiveFileBytes);
  if (!now) return kEmpty;
  std::lock_guard<std::mutex> lock(mutex_);
  if (copy_ && reusable_ && *now == stamp_) return copy_;
  const int64_t readAt = CalendarNanoseconds();
  FileStamp read;
  std::optional<std::string> text = ReadWholeFile(path_, kMaxHiveFileBytes, nullptr, &read);
  if (!text) {
    copy_.reset();
    return kEmpty;
  }
  copy_ = std::make_shared<const HiveDocument>(HiveDocument::Parse(*text));
  ++parses_;
  stamp_ = read;
  const int64_t modified = read.modifiedSeconds * 1000000000 + read.modifiedNanoseconds;
  const int64_t settled = read.modifiedNanoseconds == 0 ? kSettledWholeSecondsNs : kSettledNs;
  reusable_ = readAt - modified >= settled;
  return copy_;
}

bool HiveFile::Update(int fileMode, const std::function<bool(HiveDocument&)>& change) const {
  const bool written = UpdateHive(path_, fileMode, change);
  std::lock_guard<std::mutex> lock(mutex_);
  copy_.reset();
  reusable_ = false;
  return written;
}

uint64_t HiveFile::parses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parses_;
}

HiveState CheckHive(const std::string& path) {
  ReadStatus status = ReadStatus::kFailed;
  ReadWholeFile(path, kMaxHiveFileBytes, &status);
  switch (status) {
    case ReadStatus::kRead: return HiveState::kUsable;
    case ReadStatus::kMissing: return HiveState::kMissing;
    case ReadStatus::kNotRegular: return HiveState::kNotAFile;
    case ReadStatus::kTooLarge: return HiveState::kTooLarge;
    case ReadStatus::kFailed: break;
  }
  return HiveState::kUnreadable;
}

bool UpdateHive(const std::string& hivePath, int fileMode, const std::function<bool(HiveDocument&)>& change) {
  std::optional<std::string> target = FinalLinkTarget(hivePath);
  if (!target) return false;
  const std::string& path = *target;
  // Nothing is made beside a FIFO or a device (no lock, no temporary file).
  const FileType type = TypeOfFile(path);
  if (type != FileType::kMissing && type != FileType::kRegular) return false;
  std::string folder = FolderOf(path);
  if (!MakeDirectories(folder, DirMode(fileMode))) return false;
  int lockFd = OpenLockFile(path + ".lock");
  if (lockFd < 0) return false;
  bool ok = false;
  if (LockWithin(lockFd, kHiveLockWaitMs)) {
    ReadStatus status = ReadStatus::kFailed;
    std::optional<std::string> text = ReadWholeFile(path, kMaxHiveFileBytes, &status);
    // An existing file we cannot read (too large, not a regular file, no
    // rights) is kept as it is rather than replaced.
    if (text || status == ReadStatus::kMissing) {
      HiveDocument doc = text ? HiveDocument::Parse(*text) : HiveDocument();
      if (!change(doc)) {
        ok = true;
      } else {
        mode_t mode = static_cast<mode_t>(fileMode);
        struct stat st;
        if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
        std::string tmpPath = path + ".tmp";
        unlink(tmpPath.c_str());
        int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
          bool written = WriteAll(fd, doc.Serialize()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
          written = (close(fd) == 0) && written;
          if (written && rename(tmpPath.c_str(), path.c_str()) == 0) {
            int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd >= 0) {
              fsync(dirFd);
              close(dirFd);
            }
            ok = true;
          } else {
            unlink(tmpPath.c_str());
          }
        }
      }
    }
  }
  close(lockFd);  // releases the lock
  return ok;
}

}  // namespace telvano::platform
