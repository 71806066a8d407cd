#include "platform/fs/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace telvano::platform {

namespace {

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISFIFO(mode)) return FileType::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileType::kDevice;
  if (S_ISSOCK(mode)) return FileType::kSocket;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

FileType TypeOfFile(const std::string& path, bool followLinks) {
  struct stat st;
  int r = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (r != 0) return errno == ENOENT ? FileType::kMissing : FileType::kOther;
  return TypeOf(st.st_mode);
}

const char* FileTypeName(FileType type) {
  switch (type) {
    case FileType::kMissing: return "missing";
    case FileType::kRegular: return "a regular file";
    case FileType::kDirectory: return "a folder";
    case FileType::kFifo: return "a FIFO";
    case FileType::kDevice: return "a device";
    case FileType::kSocket: return "a socket";
    case FileType::kSymlink: return "a symbolic link";
    case FileType::kOther: break;
  }
  return "not a regular file";
}

bool MakeDirectories(const std::string& path, int mode) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = path.substr(0, slash);
    if (!MakeDirectories(parent, mode)) return false;
  }
  if (mkdir(path.c_str(), 0700) == 0) {
    // Set the mode after creation so that the umask does not narrow it.
    chmod(path.c_str(), static_cast<mode_t>(mode));
    return true;
  }
  return errno == EEXIST && IsDirectory(path);
}

std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes, ReadStatus* status,
                                         FileStamp* stamp) {
  auto fail = [&](ReadStatus s) -> std::optional<std::string> {
    if (status) *status = s;
    return std::nullopt;
  };
  // Look before opening: opening a device can have effects of its own, and
  // opening a FIFO waits for a writer.
  ReadStatus looked = ReadStatus::kFailed;
  if (!StampOfFile(path, maxBytes, &looked)) return fail(looked);
  // Non-blocking, in case something else took the file's place meanwhile.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(ReadStatus::kNotRegular);
  }
  if (stamp) *stamp = StampOf(st);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return fail(ReadStatus::kFailed);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > maxBytes) {
      close(fd);
      return fail(ReadStatus::kTooLarge);
    }
  }
  close(fd);
  if (status) *status = ReadStatus::kRead;
  return out;
}

std::optional<FileStamp> StampOfFile(const std::string& path, size_t maxBytes, ReadStatus* status) {
  auto fail = [&](ReadStatus s) -> std::optional<FileStamp> {
    if (status) *status = s;
    return std::nullopt;
  };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return fail(errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed);
  if (!S_ISREG(st.st_mode)) return fail(ReadStatus::kNotRegular);
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return fail(ReadStatus::kTooLarge);
  if (status) *status = ReadStatus::kRead;
  return StampOf(st);
}

int64_t CalendarNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::optional<std::string> FinalLinkTarget(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  std::string at = path;
  for (int i = 0; i <= kMaxLinks; ++i) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty()) return std::nullopt;
    at = target[0] == '/' ? target : FolderOf(at) + "/" + target;
  }
  return std::nullopt;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return "/";
}

AppendResult AppendLocked(const std::string& path, const std::string& data, uint64_t sizeLimit) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return AppendResult::kFailed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    AppendResult r = (errno == EWOULDBLOCK) ? AppendResult::kBusy : AppendResult::kFailed;
    close(fd);
    return r;
  }
  // Under the lock, so that writers in other processes count too. Only a
  // regular file: a FIFO in its place would fill and then stall us.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return AppendResult::kFailed;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > sizeLimit || data.size() > sizeLimit - size) {
    close(fd);
    return AppendResult::kFull;
  }
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);  // also releases the lock
  return ok ? AppendResult::kWritten : AppendResult::kFailed;
}

std::FILE* CreatePrivateFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  // An older file keeps its mode through O_CREAT: narrow it, and give up
  // on anything that cannot be made private.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
    close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "wb");
  if (!file) close(fd);
  return file;
}

}  // namespace telvano::platform
