#include "support/test_env.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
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
#include <vector>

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
// A port handed to a test is reserved across every test process of this
// user by an exclusive lock on a file named after it, held until the
// process ends; tests running side by side never get the same port.
bool ReservePort(int port, std::vector<int>& locks) {
  static const std::string folder = [] {
    std::string f = (std::filesystem::temp_directory_path() / ("telvano-test-ports-" + std::to_string(getuid()))).string();
    std::filesystem::create_directories(f);
    return f;
  }();
  int fd = open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  locks.push_back(fd);
  return true;
}

bool Bindable(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// `count` consecutive ports, the first even when asked, each reserved and
// free a moment ago. The search starts at a point scattered by process id
// and never hands out the same port twice in one process.
int FreePorts(int type, int count, bool even) {
  static std::atomic<int> next{20000 + static_cast<int>((static_cast<uint64_t>(getpid()) * 2654435761u) % 30000u)};
  for (int tries = 0; tries < 4000; ++tries) {
    int port = next.fetch_add(count + (even ? 1 : 0));
    if (port + count > 60000) {
      next = 20000;
      continue;
    }
    if (even) port += port & 1;
    std::vector<int> locks;
    bool ok = true;
    for (int p = port; ok && p < port + count; ++p) ok = ReservePort(p, locks) && Bindable(type, p);
    if (ok) return port;  // the locks stay held for the life of the process
    for (int fd : locks) close(fd);
  }
  return -1;
}
}  // namespace

int FreeUdpPortBlock(int count) { return FreePorts(SOCK_DGRAM, count, true); }

int FreeUdpPort() { return FreePorts(SOCK_DGRAM, 1, false); }
int FreeTcpPort() { return FreePorts(SOCK_STREAM, 1, false); }
int FreeEvenUdpPortPair() { return FreePorts(SOCK_DGRAM, 2, true); }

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
