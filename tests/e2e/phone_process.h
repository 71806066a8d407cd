#pragma once
// A headless telvano process for the end-to-end tests: its own home, SIP
// port and RTP port base, the file sound backend with a generated
// microphone tone, and helpers to read what its speaker file heard. It is
// driven as a user would: later starts of telvano with the same home hand
// their command line ("-dial", "-answer", ...) to it, and its line states
// are read from its activity log.

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/home_paths.h"
#include "foundation/settings_store.h"
#include "phone/headless_view.h"
#include "sip/line/line_interface.h"
#include "support/phone_logs.h"
#include "support/test_env.h"

namespace telvano::e2e {

using namespace std::chrono_literals;

inline std::string Telvano() { return test::BinaryPath("app/telvano"); }

// 16-bit mono PCM WAVE with a sine of `hz` at half scale.
inline void WriteToneWav(const std::string& path, double hz, int seconds, int rate = 8000) {
  const uint32_t frames = static_cast<uint32_t>(rate * seconds);
  std::vector<int16_t> samples(frames);
  for (uint32_t i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / rate));
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(frames * 2));
}

struct Wav {
  int rate = 0;
  int channels = 1;
  std::vector<int16_t> samples;  // first channel only
};

// Reads a WAVE file whose data chunk may still be growing (its size field
// is ignored: the data runs to the end of the file).
inline Wav ReadWav(const std::string& path) {
  Wav w;
  std::string bytes = test::ReadFile(path);
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    std::string id = bytes.substr(pos, 4);
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (id == "fmt ") {
      uint16_t ch;
      uint32_t rate;
      std::memcpy(&ch, bytes.data() + pos + 10, 2);
      std::memcpy(&rate, bytes.data() + pos + 12, 4);
      w.channels = ch;
      w.rate = static_cast<int>(rate);
    } else if (id == "data") {
      const size_t start = pos + 8;
      const size_t frames = (bytes.size() - start) / (2 * static_cast<size_t>(w.channels));
      w.samples.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        std::memcpy(&w.samples[i], bytes.data() + start + i * 2 * static_cast<size_t>(w.channels), 2);
      }
      return w;
    }
    pos += 8 + size + (size & 1);
  }
  return w;
}

// Share of a block's power at `hz` (Goertzel), 0..1.
inline double ToneShare(const int16_t* s, size_t n, int rate, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double q1 = 0, q2 = 0, total = 0;
  for (size_t i = 0; i < n; ++i) {
    const double q0 = k * q1 - q2 + s[i];
    q2 = q1;
    q1 = q0;
    total += static_cast<double>(s[i]) * s[i];
  }
  if (total < 1e-9) return 0;
  const double power = q1 * q1 + q2 * q2 - k * q1 * q2;
  return 2 * power / (static_cast<double>(n) * total);
}

// One letter per 100 ms block: 'A' when `a` Hz carries most of the power,
// 'B' for `b` Hz, '.' for near silence, 'x' for anything else.
inline std::string Blocks(const Wav& w, double a, double b) {
  std::string out;
  if (w.rate <= 0) return out;
  const size_t n = static_cast<size_t>(w.rate / 10);
  for (size_t at = 0; at + n <= w.samples.size(); at += n) {
    const int16_t* s = w.samples.data() + at;
    double energy = 0;
    for (size_t i = 0; i < n; ++i) energy += static_cast<double>(s[i]) * s[i];
    if (energy / static_cast<double>(n) < 100.0 * 100.0) {
      out += '.';
    } else if (ToneShare(s, n, w.rate, a) > 0.6) {
      out += 'A';
    } else if (ToneShare(s, n, w.rate, b) > 0.6) {
      out += 'B';
    } else {
      out += 'x';
    }
  }
  return out;
}

class PhoneProcess {
 public:
  PhoneProcess() : sipPort_(test::FreeUdpPort()), rtpBase_(test::FreeEvenUdpPortPair()) {
    store_.WriteUserInt("SIP", "Port", sipPort_);
    store_.WriteUserInt("SIP", "RTPPortBase", rtpBase_);
    store_.WriteUserInt("SIP", "STUN", 0);
    // Two continuous tones are double talk for the echo suppressor, which
    // would keep one side quiet; these tests are about the calls.
    store_.WriteUserInt("Settings", "UseEchoCancellation", 0);
  }
  ~PhoneProcess() { Stop(); }

  SettingsStore& settings() { return store_; }
  int sipPort() const { return sipPort_; }
  pid_t pid() const { return process_.pid(); }
  const std::string& home() const { return home_.path(); }
  std::string speakerFile() const { return home_ / "speaker.wav"; }
  std::string micFile() const { return home_ / "mic.wav"; }

  // The account of every line (DefaultLine).
  void SetAccount(const std::string& user, const std::string& proxy, const std::string& password = {}) {
    store_.WriteUserText("DefaultLine", "UserName", user);
    if (!proxy.empty()) store_.WriteUserText("DefaultLine", "Proxy", proxy);
    if (!password.empty()) store_.WriteUserText("DefaultLine", "ProxyPassword", password);
  }

  // Runs another build's telvano program (a before-and-after comparison);
  // call before Start.
  void SetProgram(std::string program) { program_ = std::move(program); }

  // Plays and records through the PulseAudio server at `address` (its
  // default devices) instead of the files; call before Start.
  void UsePulse(const std::string& address) { pulseServer_ = address; }

  bool Start(double micHz) {
    WriteToneWav(micFile(), micHz, 30);
    std::vector<std::string> argv{program_, "--headless", "--local-address", "127.0.0.1"};
    std::map<std::string, std::string> env{{"TELVANO_HOME", home_.path()}};
    if (pulseServer_.empty()) {
      argv.insert(argv.end(), {"--audio", "file", "--mic-file", micFile(), "--speaker-file", speakerFile()});
    } else {
      argv.insert(argv.end(), {"--audio", "pulse"});
      env["PULSE_SERVER"] = pulseServer_;
    }
    if (!process_.Start(argv, home_ / "out.txt", env)) return false;
    // Up once it listens for later starts and its engine has bound.
    return test::WaitUntil(
        [&] {
          struct stat st;
          return ::stat((home_ / "run/telvano.sock").c_str(), &st) == 0 &&
                 Log().find("SIP Private IP is: 127.0.0.1:") != std::string::npos;
        },
        10s);
  }

  int Stop() { return process_.IsRunning() ? process_.Stop(5000ms) : -1; }
  int Terminate() {
    process_.Signal(SIGTERM);
    return process_.WaitExit(10s);
  }
  // Waits for the phone to end by itself (after "-exit").
  int WaitExit() { return process_.WaitExit(10s); }

  // Runs `telvano args...` with this phone's home, as a later start that
  // hands its command line over; its exit status once the phone has
  // handled it (-1 when it did not end).
  int Command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess run;
    if (!run.Start(argv, home_ / ("command-" + std::to_string(++commands_) + ".txt"),
                   {{"TELVANO_HOME", home_.path()}})) {
      return -1;
    }
    const int status = run.WaitExit(15s);
    lastCommandOutput_ = run.Output();
    return status;
  }
  const std::string& lastCommandOutput() const { return lastCommandOutput_; }

  // State of line 1 from the last "Line 1: ..." entry of the activity log;
  // idle before the first, none for a name no state has.
  std::optional<sip::LineState> LineOneState() const {
    const std::string log = Log();
    const std::string key = "Line 1: ";
    const size_t at = log.rfind(key);
    if (at == std::string::npos) return sip::LineState::kIdle;
    const size_t end = log.find("\r\n", at);
    const std::string name = log.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    for (sip::LineState state : {sip::LineState::kIdle, sip::LineState::kRinging, sip::LineState::kCalling,
                                 sip::LineState::kIntercomCalling, sip::LineState::kRemoteRinging,
                                 sip::LineState::kConnected}) {
      if (name == HeadlessView::StateName(state)) return state;
    }
    return std::nullopt;
  }
  bool WaitLineState(sip::LineState state, std::chrono::milliseconds limit = 10s) const {
    return test::WaitUntil([&] { return LineOneState() == state; }, limit);
  }
  std::string Log() const { return test::PhoneLogText(home_.path()); }
  // The SIP trace file (with "SipTraceOn"); empty before the first line.
  std::string Trace() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home_ / "data/Logs", ec)) {
      if (e.path().filename().string().find("SipTrace") != std::string::npos) return test::ReadFile(e.path().string());
    }
    return "";
  }
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return test::WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit);
  }
  std::string Output() const { return process_.Output(); }

 private:
  std::string program_ = Telvano();
  test::TempDir home_;
  SettingsStore store_{HomePaths::Under(home_.path())};
  int sipPort_;
  int rtpBase_;
  test::ChildProcess process_;
  int commands_ = 0;
  std::string lastCommandOutput_;
  std::string pulseServer_;
};

}  // namespace telvano::e2e
