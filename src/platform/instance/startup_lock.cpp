#include "platform/instance/startup_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace telvano::platform {

StartupLockFile::StartupLockFile(std::string path) : path_(std::move(path)) {}

StartupLockFile::~StartupLockFile() {
  if (fd_ >= 0) close(fd_);
}

StartupLockFile::OpenResult StartupLockFile::Open() {
  if (fd_ >= 0) return OpenResult::kOpened;
  int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    switch (errno) {
      case EACCES:
      case EPERM:
      case EAGAIN:
      case EBUSY:
      case EINTR:
      case ETXTBSY:
        return OpenResult::kAccessDenied;
      default:
        return OpenResult::kFailed;
    }
  }
  fd_ = fd;
  return OpenResult::kOpened;
}

bool StartupLockFile::TryLock() {
  if (fd_ < 0) return false;
  if (locked_) return true;
  int r;
  do {
    r = flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  locked_ = r == 0;
  return locked_;
}

void StartupLockFile::Unlock() {
  if (fd_ < 0 || !locked_) return;
  flock(fd_, LOCK_UN);
  locked_ = false;
}

}  // namespace telvano::platform
