#include "platform/instance/startup_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvano::platform {

StartupLockFile::StartupLockFile(std::string path) : path_(std::move(path)) {}

StartupLockFile::~StartupLockFile() {
  if (fd_ >= 0) close(fd_);
}

StartupLockFile::OpenResult StartupLockFile::Open() {
  if (fd_ >= 0) return OpenResult::kOpened;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Never through a link; O_NONBLOCK so that a FIFO in its place cannot
    // hold the start.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0 && errno == ELOOP) {
      // A link in place of the lock file: only the link goes.
      if (unlink(path_.c_str()) != 0) return OpenResult::kFailed;
      continue;
    }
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
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) {
      fd_ = fd;
      return OpenResult::kOpened;
    }
    // Not a lock file of this user's phones (put there while the folder
    // was open to others): replaced, since nobody of ours can hold it.
    close(fd);
    if (unlink(path_.c_str()) != 0) return OpenResult::kFailed;
  }
  return OpenResult::kFailed;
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
