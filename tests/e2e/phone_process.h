#pragma once
// A headless telvano process for the end-to-end tests: its own home, SIP
// port, RTP port base and loopback control port, the file sound backend
// with a generated microphone tone, and helpers to read what its speaker
// file heard.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/home_paths.h"
#include "foundation/settings_store.h"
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

// The text of the dated activity log below `home`.
inline std::string LogText(const std::string& home) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/data/Logs", ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() == 26 && name.substr(10) == " Telvano Log.txt") return test::ReadFile(entry.path().string());
  }
  return "";
}

class PhoneProcess {
 public:
  PhoneProcess() : sipPort_(test::FreeUdpPort()), rtpBase_(test::FreeEvenUdpPortPair()), controlPort_(test::FreeUdpPort()) {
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
  const std::string& home() const { return home_.path(); }
  std::string speakerFile() const { return home_ / "speaker.wav"; }
  std::string micFile() const { return home_ / "mic.wav"; }

  // The account of every line (DefaultLine).
  void SetAccount(const std::string& user, const std::string& proxy, const std::string& password = {}) {
    store_.WriteUserText("DefaultLine", "UserName", user);
    if (!proxy.empty()) store_.WriteUserText("DefaultLine", "Proxy", proxy);
    if (!password.empty()) store_.WriteUserText("DefaultLine", "ProxyPassword", password);
  }

  bool Start(double micHz) {
    WriteToneWav(micFile(), micHz, 30);
    if (!process_.Start({Telvano(), "--headless", "--local-address", "127.0.0.1", "--audio", "file", "--mic-file",
                         micFile(), "--speaker-file", speakerFile()},
                        home_ / "out.txt",
                        {{"TELVANO_HOME", home_.path()}, {"TELVANO_TEST_CONTROL_PORT", std::to_string(controlPort_)}})) {
      return false;
    }
    return test::WaitUntil([&] { return !Command({}).empty(); }, 10s);
  }

  int Stop() { return process_.IsRunning() ? process_.Stop(5000ms) : -1; }
  int Terminate() {
    process_.Signal(SIGTERM);
    return process_.WaitExit(10s);
  }

  // Sends switches to the phone; its answer ("OK" and the six line states),
  // empty when it did not answer.
  std::string Command(const std::vector<std::string>& args) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(controlPort_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text;
    for (const std::string& a : args) text += a + "\n";
    if (text.empty()) text = "\n";
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // State of line 1 (0 idle ... 5 connected), -1 without an answer.
  int LineState() {
    std::string reply = Command({});
    return reply.size() >= 4 ? reply[3] - '0' : -1;
  }
  bool WaitLineState(int state, std::chrono::milliseconds limit = 10s) {
    return test::WaitUntil([&] { return LineState() == state; }, limit);
  }
  std::string Log() const { return LogText(home_.path() + ""); }
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return test::WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit);
  }
  std::string Output() const { return process_.Output(); }

 private:
  test::TempDir home_;
  SettingsStore store_{HomePaths::Under(home_.path())};
  int sipPort_;
  int rtpBase_;
  int controlPort_;
  test::ChildProcess process_;
};

}  // namespace telvano::e2e
