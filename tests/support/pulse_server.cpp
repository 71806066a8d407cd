#include "support/pulse_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

namespace telvano::test {

namespace {
// The socket file appears when the server binds, a moment before it
// listens: only a successful connect says it is ready.
bool Accepts(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}
}  // namespace

PulseServer::PulseServer(const TempDir& dir, const std::vector<std::string>& modules)
    : dir_(dir.path()), socket_(dir / "native") {
  if (!HaveProgram("pulseaudio")) {
    reason_ = "pulseaudio is not installed";
    return;
  }
  const std::string runtime = dir / "runtime";
  std::filesystem::create_directories(runtime);
  std::map<std::string, std::string> env = {{"HOME", dir.path()}, {"PULSE_RUNTIME_PATH", runtime},
                                            {"XDG_RUNTIME_DIR", runtime}, {"XDG_CONFIG_HOME", dir / "config"}};
  std::vector<std::string> argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                   "--disallow-exit", "--log-target=stderr",
                                   "-L", "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
                                   "-L", "module-null-sink sink_name=telvano_test rate=8000 channels=1 "
                                         "sink_properties=device.description=TelvanoTestSink"};
  for (const std::string& m : modules) {
    argv.push_back("-L");
    argv.push_back(m);
  }
  if (!server_.Start(argv, dir / "pulse.log", env)) {
    reason_ = "pulseaudio did not start";
    return;
  }
  if (!WaitUntil([&] { return Accepts(socket_) || !server_.IsRunning(); }, std::chrono::seconds(10)) ||
      !server_.IsRunning()) {
    reason_ = "pulseaudio did not open its socket: " + server_.Output();
  }
}

std::string PulseServer::Pactl(const std::vector<std::string>& args) const {
  ChildProcess pactl;
  const std::string log = dir_ + "/pactl-any.txt";
  std::filesystem::remove(log);
  std::vector<std::string> argv = {"pactl", "--server=" + address()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!pactl.Start(argv, log, {{"HOME", dir_}}) || pactl.WaitExit(std::chrono::seconds(10)) != 0) return "";
  return ReadFile(log);
}

std::vector<uint32_t> PulseServer::PlaybackStreamVolumes() const {
  ChildProcess pactl;
  const std::string log = dir_ + "/pactl.txt";
  std::filesystem::remove(log);  // the child's output is appended
  if (!pactl.Start({"pactl", "--server=" + address(), "list", "sink-inputs"}, log, {{"HOME", dir_}}) ||
      pactl.WaitExit(std::chrono::seconds(10)) != 0) {
    return {};
  }
  // "\tVolume: mono: 37024 /  56% / -15.00 dB" (or front-left: ... for more
  // channels): the first number after the channel name.
  std::vector<uint32_t> volumes;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    const size_t key = line.find("Volume:");
    if (key == std::string::npos || line.find_first_not_of(" \t") != key) continue;
    const size_t channel = line.find(": ", key + 7);
    if (channel == std::string::npos) continue;
    volumes.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + channel + 2, nullptr, 10)));
  }
  return volumes;
}

}  // namespace telvano::test
