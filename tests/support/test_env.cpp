#include "support/test_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace telvano::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "telvano-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (std::getenv("TELVANO_KEEP_TEST_DIRS")) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {
// Bind port 0 to learn a free port; start the search from a per-process
// offset and never hand out the same port twice in one process.
int FreePort(int type, bool evenPair) {
  static std::atomic<int> next{20000 + (getpid() * 37) % 30000};
  for (int tries = 0; tries < 2000; ++tries) {
    // A pair takes three numbers so that its even start lies within them,
    // whatever the parity of the counter.
    int port = next.fetch_add(evenPair ? 3 : 1);
    if (port > 60000) {
      next = 20000;
      continue;
    }
    if (evenPair) port += port & 1;
    bool ok = true;
    for (int p = port; p <= port + (evenPair ? 1 : 0); ++p) {
      int fd = socket(AF_INET, type, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(p));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ok = false;
      close(fd);
    }
    if (ok) return port;
  }
  return -1;
}
}  // namespace

int FreeUdpPort() { return FreePort(SOCK_DGRAM, false); }
int FreeTcpPort() { return FreePort(SOCK_STREAM, false); }
int FreeEvenUdpPortPair() { return FreePort(SOCK_DGRAM, true); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string SourcePath(const std::string& relative) { return std::string(TELVANO_SOURCE_DIR) + "/" + relative; }
std::string BinaryPath(const std::string& relative) { return std::string(TELVANO_BINARY_DIR) + "/" + relative; }

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath,
                         const std::map<std::string, std::string>& env, const std::string& workDir) {
  if (argv.empty() || pid_ > 0) return false;
  logPath_ = logPath;
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setpgid(0, 0);  // own group, so a terminal's signals do not reach it
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    int err = errno;
    ssize_t w = write(errPipe[1], &err, sizeof err);
    (void)w;
    _exit(127);
  }
  close(errPipe[1]);
  int err = 0;
  ssize_t n = read(errPipe[0], &err, sizeof err);
  close(errPipe[0]);
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    return false;
  }
  pid_ = pid;
  status_ = -1;
  return true;
}

static int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool ChildProcess::IsRunning() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = DecodeStatus(status);
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return status_;
  if (!WaitUntil([&] { return !IsRunning(); }, limit)) return -1;
  return status_;
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  if (WaitExit(grace) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    status_ = DecodeStatus(status);
    pid_ = -1;
  }
  return status_;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace telvano::test
