#pragma once
// Reading and rewriting a hive file on disk.
//
// ReadHive opens and parses the file; HiveFile (below) keeps the parsed
// copy while the file is unchanged. A missing, empty, unreadable or
// garbled file reads as an empty document, and so does anything that is
// not a regular file (a FIFO or a device is never opened for reading). A
// rewrite is a read-modify-write under an exclusive flock on "<hive>.lock":
// the new text goes to "<hive>.tmp", is flushed to disk and renamed over
// the hive, so a reader, a concurrent writer or a crash never sees a
// half-written file. A stale "<hive>.tmp" left by a killed writer is simply
// replaced. A hive that is a symbolic link (kept by a dotfiles manager, say)
// stays one: the lock, the temporary file and the rename are those of the
// file the link ends at.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fs/files.h"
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

// One hive file read through a parsed copy, which is reused while the file
// is unchanged: the same device, inode, size and modification time to the
// nanosecond, checked with one stat (of the file a link ends at) per read.
// So every read still sees what another process, or another HiveFile,
// wrote a moment ago: a rewrite renames a new file into place, which gives
// a new inode even when size and time stay the same. Another program may
// rewrite the file in place, though, and within one tick of the file
// system's clock that keeps the whole stamp: a copy read while the file's
// modification time was that close to now is not reused. Safe to use from
// several threads.
class HiveFile {
 public:
  // How long after its modification time a file must have been read for
  // its copy to be reused; whole-second times (file systems without finer
  // ones, FAT counts in two seconds) need longer.
  static constexpr int64_t kSettledNs = 100 * 1000 * 1000;
  static constexpr int64_t kSettledWholeSecondsNs = 3000LL * 1000 * 1000;

  explicit HiveFile(std::string path) : path_(std::move(path)) {}

  // The document as the file holds it now (empty as ReadHive reads it).
  std::shared_ptr<const HiveDocument> Read() const;
  // UpdateHive, after which the next Read reads the file again.
  bool Update(int fileMode, const std::function<bool(HiveDocument&)>& change) const;

  const std::string& path() const { return path_; }
  // How often the file was parsed, for tests that check copies are reused.
  uint64_t parses() const;

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const HiveDocument> copy_;
  mutable FileStamp stamp_;
  mutable bool reusable_ = false;
  mutable uint64_t parses_ = 0;
};

}  // namespace telvano::platform
