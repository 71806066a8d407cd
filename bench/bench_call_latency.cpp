// Call set-up time, mouth-to-ear latency over a minute of call, and the
// cost of a call (CPU per minute, threads, context switches) of the
// headless phone next to baresip, all on 127.0.0.1 in one run. Not a
// timing loop: it starts real processes and drives them as the end-to-end
// tests do, and prints one table.
//
// Set-up: from the moment the "-dial" command is started (for baresip: the
// ctrl_tcp "dial" is sent) to the caller's line showing "connected" (for
// baresip: CALL_ESTABLISHED). The far phone is answered with "-answer" as
// soon as its log shows "Incoming SIP call"; baresip answers by itself.
//
// Mouth-to-ear: one call of a minute per case (phone to phone, phone to
// baresip, baresip to baresip). The caller's microphone file is silence
// with a 10 ms burst at 1, 10, 30 and 60 s, so a lead that grows during the
// call shows. Both microphone backends read their file from its start at
// each open and keep it open, so the wall-clock moment of the open is taken
// from /proc/PID/fd (polled every millisecond), and a burst at sample i is
// "spoken" at open + i / rate. The ear is the callee's file: the moment the
// burst's first sample reaches the file on disk (its size is polled every
// millisecond). For the phone that is its speaker file, which is written
// once a block has been played; for baresip it is the sndfile decoder
// recording, which is written as frames leave its jitter buffer (default
// delay 5-10 frames) and are decoded, before its player's own buffer; and
// baresip's aufile hands each 20 ms frame over at its start rather than its
// end. So baresip's figure leaves out up to one frame and the player buffer
// that a sound card would add. The phone's speaker file is given twice:
// when the burst reached the disk (a played block is written once it has
// been heard) and the instant the file's own timeline says it was played
// (its wall-clock start is taken from its growth).
//
// Cost of a call: over 58 s of each minute-long call, per side, the CPU
// time (utime + stime from /proc/PID/stat) scaled to a minute, the threads
// and the context switches per second (voluntary and involuntary, summed
// over /proc/PID/task/*/status). The codec is PCMU on every side.
//
// Footprint: idle VmRSS and CPU over 10 s.
//
// usage: build/bench/bench_call_latency [set-up-calls-per-case [OTHER]]
//   set-up calls default to 3; OTHER is another build's telvano program,
//   whose phone-to-phone and phone-to-baresip calls are measured in the
//   same run (a before-and-after comparison).

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"
#include "support/peers.h"

namespace telvano::bench {
namespace {

using namespace std::chrono_literals;
using e2e::BaresipPeer;
using e2e::PhoneProcess;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int kRate = 8000;
const double kClickSeconds[] = {1.0, 10.0, 30.0, 60.0};
constexpr int kMicSeconds = 64;

void WriteClickWav(const std::string& path) {
  std::vector<int16_t> s(static_cast<size_t>(kRate * kMicSeconds), 0);
  for (double at : kClickSeconds) {
    const size_t start = static_cast<size_t>(at * kRate);
    for (size_t i = 0; i < kRate / 100; ++i) s[start + i] = static_cast<int16_t>(24000 * std::sin(2 * M_PI * 1000 * i / kRate + 0.5));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  const uint32_t bytes = static_cast<uint32_t>(s.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(bytes);
  std::fwrite(s.data(), 2, s.size(), f);
  std::fclose(f);
}

// Offset of the data chunk's first byte, its channels and rate; 0 if none yet.
struct WavLayout {
  size_t dataOffset = 0;
  int channels = 1;
  int rate = 0;
};
WavLayout Layout(const std::string& bytes) {
  WavLayout w;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    const std::string id = bytes.substr(pos, 4);
    if (id == "fmt " && pos + 16 <= bytes.size()) {
      uint16_t ch;
      uint32_t rate;
      std::memcpy(&ch, bytes.data() + pos + 10, 2);
      std::memcpy(&rate, bytes.data() + pos + 12, 4);
      w.channels = ch;
      w.rate = static_cast<int>(rate);
    } else if (id == "data") {
      w.dataOffset = pos + 8;
      return w;
    }
    pos += 8 + size + (size & 1);
  }
  return w;
}

// Frames (from `from` on) where a burst starts: loud after 100 ms of quiet.
std::vector<size_t> Onsets(const std::string& bytes, const WavLayout& w, size_t from) {
  std::vector<size_t> out;
  if (!w.dataOffset || w.rate <= 0) return out;
  const size_t frameBytes = 2 * static_cast<size_t>(w.channels);
  const size_t frames = (bytes.size() - w.dataOffset) / frameBytes;
  const size_t quietNeeded = static_cast<size_t>(w.rate / 10);
  size_t quiet = quietNeeded;  // the file's start counts as quiet
  for (size_t f = from; f < frames; ++f) {
    int16_t v;
    std::memcpy(&v, bytes.data() + w.dataOffset + f * frameBytes, 2);
    const int a = std::abs(static_cast<int>(v));
    if (a > 4000 && quiet >= quietNeeded) out.push_back(f);
    quiet = a < 1500 ? quiet + 1 : 0;
  }
  return out;
}

bool HasFdTo(pid_t pid, const std::string& target) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  char link[4096];
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), link, sizeof link - 1);
    if (n > 0 && std::string(link, static_cast<size_t>(n)) == target) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string Canonical(const std::string& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c.string();
}

// Polls, every millisecond, whether the mouth process has its microphone
// file open and how far the ear file has been written.
class Monitor {
 public:
  Monitor(pid_t mouthPid, std::string mouthPath, std::function<std::string()> earFile)
      : pid_(mouthPid), mouth_(Canonical(mouthPath)), earFile_(std::move(earFile)), thread_([this] { Run(); }) {}
  ~Monitor() {
    stop_ = true;
    thread_.join();
  }
  struct Size {
    double t;
    std::string path;
    int64_t bytes;
  };
  // The last moment the microphone file went from closed to open, before `before`.
  double OpenBefore(double before) {
    std::lock_guard<std::mutex> lock(mutex_);
    double best = -1;
    for (double t : opens_) {
      if (t <= before) best = t;
    }
    return best;
  }
  // Wall-clock start of a file written in real time (the phone's speaker
  // file: frame f is played at start + f / rate): each write brings it up
  // to the present, so the earliest (seen - frames written / rate) is it.
  double RealTimeOrigin(const std::string& path, size_t dataOffset, size_t frameBytes, int rate) {
    std::lock_guard<std::mutex> lock(mutex_);
    double best = -1;
    for (const Size& s : sizes_) {
      if (s.path != path || s.bytes <= static_cast<int64_t>(dataOffset)) continue;
      const double o = s.t - static_cast<double>(s.bytes - static_cast<int64_t>(dataOffset)) / static_cast<double>(frameBytes) * 1000.0 / rate;
      if (best < 0 || o < best) best = o;
    }
    return best;
  }
  // The first moment `path` held at least `bytes` bytes.
  double ReachedAt(const std::string& path, int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Size& s : sizes_) {
      if (s.path == path && s.bytes >= bytes) return s.t;
    }
    return -1;
  }

 private:
  void Run() {
    bool open = false;
    while (!stop_) {
      const double t = NowMs();
      const bool nowOpen = HasFdTo(pid_, mouth_);
      const std::string ear = earFile_();
      std::error_code ec;
      const int64_t size = ear.empty() ? -1 : static_cast<int64_t>(std::filesystem::file_size(ear, ec));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (nowOpen && !open) opens_.push_back(t);
        if (!ec && size >= 0 && (sizes_.empty() || sizes_.back().bytes != size || sizes_.back().path != ear)) {
          sizes_.push_back({t, ear, size});
        }
      }
      open = nowOpen;
      std::this_thread::sleep_for(1ms);
    }
  }
  pid_t pid_;
  std::string mouth_;
  std::function<std::string()> earFile_;
  std::mutex mutex_;
  std::vector<double> opens_;
  std::vector<Size> sizes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Latencies (ms) of the bursts of one call found in `earPath` from byte
// `fromBytes` on, one per burst (-1 where its moments were not seen);
// empty and a note on stderr when they cannot be matched.
// With `nominal`, the ear is the moment the burst is played by the
// real-time file's own timeline rather than when it reached the disk.
std::vector<double> MouthToEar(Monitor& m, const std::string& earPath, int64_t fromBytes, bool nominal = false) {
  std::vector<double> out;
  const std::string bytes = test::ReadFile(earPath);
  const WavLayout w = Layout(bytes);
  if (!w.dataOffset) return out;
  const size_t frameBytes = 2 * static_cast<size_t>(w.channels);
  const size_t from = fromBytes > static_cast<int64_t>(w.dataOffset)
                          ? (static_cast<size_t>(fromBytes) - w.dataOffset) / frameBytes
                          : 0;
  // The bursts are the run of onsets spaced as in the microphone file
  // (within 50 ms); any other loud onset in the file is left out.
  const std::vector<size_t> all = Onsets(bytes, w, from);
  const size_t want = std::size(kClickSeconds);
  std::vector<size_t> onsets;
  for (size_t first = 0; first + want <= all.size() && onsets.empty(); ++first) {
    bool fits = true;
    for (size_t k = 1; k < want && fits; ++k) {
      const double gap = static_cast<double>(all[first + k] - all[first]) * 1000.0 / w.rate;
      fits = std::abs(gap - (kClickSeconds[k] - kClickSeconds[0]) * 1000.0) < 50;
    }
    if (fits) onsets.assign(all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + static_cast<std::ptrdiff_t>(first + want));
  }
  if (all.size() != want) {
    std::string at;
    for (size_t f : all) at += " " + std::to_string(f * 1000 / static_cast<size_t>(w.rate)) + "ms";
    std::fprintf(stderr, "  note: %zu loud onsets in %s at%s; %s\n", all.size(), earPath.c_str(), at.c_str(),
                 onsets.empty() ? "no run of bursts matched" : "the bursts matched");
  }
  if (onsets.empty()) return out;
  for (size_t k = 0; k < onsets.size(); ++k) {
    double ear = m.ReachedAt(earPath, static_cast<int64_t>(w.dataOffset + (onsets[k] + 1) * frameBytes));
    const double open = m.OpenBefore(ear);
    if (nominal && ear >= 0) {
      const double origin = m.RealTimeOrigin(earPath, w.dataOffset, frameBytes, w.rate);
      ear = origin < 0 ? -1 : origin + static_cast<double>(onsets[k]) * 1000.0 / w.rate;
    }
    out.push_back(ear < 0 || open < 0 ? -1 : ear - (open + kClickSeconds[k] * 1000.0));
  }
  return out;
}

std::string NewestDec(const std::string& dir) {
  std::string newest;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().string();
    if (name.size() > 8 && name.substr(name.size() - 8) == "-dec.wav" && name > newest) newest = name;
  }
  return newest;
}

int64_t FileBytes(const std::string& p) {
  std::error_code ec;
  auto s = std::filesystem::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(s);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool PollUntil(const std::function<bool()>& done, double limitMs) {
  const double end = NowMs() + limitMs;
  while (!done()) {
    if (NowMs() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Stats {
  std::vector<double> v;
  std::string Text() const {
    if (v.empty()) return "n/a";
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%7.1f  (%.1f-%.1f, n=%zu)", s[s.size() / 2], s.front(), s.back(), s.size());
    return buf;
  }
  void Add(const std::vector<double>& more) { v.insert(v.end(), more.begin(), more.end()); }
};

struct Usage {
  long rssKb = 0;
  long threads = 0;
  double cpuPercent = 0;
  double switchesPerSecond = 0;
};
long StatusField(const std::string& path, const std::string& key) {
  const std::string text = test::ReadFile(path);
  const size_t at = text.find(key + ":");
  return at == std::string::npos ? 0 : std::strtol(text.c_str() + at + key.size() + 1, nullptr, 10);
}
long StatusField(pid_t pid, const std::string& key) {
  return StatusField("/proc/" + std::to_string(pid) + "/status", key);
}
// Context switches of every thread the process has now.
double ContextSwitches(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string status = e.path().string() + "/status";
    total += static_cast<double>(StatusField(status, "voluntary_ctxt_switches") +
                                 StatusField(status, "nonvoluntary_ctxt_switches"));
  }
  return total;
}
double CpuTicks(pid_t pid) {
  const std::string text = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Fields after the command: state is field 3; utime 14, stime 15.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return fields.size() > 12 ? std::atof(fields[11].c_str()) + std::atof(fields[12].c_str()) : 0;
}
// Usage of every pid over the same window of `seconds`.
std::vector<Usage> Measure(const std::vector<pid_t>& pids, int seconds) {
  std::vector<double> before, switchesBefore;
  for (pid_t p : pids) {
    before.push_back(CpuTicks(p));
    switchesBefore.push_back(ContextSwitches(p));
  }
  const double t0 = NowMs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = (NowMs() - t0) / 1000.0;
  std::vector<Usage> out;
  for (size_t i = 0; i < pids.size(); ++i) {
    Usage u;
    u.cpuPercent = (CpuTicks(pids[i]) - before[i]) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall * 100.0;
    u.switchesPerSecond = (ContextSwitches(pids[i]) - switchesBefore[i]) / wall;
    u.rssKb = StatusField(pids[i], "VmRSS");
    u.threads = StatusField(pids[i], "Threads");
    out.push_back(u);
  }
  return out;
}

std::string UsageText(const Usage& u) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "RSS %6.1f MiB  CPU %5.2f %%  threads %ld", u.rssKb / 1024.0, u.cpuPercent, u.threads);
  return buf;
}

std::string CallCostText(const Usage& u) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%5.2f s   %3ld   %6.0f   %6.1f MiB", u.cpuPercent / 100.0 * 60.0, u.threads,
                u.switchesPerSecond, u.rssKb / 1024.0);
  return buf;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::exit(1);
}

// One minute-long call: its mouth-to-ear per burst and the cost per side.
struct MinuteCall {
  std::string name;
  std::vector<Stats> perClick = std::vector<Stats>(std::size(kClickSeconds));
  std::vector<Stats> perClickNominal = std::vector<Stats>(std::size(kClickSeconds));
  std::vector<Usage> sides;
  std::vector<std::string> sideNames;
};

struct CallDriver {
  pid_t mouthPid;
  std::string mouthFile;
  std::function<std::string()> earFile;
  std::function<bool()> connect;   // dials and waits until the call is up
  std::function<bool()> hangUp;    // hangs up and waits until it is down
  std::vector<pid_t> sides;
  bool earIsPhone;                  // the ear is a phone's speaker file
};

void RunMinuteCall(MinuteCall& call, const CallDriver& d) {
  const std::string earBefore = d.earFile();
  const int64_t earFrom = d.earIsPhone ? FileBytes(earBefore) : 0;
  Monitor m(d.mouthPid, d.mouthFile, d.earFile);
  if (!d.connect()) Fail(call.name + ": the call did not connect");
  const double up = NowMs();
  std::this_thread::sleep_for(1s);
  call.sides = Measure(d.sides, 58);
  const double holdMs = kClickSeconds[std::size(kClickSeconds) - 1] * 1000 + 1500;
  const double left = up + holdMs - NowMs();
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(left)));
  if (!d.hangUp()) Fail(call.name + ": hang-up");
  std::this_thread::sleep_for(300ms);
  const std::string ear = d.earFile();
  if (!d.earIsPhone && ear == earBefore) return;
  const std::vector<double> v = MouthToEar(m, ear, earFrom);
  for (size_t k = 0; k < v.size() && k < call.perClick.size(); ++k) {
    if (v[k] >= 0) call.perClick[k].v.push_back(v[k]);
  }
  if (d.earIsPhone) {
    const std::vector<double> n = MouthToEar(m, ear, earFrom, true);
    for (size_t k = 0; k < n.size() && k < call.perClickNominal.size(); ++k) {
      if (n[k] >= 0) call.perClickNominal[k].v.push_back(n[k]);
    }
  }
}

std::string PerClickText(const std::vector<Stats>& perClick) {
  std::string out;
  for (const Stats& s : perClick) {
    char buf[32];
    if (s.v.empty()) {
      std::snprintf(buf, sizeof buf, "%8s", "n/a");
    } else {
      std::snprintf(buf, sizeof buf, "%8.1f", s.v.front());
    }
    out += buf;
  }
  return out;
}

}  // namespace
}  // namespace telvano::bench

int main(int argc, char** argv) {
  using namespace telvano;
  using namespace telvano::bench;
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string other = argc > 2 ? argv[2] : "";
  const bool haveBaresip = test::HaveProgram("baresip");
  const bool haveKamailio = test::HaveProgram("kamailio");

  PhoneProcess a, b, a0, b0;
  a.SetAccount("alice", "");
  b.SetAccount("bob", "");
  if (!a.Start(1000) || !b.Start(2000)) Fail("phones did not start: " + a.Output() + b.Output());
  WriteClickWav(a.micFile());  // opened afresh at each call
  if (!other.empty()) {
    a0.SetProgram(other);
    b0.SetProgram(other);
    a0.SetAccount("alice", "");
    b0.SetAccount("bob", "");
    if (!a0.Start(1000) || !b0.Start(2000)) Fail("the other build's phones did not start: " + a0.Output());
    WriteClickWav(a0.micFile());
  }
  std::unique_ptr<BaresipPeer> p1, p2;
  if (haveBaresip) {
    p1 = std::make_unique<BaresipPeer>();
    p2 = std::make_unique<BaresipPeer>();
    if (!p1->Start(1000) || !p2->Start(2000)) Fail("baresip did not start");
    WriteClickWav(p1->dir() + "/tone.wav");
    // baresip ends a call when its microphone file ends: the callee's
    // lasts the minute too.
    WriteClickWav(p2->dir() + "/tone.wav");
  }
  const std::string bobUri = "bob@127.0.0.1:" + std::to_string(b.sipPort());

  Stats setupPP, incomingPP, handoffPP, handoffPB, setupPB, setupBB;
  const auto shortHold = 1500ms;

  // Set-up: phone -> phone.
  for (int i = 0; i < calls; ++i) {
    const size_t incomingBefore = Count(b.Log(), "Incoming SIP call");
    const size_t dialsBefore = Count(a.Log(), "Command line: dial");
    const double t0 = NowMs();
    std::thread dial([&] { a.Command({"-dial", bobUri}); });
    double tIncoming = -1;
    std::thread answer([&] {
      if (PollUntil([&] { return Count(b.Log(), "Incoming SIP call") > incomingBefore; }, 10000)) {
        tIncoming = NowMs();
        b.Command({"-answer"});
      }
    });
    double tHandoff = -1;
    const bool up = PollUntil(
        [&] {
          const std::string log = a.Log();
          if (tHandoff < 0 && Count(log, "Command line: dial") > dialsBefore) tHandoff = NowMs();
          return a.LineOneState() == sip::LineState::kConnected;
        },
        10000);
    const double t1 = NowMs();
    dial.join();
    answer.join();
    handoffPP.v.push_back(tHandoff - t0);
    if (!up) Fail("phone->phone call did not connect: " + a.Log() + b.Log());
    setupPP.v.push_back(t1 - t0);
    incomingPP.v.push_back(tIncoming - t0);
    std::this_thread::sleep_for(shortHold);
    a.Command({"-hangup"});
    if (!a.WaitLineState(sip::LineState::kIdle) || !b.WaitLineState(sip::LineState::kIdle)) Fail("phone->phone hang-up");
    std::this_thread::sleep_for(200ms);
  }
  if (haveBaresip) {
    for (int i = 0; i < calls; ++i) {
      const double t0 = NowMs();
      const size_t dialsBefore = Count(a.Log(), "Command line: dial");
      std::thread dial([&] { a.Command({"-dial", p2->uri().substr(4)}); });
      double tHandoff = -1;
      const bool up = PollUntil(
          [&] {
            if (tHandoff < 0 && Count(a.Log(), "Command line: dial") > dialsBefore) tHandoff = NowMs();
            return a.LineOneState() == sip::LineState::kConnected;
          },
          10000);
      const double t1 = NowMs();
      dial.join();
      handoffPB.v.push_back(tHandoff - t0);
      if (!up) Fail("phone->baresip call did not connect: " + a.Log());
      setupPB.v.push_back(t1 - t0);
      std::this_thread::sleep_for(shortHold);
      a.Command({"-hangup"});
      if (!a.WaitLineState(sip::LineState::kIdle)) Fail("phone->baresip hang-up");
      std::this_thread::sleep_for(300ms);
    }
    for (int i = 0; i < calls; ++i) {
      const double t0 = NowMs();
      p1->Dial(p2->uri());
      const bool up = p1->WaitEvent("CALL_ESTABLISHED");
      const double t1 = NowMs();
      if (!up) Fail("baresip->baresip call did not connect: " + p1->Output());
      setupBB.v.push_back(t1 - t0);
      std::this_thread::sleep_for(shortHold);
      p1->HangUp();
      if (!p1->WaitEvent("CALL_CLOSED")) Fail("baresip->baresip hang-up");
      std::this_thread::sleep_for(300ms);
    }
  }

  // Minute-long calls: mouth-to-ear at each burst and the cost per side.
  auto phoneToPhone = [&](PhoneProcess& x, PhoneProcess& y, const std::string& name) {
    MinuteCall call;
    call.name = name;
    call.sideNames = {"caller", "callee"};
    const std::string uri = "bob@127.0.0.1:" + std::to_string(y.sipPort());
    RunMinuteCall(call, CallDriver{x.pid(), x.micFile(), [&y] { return y.speakerFile(); },
                                   [&] {
                                     const size_t before = Count(y.Log(), "Incoming SIP call");
                                     std::thread dial([&] { x.Command({"-dial", uri}); });
                                     const bool rang = PollUntil(
                                         [&] { return Count(y.Log(), "Incoming SIP call") > before; }, 10000);
                                     if (rang) y.Command({"-answer"});
                                     dial.join();
                                     return rang && x.WaitLineState(sip::LineState::kConnected);
                                   },
                                   [&] {
                                     x.Command({"-hangup"});
                                     return x.WaitLineState(sip::LineState::kIdle) &&
                                            y.WaitLineState(sip::LineState::kIdle);
                                   },
                                   {x.pid(), y.pid()}, true});
    return call;
  };
  auto phoneToBaresip = [&](PhoneProcess& x, const std::string& name) {
    MinuteCall call;
    call.name = name;
    call.sideNames = {"caller (phone)", "callee (baresip)"};
    RunMinuteCall(call, CallDriver{x.pid(), x.micFile(), [&] { return NewestDec(p2->dir()); },
                                   [&] {
                                     std::thread dial([&] { x.Command({"-dial", p2->uri().substr(4)}); });
                                     dial.join();
                                     return x.WaitLineState(sip::LineState::kConnected);
                                   },
                                   [&] {
                                     x.Command({"-hangup"});
                                     return x.WaitLineState(sip::LineState::kIdle);
                                   },
                                   {x.pid(), p2->pid()}, false});
    return call;
  };
  std::vector<MinuteCall> minute;
  minute.push_back(phoneToPhone(a, b, "phone -> phone"));
  if (!other.empty()) minute.push_back(phoneToPhone(a0, b0, "phone -> phone, " + other));
  if (haveBaresip) {
    minute.push_back(phoneToBaresip(a, "phone -> baresip"));
    if (!other.empty()) minute.push_back(phoneToBaresip(a0, "phone -> baresip, " + other));
    MinuteCall call;
    call.name = "baresip -> baresip";
    call.sideNames = {"caller", "callee"};
    RunMinuteCall(call, CallDriver{p1->pid(), p1->dir() + "/tone.wav", [&] { return NewestDec(p2->dir()); },
                                   [&] {
                                     p1->Dial(p2->uri());
                                     return p1->WaitEvent("CALL_ESTABLISHED");
                                   },
                                   [&] {
                                     p1->HangUp();
                                     return p1->WaitEvent("CALL_CLOSED");
                                   },
                                   {p1->pid(), p2->pid()}, false});
    minute.push_back(call);
  }

  // Footprint. Idle: phone A (six lines, no server) and baresip side by
  // side; a phone with six lines registered at Kamailio when it is there.
  std::unique_ptr<test::TempDir> kamDir;
  std::unique_ptr<test::KamailioServer> kamailio;
  std::unique_ptr<PhoneProcess> c;
  std::vector<pid_t> idlePids{a.pid()};
  if (!other.empty()) idlePids.push_back(a0.pid());
  if (haveBaresip) idlePids.push_back(p1->pid());
  if (haveKamailio) {
    kamDir = std::make_unique<test::TempDir>();
    kamailio = std::make_unique<test::KamailioServer>(*kamDir);
    std::map<std::string, std::string> users;
    for (int i = 1; i <= 6; ++i) users["user" + std::to_string(i)] = "pw" + std::to_string(i);
    if (kamailio->Start(users)) {
      c = std::make_unique<PhoneProcess>();
      for (int i = 1; i <= 6; ++i) {
        const std::string line = "Line" + std::to_string(i);
        c->settings().WriteUserInt(line, "UseDefault", 0);
        c->settings().WriteUserText(line, "UserName", "user" + std::to_string(i));
        c->settings().WriteUserText(line, "Proxy", kamailio->address());
        c->settings().WriteUserText(line, "ProxyPassword", "pw" + std::to_string(i));
      }
      if (!c->Start(1000)) Fail("registered phone did not start");
      const bool registered = test::WaitUntil(
          [&] {
            for (int i = 1; i <= 6; ++i) {
              if (kamailio->Contacts("user" + std::to_string(i)).empty()) return false;
            }
            return true;
          },
          15s);
      if (!registered) {
        std::fprintf(stderr, "six lines did not all register:\n%s\n", kamailio->DumpLocation().c_str());
        c.reset();
      } else {
        idlePids.push_back(c->pid());
      }
    }
  }
  std::this_thread::sleep_for(3s);
  const std::vector<Usage> idle = Measure(idlePids, 10);

  std::printf("\nCall set-up on 127.0.0.1, ms: median (min-max, n)\n");
  std::printf("  phone -> phone, dial to caller connected      %s\n", setupPP.Text().c_str());
  std::printf("     of which dial to callee \"Incoming SIP call\" %s\n", incomingPP.Text().c_str());
  std::printf("     of which dial to the phone logging it      %s\n", handoffPP.Text().c_str());
  std::printf("  phone -> baresip (auto-answer)                 %s\n", setupPB.Text().c_str());
  std::printf("     of which dial to the phone logging it      %s\n", handoffPB.Text().c_str());
  std::printf("  baresip -> baresip (auto-answer)               %s\n", setupBB.Text().c_str());

  std::printf("\nMouth-to-ear through the file backends, ms, at the bursts of a minute-long call\n");
  std::printf("  %-58s %8s%8s%8s%8s\n", "", "1 s", "10 s", "30 s", "60 s");
  for (const MinuteCall& m : minute) {
    const bool phoneEar = m.name.rfind("phone -> phone", 0) == 0;
    std::printf("  %-58s %s\n", (m.name + (phoneEar ? " (speaker file on disk)" : " (sndfile decoder)")).c_str(),
                PerClickText(m.perClick).c_str());
    if (phoneEar) {
      std::printf("  %-58s %s\n", (m.name + " (speaker file's play instant)").c_str(),
                  PerClickText(m.perClickNominal).c_str());
    }
  }

  std::printf("\nCost of a minute of PCMU call per side (58 s measured): CPU per minute, threads,\n"
              "context switches per second, RSS\n");
  for (const MinuteCall& m : minute) {
    for (size_t i = 0; i < m.sides.size(); ++i) {
      std::printf("  %-58s %s\n", (m.name + ", " + m.sideNames[i]).c_str(), CallCostText(m.sides[i]).c_str());
    }
  }

  std::printf("\nIdle footprint over 10 s\n");
  size_t next = 0;
  std::printf("  %-46s %s\n", "phone idle, six lines, no server", UsageText(idle[next++]).c_str());
  if (!other.empty()) std::printf("  %-46s %s\n", ("phone idle, " + other).c_str(), UsageText(idle[next++]).c_str());
  if (haveBaresip) std::printf("  %-46s %s\n", "baresip idle, one account", UsageText(idle[next++]).c_str());
  if (c) std::printf("  %-46s %s\n", "phone idle, six lines registered (Kamailio)", UsageText(idle[next++]).c_str());
  a.Terminate();
  b.Terminate();
  if (!other.empty()) {
    a0.Terminate();
    b0.Terminate();
  }
  if (c) c->Terminate();
  return 0;
}
