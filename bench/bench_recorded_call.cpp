// A recorded call next to an unrecorded one, on real headless phones in the
// same run: A calls B and C calls D at the same time, each pair with its
// 1 kHz and 2 kHz tones; one caller records its calls ("Recorder"\"Auto"),
// the other does not. Each round swaps which caller records (the setting is
// read when a call connects), so that both processes are measured both
// ways under the same machine load.
//
// CPU: the sum of the callers' threads' time on a CPU (/proc/PID/task/*/
// schedstat, nanoseconds) over the talking stretch. Writes: the bytes each
// caller handed to the kernel (/proc/PID/io "wchar") over the same stretch;
// the recording's share is the recorded caller's less the unrecorded one's
// (both write their speaker file and log alike), set against the growth of
// the WAV file.
//
// usage: build/bench/bench_recorded_call [seconds-per-round [rounds]]
//   defaults 20 s and 4 rounds.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "e2e/phone_process.h"
#include "support/test_env.h"

namespace telvano::bench {
namespace {

using namespace std::chrono_literals;

long long CpuNs(pid_t pid) {
  long long sum = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(test::ReadFile(task.path().string() + "/schedstat"));
    long long ns = 0;
    in >> ns;
    sum += ns;
  }
  return sum;
}

long long WrittenBytes(pid_t pid) {
  std::istringstream in(test::ReadFile("/proc/" + std::to_string(pid) + "/io"));
  std::string key;
  long long value = 0;
  while (in >> key >> value)
    if (key == "wchar:") return value;
  return -1;
}

long long FolderBytes(const std::string& folder) {
  long long sum = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) sum += static_cast<long long>(e.file_size(ec));
  return sum;
}

struct Pair {
  e2e::PhoneProcess caller, callee;
  std::string folder;
  bool Start(const std::string& name) {
    caller.SetAccount("alice", "");
    callee.SetAccount(name, "");
    folder = caller.home() + "/calls";
    caller.settings().WriteUserText("Recorder", "Folder", folder);
    return caller.Start(1000) && callee.Start(2000);
  }
  bool Call(const std::string& name) {
    if (caller.Command({"-dial", name + "@127.0.0.1:" + std::to_string(callee.sipPort())}) != 0) return false;
    if (!callee.WaitLineState(sip::LineState::kRinging)) return false;
    if (callee.Command({"-answer"}) != 0) return false;
    return caller.WaitLineState(sip::LineState::kConnected);
  }
  bool HangUp() { return caller.Command({"-hangup"}) == 0 && caller.WaitLineState(sip::LineState::kIdle); }
};

}  // namespace
}  // namespace telvano::bench

int main(int argc, char** argv) {
  using namespace telvano;
  using namespace telvano::bench;
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  Pair pairs[2];
  if (!pairs[0].Start("bob") || !pairs[1].Start("dave")) {
    std::fprintf(stderr, "the phones did not start\n");
    return 1;
  }
  const char* names[2] = {"bob", "dave"};
  double recordedPct = 0, plainPct = 0, writtenPerMin = 0, wavPerMin = 0;
  std::printf("round  recorder  CPU recorded %%  CPU unrecorded %%  written extra B/min  WAV B/min\n");
  for (int round = 0; round < rounds; ++round) {
    const int rec = round % 2;
    for (int i = 0; i < 2; ++i) pairs[i].caller.settings().WriteUserInt("Recorder", "Auto", i == rec ? 1 : 0);
    for (int i = 0; i < 2; ++i) {
      if (!pairs[i].Call(names[i])) {
        std::fprintf(stderr, "call %d did not connect\n", i);
        return 1;
      }
    }
    std::this_thread::sleep_for(1s);  // past the start of the streams
    long long cpu0[2], io0[2];
    for (int i = 0; i < 2; ++i) {
      cpu0[i] = CpuNs(pairs[i].caller.pid());
      io0[i] = WrittenBytes(pairs[i].caller.pid());
    }
    const long long wav0 = FolderBytes(pairs[rec].folder);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double pct[2], written[2];
    for (int i = 0; i < 2; ++i) {
      pct[i] = static_cast<double>(CpuNs(pairs[i].caller.pid()) - cpu0[i]) / 1e9 / elapsed * 100;
      written[i] = static_cast<double>(WrittenBytes(pairs[i].caller.pid()) - io0[i]) / elapsed * 60;
    }
    const double wav = static_cast<double>(FolderBytes(pairs[rec].folder) - wav0) / elapsed * 60;
    for (auto& p : pairs) p.HangUp();
    const double extra = written[rec] - written[1 - rec];
    std::printf("%5d  %8s  %14.3f  %16.3f  %19.0f  %9.0f\n", round + 1, rec == 0 ? "A" : "C", pct[rec], pct[1 - rec],
                extra, wav);
    recordedPct += pct[rec];
    plainPct += pct[1 - rec];
    writtenPerMin += extra;
    wavPerMin += wav;
  }
  std::printf("mean   recorded %.3f %%, unrecorded %.3f %% of a core: %+.3f %%; recording wrote %.0f B/min for "
              "%.0f B/min of WAV (%.4f)\n",
              recordedPct / rounds, plainPct / rounds, (recordedPct - plainPct) / rounds, writtenPerMin / rounds,
              wavPerMin / rounds, writtenPerMin / wavPerMin);
  return 0;
}
