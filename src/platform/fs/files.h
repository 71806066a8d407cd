#pragma once
// File-system helpers for the layers above: folders with owner (and group)
// only permissions, whole-file reads with a size bound, the shared append
// that the activity log needs, and the private files that hold secrets.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace telvano::platform {

// Creates `path` and any missing parents. Folders this call creates get
// `mode` exactly (not narrowed by the umask); existing ones are left alone.
// True when the folder exists afterwards.
bool MakeDirectories(const std::string& path, int mode);
bool IsDirectory(const std::string& path);
bool FileExists(const std::string& path);

enum class FileType { kMissing, kRegular, kDirectory, kFifo, kDevice, kSocket, kSymlink, kOther };

// What is at `path`; a symbolic link is followed unless `followLinks` is
// false, when it reads as kSymlink. A path that cannot be examined for
// another reason than its absence reads as kOther.
FileType TypeOfFile(const std::string& path, bool followLinks = true);
// "a FIFO", "a device", ... for messages.
const char* FileTypeName(FileType type);

enum class ReadStatus { kRead, kMissing, kNotRegular, kTooLarge, kFailed };

// What tells one state of a file's contents from another: device, inode,
// size and modification time to the nanosecond.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// The whole file, or nullopt when it is missing, not a regular file,
// larger than `maxBytes` or unreadable; `status` (when given) says which,
// and `stamp` (when given) gets the stamp of the file as it was opened,
// taken before its bytes are read. Never blocks on a FIFO and never opens
// a device.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes, ReadStatus* status = nullptr,
                                         FileStamp* stamp = nullptr);

// One stat of `path`, links followed: the stamp of the regular file of at
// most `maxBytes` there, or nullopt with `status` (when given) saying why
// not, as ReadWholeFile would. Nothing is opened.
std::optional<FileStamp> StampOfFile(const std::string& path, size_t maxBytes, ReadStatus* status = nullptr);

// The system's calendar time in nanoseconds since 1970, as file
// modification times count it.
int64_t CalendarNanoseconds();

// The path a chain of symbolic links at `path` ends at (relative links are
// taken from the folder of the link); `path` itself when it is no link.
// The end need not exist. nullopt for a loop or a chain too long to follow.
std::optional<std::string> FinalLinkTarget(const std::string& path);

// The user's home folder ($HOME, else the password database, else "/").
std::string HomeDirectory();

enum class AppendResult { kWritten, kBusy, kFull, kFailed };
// Opens (creating it with mode 0600) and appends `data` to `path` while
// holding an exclusive advisory lock on it. kBusy when another writer holds
// the lock; the caller decides whether to retry. kFull, and nothing
// written, when the file would grow beyond `sizeLimit` bytes. Anything but
// a regular file at `path` fails.
AppendResult AppendLocked(const std::string& path, const std::string& data, uint64_t sizeLimit = UINT64_MAX);

// Creates `path` empty for writing, readable by the owner only (an old
// file of that name is truncated and its mode narrowed). A symbolic link
// at `path` is not followed. nullptr on failure.
std::FILE* CreatePrivateFile(const std::string& path);

}  // namespace telvano::platform
