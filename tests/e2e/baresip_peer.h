#pragma once
// baresip as a peer on 127.0.0.1: auto-answer, a WAV file as its
// microphone (aufile), what it hears recorded by the sndfile filter, and
// its ctrl_tcp control (netstring JSON) for dialling and hanging up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/phone_process.h"
#include "support/test_env.h"

namespace telvano::e2e {

class BaresipPeer {
 public:
  // `codecs`: the codec modules to load ("g711", "gsm", "g726").
  explicit BaresipPeer(const std::vector<std::string>& codecs = {"g711"})
      : sipPort_(test::FreeUdpPort()), codecs_(codecs) {
    // baresip also listens on TCP at the SIP port and TLS one above it.
    do {
      controlPort_ = test::FreeTcpPort();
    } while (controlPort_ >= sipPort_ && controlPort_ <= sipPort_ + 1);
  }
  ~BaresipPeer() {
    if (control_ >= 0) ::close(control_);
    process_.Stop(3000ms);
  }

  int sipPort() const { return sipPort_; }
  pid_t pid() const { return process_.pid(); }
  // Its configuration and recording folder; its microphone is "tone.wav" in it.
  const std::string& dir() const { return dir_.path(); }
  std::string uri(const std::string& user = "carol") const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(sipPort_);
  }

  // Before Start: the account registers at `registrar` ("127.0.0.1:port")
  // as `user` (carol) with `password`, and calls go out through it.
  void RegisterAt(const std::string& registrar, const std::string& password, const std::string& user = "carol") {
    account_ = "<sip:" + user + "@" + registrar + ">;auth_pass=" + password + ";regint=600;answermode=auto";
  }

  // Before Start: how many calls it may hold at once (RTP ports for each).
  void SetCallCapacity(int calls) { calls_ = calls; }
  // Before Start: received packets go straight to the decoder. baresip's
  // jitter buffer keeps dropping a call's packets when their sender changes
  // mid-call (a bridge joins it to another party) and the new sequence
  // numbers lie below the old ones.
  void SetNoJitterBuffer() { noJitterBuffer_ = true; }
  bool Start(double micHz) {
    WriteToneWav(dir_ / "tone.wav", micHz, 30);
    const int rtp = test::FreeUdpPortBlock(2 * calls_);
    std::string config = "poll_method epoll\nsip_listen 127.0.0.1:" + std::to_string(sipPort_) +
                         "\naudio_player aubridge,none\naudio_alert aubridge,none\naudio_source aufile," +
                         (dir_ / "tone.wav") + "\naudio_srate 8000\naudio_channels 1\nrtp_ports " + std::to_string(rtp) +
                         "-" + std::to_string(rtp + 2 * calls_ - 1) + "\nmodule_path /usr/lib/baresip/modules\n";
    if (noJitterBuffer_) config += "jitter_buffer_delay 0-0\n";
    for (const std::string& c : codecs_) config += "module " + c + ".so\n";
    config +=
        "module aufile.so\nmodule aubridge.so\nmodule sndfile.so\nmodule account.so\nmodule menu.so\n"
        "module ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
        std::to_string(controlPort_) + "\nsnd_path " + dir_.path() + "\n";
    test::WriteFile(dir_ / "config", config);
    std::string accounts = account_;
    if (accounts.empty()) accounts.append("<").append(uri()).append(">;regint=0;answermode=auto");
    test::WriteFile(dir_ / "accounts", accounts.append("\n"));
    if (!process_.Start({"baresip", "-f", dir_.path(), "-n", "127.0.0.1"}, dir_ / "out.txt")) return false;
    return test::WaitUntil([&] { return Connect(); }, 5s);
  }

  void Dial(const std::string& target) { Send("dial", target); }
  void HangUp() { Send("hangup", ""); }
  // A command of its menu ("hold", "resume", ...); false when it could not
  // be sent.
  bool Send(const std::string& command, const std::string& params) {
    const std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
    const std::string frame = std::to_string(json.size()) + ":" + json + ",";
    return ::send(control_, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
  }

  // Waits for an event name in the control stream.
  // Wakes as soon as the control socket has data, so the moment an event
  // is seen is also the moment it came.
  bool WaitEvent(const std::string& name, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      char buffer[4096];
      ssize_t n = ::recv(control_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) events_.append(buffer, static_cast<size_t>(n));
      const size_t at = events_.find(name);
      if (at != std::string::npos) {
        events_.erase(0, at + name.size());
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{control_, POLLIN, 0};
      ::poll(&p, 1, 5);
    }
  }

  // The keys of the CALL_DTMF_START events that arrive within `limit`,
  // waiting until `count` have come.
  std::string WaitDtmfKeys(size_t count, std::chrono::milliseconds limit = 10s) {
    std::string keys;
    test::WaitUntil(
        [&] {
          char buffer[4096];
          ssize_t n = ::recv(control_, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n > 0) events_.append(buffer, static_cast<size_t>(n));
          // One netstring per event: "LEN:{...},".
          for (;;) {
            const size_t colon = events_.find(':');
            if (colon == std::string::npos) break;
            const size_t length = std::strtoul(events_.substr(0, colon).c_str(), nullptr, 10);
            if (events_.size() < colon + 1 + length + 1) break;
            const std::string frame = events_.substr(colon + 1, length);
            events_.erase(0, colon + 1 + length + 1);
            if (frame.find("\"CALL_DTMF_START\"") == std::string::npos) continue;
            const std::string key = "\"param\":\"";
            const size_t at = frame.find(key);
            if (at != std::string::npos && at + key.size() < frame.size()) keys += frame[at + key.size()];
          }
          return keys.size() >= count;
        },
        limit);
    return keys;
  }

  // What baresip heard in its last call (the sndfile "-dec" recording).
  Wav Heard() const {
    std::string newest;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path(), ec)) {
      const std::string name = e.path().string();
      if (name.size() > 8 && name.substr(name.size() - 8) == "-dec.wav" && name > newest) newest = name;
    }
    return newest.empty() ? Wav{} : ReadWav(newest);
  }
  std::string Output() const { return process_.Output(); }

 private:
  bool Connect() {
    if (control_ >= 0) return true;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(controlPort_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return false;
    }
    control_ = fd;
    return true;
  }

  test::TempDir dir_;
  int sipPort_;
  int controlPort_ = 0;
  std::vector<std::string> codecs_;
  std::string account_;  // empty: no registration, reached at uri()
  int calls_ = 1;
  bool noJitterBuffer_ = false;
  test::ChildProcess process_;
  int control_ = -1;
  std::string events_;
};

}  // namespace telvano::e2e
