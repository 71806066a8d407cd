#pragma once
// The lock that serialises start-ups of the phone: an exclusive advisory
// lock (flock) on a file in the runtime folder. Whoever holds it is the one
// process deciding whether it becomes the phone or hands its command line
// to the running one. The descriptor is close-on-exec, so programs started
// meanwhile do not inherit it, and process exit frees it.
//
// Waiting is the caller's business: Open and TryLock never block.

#include <string>

namespace telvano::platform {

class StartupLockFile {
 public:
  enum class OpenResult { kOpened, kAccessDenied, kFailed };

  explicit StartupLockFile(std::string path);
  ~StartupLockFile();
  StartupLockFile(const StartupLockFile&) = delete;
  StartupLockFile& operator=(const StartupLockFile&) = delete;

  // Creates (mode 0600) or opens the lock file. A link, or anything but a
  // regular file of this user, in its place is replaced. kAccessDenied for
  // the failures that may pass (no permission, a busy file system);
  // kFailed for the rest.
  OpenResult Open();
  // Takes the lock when nobody holds it; false when another process (or
  // another descriptor of this one) holds it, or the file is not open.
  bool TryLock();
  // Lets go of the lock; the file stays open.
  void Unlock();
  bool IsLocked() const { return locked_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace telvano::platform
