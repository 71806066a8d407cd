#include "platform/instance/runtime_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/fs/files.h"

namespace telvano::platform {

namespace {

constexpr const char* kHowToFix =
    " Telvano keeps its start-up lock and socket only in a private folder of your own: remove it, or set "
    "TELVANO_HOME to a folder of your own.";

std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

RuntimeFolderCheck PrepareRuntimeFolder(const std::string& dir) {
  RuntimeFolderCheck check;
  auto refuse = [&](const std::string& problem) {
    check.problem = problem;
    return check;
  };
  if (dir.empty()) return refuse("No runtime folder is known.");
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash), 0700)) {
    return refuse(Why("Cannot create the folder " + dir.substr(0, slash)));
  }

  // What is at the path decides; links are looked at, never through. A
  // bounded number of rounds, in case something else keeps changing it.
  bool replacedLink = false;
  bool ready = false;
  for (int round = 0; round < 3 && !ready; ++round) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) return refuse(Why("Cannot read the runtime folder " + dir));
      // mkdir does not follow a link that appears meanwhile (EEXIST).
      if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse(Why("Cannot create the runtime folder " + dir));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (replacedLink) break;
      // Only the link goes; whatever it points at is left alone.
      if (unlink(dir.c_str()) != 0) return refuse(Why("The runtime folder " + dir + " is a link and cannot be removed"));
      replacedLink = true;
      check.repair = "The runtime folder " + dir + " was a link; it has been replaced by a private folder.";
      continue;
    }
    ready = true;
  }
  if (!ready) return refuse("The runtime folder " + dir + " keeps changing." + kHowToFix);

  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return refuse("The runtime folder " + dir + " is not a folder." + kHowToFix);
    return refuse(Why("Cannot open the runtime folder " + dir));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    check.problem = Why("Cannot read the runtime folder " + dir);
    close(fd);
    return check;
  }
  if (st.st_uid != getuid()) {
    close(fd);
    return refuse("The runtime folder " + dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")." +
                  kHowToFix);
  }
  if ((st.st_mode & 0777) != 0700) {
    if (fchmod(fd, 0700) != 0) {
      check.problem = Why("Cannot make the runtime folder " + dir + " private");
      close(fd);
      return check;
    }
    if ((st.st_mode & 077) != 0 && check.repair.empty()) {
      check.repair = "The runtime folder " + dir + " was open to other users; it is private now.";
    }
  }
  close(fd);
  check.usable = true;
  return check;
}

}  // namespace telvano::platform
