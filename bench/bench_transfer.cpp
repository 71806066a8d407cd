// What a transfer costs the headless phone, next to baresip, all on
// 127.0.0.1 in one run. Not a timing loop: it starts real processes and
// prints one table.
//
// CPU per minute (utime + stime of every thread, from /proc/PID/stat, over
// a measured stretch scaled to 60 s): the phone idle with no call; the
// phone in a direct call with baresip B (it encodes, sends, receives and
// plays); the phone holding a bridge between B and C, two baresips its
// lines called on different accounts and then joined, so that their voice
// goes directly between them and the phone carries only signalling.
//
// Transfer set-up (REFER sent to the target answering): the phone in a call
// with B transfers B to C ("-transfer", a later start handing its command
// line over); the time from the command to C's CALL_ESTABLISHED, and from the
// end of the hand-over (the phone has handled the command and sent its
// REFER) to it. baresip doing the same: X in a call with B transfers B to
// C through its control socket; the time from the command to C's
// CALL_ESTABLISHED.
//
// usage: build/bench/bench_transfer [seconds-per-stretch [rounds]]
//   seconds-per-stretch defaults to 10 (at most 10: the peers' tone files,
//   which they hang up at the end of, last 30 s); rounds (of the transfer
//   timing) default to 5. CPU times come in clock ticks (10 ms), so a
//   stretch of 10 s resolves 60 ms per minute.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"
#include "support/test_env.h"

namespace telvano::bench {
namespace {

using namespace std::chrono_literals;
using e2e::BaresipPeer;
using e2e::PhoneProcess;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// utime + stime of the whole process, in milliseconds.
double CpuMs(pid_t pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size() && fields.size() < 15) {
    size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    fields.push_back(stat.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return 0;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) * 1000.0 / ticks;
}

// CPU per minute of `pid` (and of `other`, measured alongside) over `seconds`.
double CpuPerMinute(pid_t pid, int seconds, pid_t other = 0, double* otherPerMinute = nullptr) {
  const double c0 = CpuMs(pid), o0 = other ? CpuMs(other) : 0, t0 = NowMs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double c1 = CpuMs(pid), o1 = other ? CpuMs(other) : 0, t1 = NowMs();
  if (otherPerMinute) *otherPerMinute = (o1 - o0) * 60000.0 / (t1 - t0);
  return (c1 - c0) * 60000.0 / (t1 - t0);
}

std::string Median(std::vector<double> v) {
  if (v.empty()) return "n/a";
  std::sort(v.begin(), v.end());
  char buf[96];
  std::snprintf(buf, sizeof buf, "%7.1f  (%.1f-%.1f, n=%zu)", v[v.size() / 2], v.front(), v.back(), v.size());
  return buf;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  return false;
}

// Line 2 of the phone on an account of its own (no registrar either).
void SecondLineAccount(PhoneProcess& phone) {
  phone.settings().WriteUserInt("Line2", "UseDefault", 0);
  phone.settings().WriteUserText("Line2", "UserName", "alice2");
}

bool Cpu(int seconds) {
  PhoneProcess a;
  a.SetAccount("alice", "");
  SecondLineAccount(a);
  if (!a.Start(1000)) return Fail("phone start");
  BaresipPeer b, c;
  if (!b.Start(2000) || !c.Start(3000)) return Fail("baresip start");
  std::this_thread::sleep_for(2s);
  const double idle = CpuPerMinute(a.pid(), seconds);

  if (a.Command({"-dial", b.uri().substr(4)}) != 0 || !a.WaitLineState(sip::LineState::kConnected))
    return Fail("call");
  std::this_thread::sleep_for(1s);
  const double call = CpuPerMinute(a.pid(), seconds);

  // The call with B is held, C is called on line 2 (its own account), the
  // two are joined: a bridge.
  if (a.Command({"-consult", c.uri().substr(4)}) != 0 || !c.WaitEvent("CALL_ESTABLISHED", 15s)) {
    std::fprintf(stderr, "%s\n", a.Log().c_str());
    return Fail("consultation");
  }
  std::this_thread::sleep_for(500ms);
  if (a.Command({"-join"}) != 0 || !a.WaitLog("Calls joined", 15s)) {
    std::fprintf(stderr, "%s\n", a.Log().c_str());
    return Fail("join");
  }
  std::this_thread::sleep_for(2s);
  double bBridge = 0;
  const double bridge = CpuPerMinute(a.pid(), seconds, b.pid(), &bBridge);

  std::printf("CPU of the phone per minute (%d s stretches), ms:\n", seconds);
  std::printf("  idle, no call              %8.1f\n", idle);
  std::printf("  direct call with baresip   %8.1f\n", call);
  const double tick = 60000.0 / static_cast<double>(seconds) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("  holding a bridge B <-> C   %8.1f   (baresip B in it: %.1f)\n", bridge, bBridge);
  if (idle > 0) {
    std::printf("  bridge next to idle        %+7.1f %%\n", (bridge - idle) * 100.0 / idle);
  } else {
    std::printf("  bridge next to idle        %+7.1f ms (one clock tick here is %.0f ms per minute)\n", bridge - idle,
                tick);
  }
  return true;
}

bool Setup(int rounds) {
  std::vector<double> phoneTotal, phoneAfter, baresipTotal;
  for (int r = 0; r < rounds; ++r) {
    {
      PhoneProcess a;
      a.SetAccount("alice", "");
      BaresipPeer b, c;
      b.SetCallCapacity(2);  // the call it is in, and the one to C
      if (!a.Start(1000) || !b.Start(2000) || !c.Start(3000)) return Fail("start");
      if (a.Command({"-dial", b.uri().substr(4)}) != 0 || !b.WaitEvent("CALL_ESTABLISHED")) return Fail("phone call");
      std::this_thread::sleep_for(500ms);
      const double t0 = NowMs();
      if (a.Command({"-transfer", c.uri()}) != 0) return Fail("phone command");
      const double handed = NowMs();
      if (!c.WaitEvent("CALL_ESTABLISHED", 10s)) {
        std::fprintf(stderr, "%s\n%s\n", a.Log().c_str(), c.Output().c_str());
        return Fail("phone transfer");
      }
      const double rang = NowMs();
      phoneTotal.push_back(rang - t0);
      phoneAfter.push_back(rang - handed);
    }
    {
      BaresipPeer x, b, c;
      b.SetCallCapacity(2);
      if (!x.Start(1000) || !b.Start(2000) || !c.Start(3000)) return Fail("baresip start");
      x.Dial(b.uri());
      if (!b.WaitEvent("CALL_ESTABLISHED") || !x.WaitEvent("CALL_ESTABLISHED")) return Fail("baresip call");
      std::this_thread::sleep_for(500ms);
      const double t0 = NowMs();
      if (!x.Send("transfer", c.uri())) return Fail("baresip command");
      if (!c.WaitEvent("CALL_ESTABLISHED", 10s)) return Fail("baresip transfer");
      baresipTotal.push_back(NowMs() - t0);
    }
  }
  std::printf("Transfer set-up, command to the target answering (it answers at once), ms:\n");
  std::printf("  phone, with the hand-over  %s\n", Median(phoneTotal).c_str());
  std::printf("  phone, after the hand-over %s\n", Median(phoneAfter).c_str());
  std::printf("  baresip                    %s\n", Median(baresipTotal).c_str());
  return true;
}

}  // namespace
}  // namespace telvano::bench

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::clamp(std::atoi(argv[1]), 3, 10) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (!telvano::test::HaveProgram("baresip")) {
    std::fprintf(stderr, "baresip is not installed\n");
    return 1;
  }
  if (!telvano::bench::Cpu(seconds)) {
    std::fprintf(stderr, "the CPU measurement failed\n");
    return 1;
  }
  if (!telvano::bench::Setup(rounds)) {
    std::fprintf(stderr, "the set-up measurement failed\n");
    return 1;
  }
  return 0;
}
