#pragma once
// Helpers shared by the tests: temporary folders, free loopback ports,
// child processes started and stopped by PID, waits with a real deadline.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace telvano::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes (unless TELVANO_KEEP_TEST_DIRS is set).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A UDP (or TCP) port on 127.0.0.1 that was free a moment ago. Ports handed
// out by one process never repeat, so parallel tests do not collide.
int FreeUdpPort();
int FreeTcpPort();
// Two free UDP ports p and p+1 (p even), for RTP-style pairs.
int FreeEvenUdpPortPair();
// `count` consecutive free UDP ports from an even one (RTP port searches).
int FreeUdpPortBlock(int count);

// Polls `done` every few milliseconds until it returns true or `limit`
// passes. For waiting on other processes only; protocol time in the code
// under test runs on a manual clock.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// Absolute path of a file in the source tree / build tree.
std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

// A program this test started. Its output goes to `logPath` (stdout and
// stderr together). Stop sends SIGTERM to the PID, waits, then SIGKILL;
// the destructor stops it. Only the PID started here is ever signalled.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is looked up on PATH. `env` entries are added to (or replace)
  // the test's environment. Returns false when the program cannot start.
  bool Start(const std::vector<std::string>& argv, const std::string& logPath,
             const std::map<std::string, std::string>& env = {}, const std::string& workDir = "");
  // Returns the exit status (or 128 + signal), -1 if it was not running.
  int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Waits for the process to end by itself; -1 on time-out.
  int WaitExit(std::chrono::milliseconds limit);
  void Signal(int sig);
  bool IsRunning();
  pid_t pid() const { return pid_; }
  std::string Output() const { return ReadFile(logPath_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string logPath_;
};

// Whether a program is on PATH (tests of optional peers skip without it).
bool HaveProgram(const std::string& name);

}  // namespace telvano::test
