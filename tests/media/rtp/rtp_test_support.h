#pragma once
// A session on a manual clock with in-memory settings and log, a mapper
// that reports what a test wants, and a loopback socket that captures what
// a session sends.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "media/rtp/rtp_session.h"
#include "platform/net/udp_socket.h"
#include "support/memory_log.h"
#include "support/memory_settings.h"
#include "support/test_env.h"

namespace telvano::test {

class FakeMapper final : public RtpPublicMapper {
 public:
  // Public port for the n-th query (0-based); the local port by default.
  std::function<uint16_t(int, uint16_t)> port = [](int, uint16_t local) { return local; };
  int calls = 0;
  std::vector<uint16_t> localPorts;
  PublicAddress Map(const StopContext&, const std::string& local, uint16_t localPort,
                    platform::UdpSocket&) override {
    localPorts.push_back(localPort);
    return {local, port(calls++, localPort), true};
  }
};

struct RtpEnv {
  ManualClock clock;
  MemorySettings settings;
  MemoryLog log;
  SessionIdCounter ids;
  FakeMapper mapper;
  int portBase;

  // Room for the port search of the session: up to 101 binds two apart.
  RtpEnv() : portBase(FreeUdpPortBlock(210)) { settings.WriteUserInt("SIP", "RTPPortBase", portBase); }
  RtpSessionContext Context() { return {clock, settings, log, ids, mapper, nullptr, "127.0.0.1"}; }
};

// Sets what an accepted description would give the session.
inline void Negotiate(RtpSession& s, uint8_t pt, uint16_t remotePort, uint8_t cn = kNoPayloadType,
                      uint8_t event = kNoPayloadType, uint8_t g726 = 96, bool active = false) {
  MediaDescription& d = s.description();
  d.payload = pt;
  d.cnPayload = cn;
  d.eventPayload = event;
  d.g726Payload = g726;
  d.remoteAddress = "127.0.0.1";
  d.remotePort = remotePort;
  d.peerActive = active;
  s.ApplyRemote();
}

struct WirePacket {
  std::vector<uint8_t> bytes;
  int64_t atMs = 0;
  bool marker() const { return bytes[1] & 0x80; }
  uint8_t pt() const { return bytes[1] & 0x7f; }
  uint16_t seq() const { return static_cast<uint16_t>(bytes[2] << 8 | bytes[3]); }
  uint32_t Be32(size_t at) const {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  }
  uint32_t ts() const { return Be32(4); }
  uint32_t ssrc() const { return Be32(8); }
};

// A loopback socket that collects datagrams.
class Capture {
 public:
  Capture() { EXPECT_EQ(socket.Bind(platform::Ipv4Address::Of(127, 0, 0, 1), 0), platform::UdpSocket::BindResult::kOk); }
  uint16_t port() const { return socket.LocalPort(); }
  // Everything waiting now (loopback delivery is immediate).
  std::vector<WirePacket> Drain(int64_t atMs = 0) {
    std::vector<WirePacket> out;
    uint8_t buffer[4096];
    int n;
    while ((n = socket.ReceiveFrom(buffer)) >= 0) out.push_back({{buffer, buffer + n}, atMs});
    return out;
  }
  std::vector<WirePacket> DrainFor(std::chrono::milliseconds limit, size_t want) {
    std::vector<WirePacket> all;
    WaitUntil([&] {
      for (auto& p : Drain()) all.push_back(std::move(p));
      return all.size() >= want;
    }, limit);
    return all;
  }
  platform::UdpSocket socket;
};

inline std::vector<int32_t> Tone(double hz, int32_t amplitude, size_t count, size_t start = 0) {
  std::vector<int32_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int32_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(start + i) / 8000)));
  return out;
}

// Frequency (zero crossings with interpolation) and the signal-to-noise
// ratio of a sine fitted at that frequency, over `x`.
struct ToneFit {
  double hz = 0;
  double snrDb = 0;
  double amplitude = 0;
};
inline ToneFit FitTone(const std::vector<int32_t>& x) {
  ToneFit fit;
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  if (crossings < 2) return fit;
  fit.hz = 8000.0 * (crossings - 1) / (last - first);
  // Least squares for a sin + b cos + c.
  double ss = 0, cc = 0, sc = 0, sx = 0, cx = 0, s1 = 0, c1 = 0, x1 = 0;
  const double n = double(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * fit.hz * double(i) / 8000;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s; cc += c * c; sc += s * c; sx += s * x[i]; cx += c * x[i]; s1 += s; c1 += c; x1 += x[i];
  }
  // Solve the 3x3 normal equations by Cramer's rule.
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
  const double r[3] = {sx, cx, x1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coef[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? r[i] : m[i][j];
    coef[k] = det(mk) / d;
  }
  double signal = 0, noise = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * fit.hz * double(i) / 8000;
    const double model = coef[0] * std::sin(w) + coef[1] * std::cos(w) + coef[2];
    signal += model * model;
    noise += (x[i] - model) * (x[i] - model);
  }
  fit.amplitude = std::hypot(coef[0], coef[1]);
  fit.snrDb = 10 * std::log10(signal / std::max(noise, 1e-9));
  return fit;
}

}  // namespace telvano::test
