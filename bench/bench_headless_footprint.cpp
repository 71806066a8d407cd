// Start-up and idle footprint of the headless phone next to baresip, both
// on 127.0.0.1 with private homes, started and stopped by PID in the same
// run, alternating so that both see the same machine load. Not a timing
// loop: it starts real processes and prints one table.
//
// Start to SIP port bound: from just before the fork to the moment the
// process's UDP SIP port shows in /proc/net/udp (polled every 100 us). Each
// program keeps one home for the run and starts there once before the
// measured starts, so that what a first start sets up (the phone writes
// its tone files and folders) is not counted. The phone has six lines,
// each with an account of its own and no registrar; baresip gets six
// accounts without registration and the modules the end-to-end tests load.
//
// Idle: VmRSS, threads and the number of distinct shared libraries mapped
// (from /proc/PID/maps) a few seconds after the port was bound. The time
// of `telvano --version` (fork to exit) shows what loading the program
// costs before it does anything; baresip's nearest is `baresip -h`. The
// hand-over is a later `telvano -show` on a desktop (a display named) that
// passes its command line to the running phone and ends.
//
// usage: build/bench/bench_headless_footprint [starts-per-program [OTHER]]
//   starts-per-program defaults to 15; OTHER is another build's telvano
//   program, measured in the same run (a before-and-after comparison).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/phone_process.h"
#include "foundation/home_paths.h"
#include "foundation/settings_store.h"
#include "support/test_env.h"

namespace telvano::bench {
namespace {

using namespace std::chrono_literals;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether a UDP socket is bound to `port` (any local address).
bool UdpPortBound(int port) {
  char key[16];
  std::snprintf(key, sizeof key, ":%04X", port);
  std::istringstream rows(test::ReadFile("/proc/net/udp"));
  std::string row;
  while (std::getline(rows, row)) {
    // "  sl: local_address rem_address st ..." with local as HEXADDR:HEXPORT.
    std::istringstream fields(row);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, key) == 0) return true;
  }
  return false;
}

long StatusField(pid_t pid, const std::string& key) {
  const std::string text = test::ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = text.find("\n" + key + ":");
  return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + key.size() + 2, nullptr, 10);
}

struct Libraries {
  size_t all = 0;
  size_t qt = 0;
};
Libraries MappedLibraries(pid_t pid) {
  std::istringstream maps(test::ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  std::set<std::string> files;
  std::string row;
  while (std::getline(maps, row)) {
    const size_t slash = row.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = row.substr(slash);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.find(".so") != std::string::npos) files.insert(path);
  }
  Libraries out;
  out.all = files.size();
  for (const std::string& f : files) {
    if (f.find("/libQt6") != std::string::npos) ++out.qt;
  }
  return out;
}

struct Median {
  std::vector<double> v;
  std::string Text(const char* format = "%6.1f") const {
    if (v.empty()) return "n/a";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char a[32], b[32], c[32], buf[128];
    std::snprintf(a, sizeof a, format, s[s.size() / 2]);
    std::snprintf(b, sizeof b, format, s.front());
    std::snprintf(c, sizeof c, format, s.back());
    std::snprintf(buf, sizeof buf, "%s  (%s-%s, n=%zu)", a, b, c, s.size());
    return buf;
  }
};

// Fork to exit of a run that only prints and ends.
// `env` replaces the run's own empty home.
bool TimeRun(Median& into, const std::vector<std::string>& argv, std::map<std::string, std::string> env = {}) {
  test::TempDir home;
  test::ChildProcess process;
  env.emplace("TELVANO_HOME", home.path());
  const double t0 = NowMs();
  if (!process.Start(argv, home / "out.txt", env)) return false;
  if (process.WaitExit(5000ms) == -1) return false;
  into.v.push_back(NowMs() - t0);
  return true;
}

// One program under test: how to start it with a private home on a free
// port, and what was measured.
class Subject {
 public:
  virtual ~Subject() = default;
  virtual const char* name() const = 0;
  // Writes the configuration into home() once.
  virtual void Configure() = 0;
  // Starts a copy in home(), which binds port().
  virtual bool Start(test::ChildProcess& process) = 0;
  int port() const { return port_; }

  // While an idle copy runs: what else is measured of it.
  virtual void WhileIdle() {}

  Median startMs, rssMiB, threads, libraries, qtLibraries, versionMs, handOverMs;

 protected:
  test::TempDir home_;
  int port_ = test::FreeUdpPort();
};

class PhoneSubject final : public Subject {
 public:
  PhoneSubject(std::string program, std::string name) : program_(std::move(program)), name_(std::move(name)) {}
  const char* name() const override { return name_.c_str(); }
  void Configure() override {
    SettingsStore store(HomePaths::Under(home_.path()));
    store.WriteUserInt("SIP", "Port", port_);
    store.WriteUserInt("SIP", "RTPPortBase", test::FreeEvenUdpPortPair());
    store.WriteUserInt("SIP", "STUN", 0);
    store.WriteUserBool("Settings", "InstallWizRun", true);
    for (int i = 1; i <= 6; ++i) {
      const std::string line = "Line" + std::to_string(i);
      store.WriteUserInt(line, "UseDefault", 0);
      store.WriteUserText(line, "UserName", "user" + std::to_string(i));
    }
  }
  bool Start(test::ChildProcess& process) override {
    return process.Start({program_, "--headless", "--audio", "null", "--local-address", "127.0.0.1"},
                         home_ / "out.txt", {{"TELVANO_HOME", home_.path()}});
  }
  const std::string& program() const { return program_; }
  // A later start that hands its command line to the running phone, on a
  // desktop (a display named), as another program starting "telvano -show"
  // would.
  void WhileIdle() override {
    for (int i = 0; i < 3; ++i) {
      TimeRun(handOverMs, {program_, "-show"}, {{"TELVANO_HOME", home_.path()}, {"QT_QPA_PLATFORM", "offscreen"}});
    }
  }

 private:
  std::string program_;
  std::string name_;
};

class BaresipSubject final : public Subject {
 public:
  const char* name() const override { return "baresip"; }
  void Configure() override {
    const int rtp = test::FreeEvenUdpPortPair();
    const std::string config = "poll_method epoll\nsip_listen 127.0.0.1:" + std::to_string(port_) +
                               "\naudio_player aubridge,none\naudio_alert aubridge,none\naudio_source aubridge,none\n"
                               "audio_srate 8000\naudio_channels 1\nrtp_ports " +
                               std::to_string(rtp) + "-" + std::to_string(rtp + 1) +
                               "\nmodule_path /usr/lib/baresip/modules\n"
                               "module g711.so\nmodule aufile.so\nmodule aubridge.so\nmodule account.so\n"
                               "module menu.so\n";
    test::WriteFile(home_ / "config", config);
    std::string accounts;
    for (int i = 1; i <= 6; ++i) accounts += "<sip:user" + std::to_string(i) + "@127.0.0.1>;regint=0\n";
    test::WriteFile(home_ / "accounts", accounts);
  }
  bool Start(test::ChildProcess& process) override {
    return process.Start({"baresip", "-f", home_.path(), "-n", "127.0.0.1"}, home_ / "out.txt");
  }
};

// One start: the time to the bound port; with `measureIdle` also the idle
// footprint a few seconds later; `record` false for the warm-up start.
bool TimeStart(Subject& s, bool measureIdle, bool record = true) {
  test::ChildProcess process;
  const double t0 = NowMs();
  if (!s.Start(process)) return false;
  bool bound = false;
  const double deadline = t0 + 5000;
  while (NowMs() < deadline) {
    if (UdpPortBound(s.port())) {
      bound = true;
      break;
    }
    std::this_thread::sleep_for(100us);
  }
  if (!bound) {
    std::fprintf(stderr, "%s did not bind port %d:\n%s\n", s.name(), s.port(), process.Output().c_str());
    return false;
  }
  if (record) s.startMs.v.push_back(NowMs() - t0);
  if (measureIdle) {
    std::this_thread::sleep_for(3s);
    s.rssMiB.v.push_back(StatusField(process.pid(), "VmRSS") / 1024.0);
    s.threads.v.push_back(static_cast<double>(StatusField(process.pid(), "Threads")));
    const Libraries libs = MappedLibraries(process.pid());
    s.libraries.v.push_back(static_cast<double>(libs.all));
    s.qtLibraries.v.push_back(static_cast<double>(libs.qt));
    s.WhileIdle();
  }
  process.Stop(3000ms);
  return true;
}

}  // namespace
}  // namespace telvano::bench

int main(int argc, char** argv) {
  using namespace telvano;
  using namespace telvano::bench;
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  PhoneSubject phone(e2e::Telvano(), "telvano --headless");
  std::unique_ptr<PhoneSubject> other;
  BaresipSubject baresip;
  std::vector<Subject*> subjects{&phone};
  std::vector<PhoneSubject*> phones{&phone};
  if (argc > 2) {
    other = std::make_unique<PhoneSubject>(argv[2], std::string("telvano --headless, ") + argv[2]);
    subjects.push_back(other.get());
    phones.push_back(other.get());
  }
  const bool haveBaresip = test::HaveProgram("baresip");
  if (haveBaresip) subjects.push_back(&baresip);
  for (Subject* s : subjects) {
    s->Configure();
    if (!TimeStart(*s, false, false)) return 1;
  }

  for (int i = 0; i < starts; ++i) {
    // Every third start also measures the idle process.
    const bool idle = i % 3 == 0;
    for (Subject* s : subjects) {
      if (!TimeStart(*s, idle)) return 1;
    }
    for (PhoneSubject* p : phones) {
      if (!TimeRun(p->versionMs, {p->program(), "--version"})) return 1;
    }
    if (haveBaresip && !TimeRun(baresip.versionMs, {"baresip", "-h"})) return 1;
  }

  std::printf("Headless start-up and idle footprint (median (min-max, n))\n");
  for (Subject* s : subjects) {
    std::printf("\n%s\n", s->name());
    std::printf("  start to SIP port bound, ms      %s\n", s->startMs.Text().c_str());
    std::printf("  idle RSS, six lines, MiB         %s\n", s->rssMiB.Text().c_str());
    std::printf("  threads                          %s\n", s->threads.Text("%.0f").c_str());
    std::printf("  mapped shared libraries          %s\n", s->libraries.Text("%.0f").c_str());
    std::printf("    of them Qt                     %s\n", s->qtLibraries.Text("%.0f").c_str());
    std::printf("  %-32s %s\n", s == &baresip ? "-h, ms" : "--version, ms", s->versionMs.Text().c_str());
    if (s != &baresip) std::printf("  hand-over -show on a desktop, ms %s\n", s->handOverMs.Text().c_str());
  }
  return 0;
}
