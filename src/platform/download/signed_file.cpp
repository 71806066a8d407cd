#include "platform/download/signed_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace telvano::platform {

namespace {

// Spawn attributes that give the child default termination signals and no
// blocked signal, whatever this process does with them.
struct CleanSignals {
  posix_spawnattr_t attr;
  CleanSignals() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~CleanSignals() { posix_spawnattr_destroy(&attr); }
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool VerifyDetachedSignature(const std::string& file, const std::string& signature, const std::string& keyring,
                             std::string* reason, const std::string& gpgv) {
  std::vector<std::string> argv = {gpgv, "--quiet", "--keyring", keyring, "--", signature, file};
  std::vector<char*> args = Pointers(argv);
  // gpgv's report is not wanted on the phone's own terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  CleanSignals clean;
  pid_t pid = -1;
  int err = posix_spawnp(&pid, gpgv.c_str(), &actions, &clean.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    if (reason) *reason = std::string("cannot start gpgv: ").append(std::strerror(err));
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (reason) *reason = "lost gpgv";
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (reason) *reason = "the signature does not verify";
  return false;
}

bool StartFileDetached(const std::string& file, const std::map<std::string, std::string>& extraEnv,
                       std::string* reason) {
  int fd = open(file.c_str(), O_RDONLY);  // inherited by the child on purpose
  if (fd < 0) {
    if (reason) *reason = std::string("cannot open ").append(file);
    return false;
  }
  fchmod(fd, S_IRUSR | S_IWUSR | S_IXUSR);
  // The child sees its own copy of the descriptor under the same number;
  // an interpreted file is read by its interpreter through the same path.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::vector<std::string> argv = {self};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!extraEnv.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : extraEnv) env.push_back(std::string(name).append("=").append(value));
  std::vector<char*> args = Pointers(argv);
  std::vector<char*> envp = Pointers(env);
  CleanSignals clean;
  pid_t pid = -1;
  int err = posix_spawn(&pid, self.c_str(), nullptr, &clean.attr, args.data(), envp.data());
  close(fd);
  if (err != 0) {
    if (reason) *reason = std::strerror(err);
    return false;
  }
  // Not waited for, but reaped when it ends, so that it leaves no zombie.
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

std::string MakePrivateFolder(const std::string& parent) {
  std::string pattern = parent + "/telvano-XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
}

}  // namespace telvano::platform
