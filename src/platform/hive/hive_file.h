#pragma once
// Reading and rewriting a hive file on disk.
//
// Readers open and parse the file each time; a missing, empty, unreadable
// or garbled file reads as an empty document, and so does anything that is
// not a regular file (a FIFO or a device is never opened for reading). A
// rewrite is a read-modify-write under an exclusive flock on "<hive>.lock":
// the new text goes to "<hive>.tmp", is flushed to disk and renamed over
// the hive, so a reader, a concurrent writer or a crash never sees a
// half-written file. A stale "<hive>.tmp" left by a killed writer is simply
// replaced. A hive that is a symbolic link (kept by a dotfiles manager, say)
// stays one: the lock, the temporary file and the rename are those of the
// file the link ends at.

#include <functional>
#include <string>

#include "platform/hive/hive_document.h"

namespace telvano::platform {

// Files larger than this are not read (and not rewritten).
inline constexpr size_t kMaxHiveFileBytes = 16 * 1024 * 1024;
// How long a writer waits for another writer's lock before giving up.
inline constexpr int kHiveLockWaitMs = 2000;

HiveDocument ReadHive(const std::string& path);

// Whether a hive file can be used, for the messages at start-up. Only
// kMissing and kUsable are ever written to.
enum class HiveState { kMissing, kUsable, kNotAFile, kTooLarge, kUnreadable };
HiveState CheckHive(const std::string& path);

// Applies `change` to the current contents and writes the result when
// `change` returns true. `fileMode` is used for a hive (and its folder,
// with execute bits) that does not exist yet. Returns false when the file
// could not be written, for example without write rights; the hive is then
// unchanged. An existing file that cannot be read is never overwritten.
bool UpdateHive(const std::string& path, int fileMode, const std::function<bool(HiveDocument&)>& change);

}  // namespace telvano::platform
