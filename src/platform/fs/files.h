#pragma once
// File-system helpers for the layers above: folders with owner (and group)
// only permissions, whole-file reads with a size bound, and the shared
// append that the activity log needs.

#include <optional>
#include <string>

namespace telvano::platform {

// Creates `path` and any missing parents. Folders this call creates get
// `mode` exactly (not narrowed by the umask); existing ones are left alone.
// True when the folder exists afterwards.
bool MakeDirectories(const std::string& path, int mode);
bool IsDirectory(const std::string& path);
bool FileExists(const std::string& path);

// The whole file, or nullopt when it is missing, unreadable or larger than
// `maxBytes`. `missing` (when given) tells a missing file from the rest.
std::optional<std::string> ReadWholeFile(const std::string& path, size_t maxBytes, bool* missing = nullptr);

// The user's home folder ($HOME, else the password database, else "/").
std::string HomeDirectory();

enum class AppendResult { kWritten, kBusy, kFailed };
// Opens (creating it with mode 0600) and appends `data` to `path` while
// holding an exclusive advisory lock on it. kBusy when another writer holds
// the lock; the caller decides whether to retry.
AppendResult AppendLocked(const std::string& path, const std::string& data);

}  // namespace telvano::platform
