#include "phone/hold/on_hold_server_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/codec/g711.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

// A stand-in for the on-hold player server on 127.0.0.1: accepts one
// connection, checks the request, then sends what the test scripted and
// waits for the client to close the connection.
class FakeOnHoldServer {
 public:
  explicit FakeOnHoldServer(std::vector<uint8_t> script) : script_(std::move(script)) {
    port_ = test::FreeTcpPort();
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(listen_, 1) == 0;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeOnHoldServer() {
    quit_ = true;
    thread_.join();
    close(listen_);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  bool listening() const { return listening_; }
  bool requestOk() const { return requestOk_; }
  bool clientClosed() const { return clientClosed_; }

 private:
  bool WaitReadable(int fd) {
    while (!quit_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!listening_ || !WaitReadable(listen_)) return;
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    uint8_t request[2] = {};
    size_t got = 0;
    while (got < 2 && WaitReadable(fd)) {
      ssize_t n = recv(fd, request + got, 2 - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    requestOk_ = got == 2 && request[0] == 0xB1 && request[1] == 0x00;
    if (!script_.empty()) send(fd, script_.data(), script_.size(), MSG_NOSIGNAL);
    // Anything further from the client is unexpected; a read of 0 is the
    // client closing the connection.
    uint8_t byte;
    while (WaitReadable(fd)) {
      if (recv(fd, &byte, 1, 0) <= 0) {
        clientClosed_ = true;
        break;
      }
    }
    close(fd);
  }

  std::vector<uint8_t> script_;
  int port_ = 0;
  int listen_ = -1;
  bool listening_ = false;
  std::atomic<bool> quit_{false};
  std::atomic<bool> requestOk_{false};
  std::atomic<bool> clientClosed_{false};
  std::thread thread_;
};

std::vector<uint8_t> Reply() { return {0xFF, 1, 2, 3}; }

void AppendPacket(std::vector<uint8_t>& script, const std::vector<uint8_t>& audio, size_t declared) {
  script.push_back(0x7E);  // ignored
  script.push_back(static_cast<uint8_t>(declared & 0xFF));
  script.push_back(static_cast<uint8_t>(declared >> 8));
  script.insert(script.end(), audio.begin(), audio.end());
}

TEST(OnHoldServerLink, StreamsAudioAfterPrefilledSilenceAndClosesWhenReleased) {
  std::vector<uint8_t> audio(300);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> script = Reply();
  AppendPacket(script, {}, 0);  // an empty packet carries nothing
  AppendPacket(script, audio, audio.size());
  FakeOnHoldServer server(script);
  ASSERT_TRUE(server.listening());

  SystemClock clock;
  AudioSourceRef source = OnHoldServerLink::Open(clock, server.address());
  EXPECT_EQ(source->sampleRate(), 11025);
  EXPECT_EQ(source->channels(), 1);
  const int64_t expected = static_cast<int64_t>(OnHoldServerLink::kPrefillBytes + audio.size());
  ASSERT_TRUE(test::WaitUntil([&] { return source->End() >= expected; }, 5000ms));
  EXPECT_TRUE(server.requestOk());
  EXPECT_TRUE(source->IsLive());

  std::vector<int32_t> heard(OnHoldServerLink::kPrefillBytes + audio.size() + 50, 12345);
  EXPECT_EQ(source->Read(heard.data(), heard.size()), heard.size());
  std::vector<int32_t> decoded(audio.size());
  UlawDecode(audio.data(), audio.size(), decoded.data());
  for (size_t i = 0; i < heard.size(); ++i) {
    int32_t want = 0;  // pre-fill, then the audio, then silence for the shortfall
    if (i >= OnHoldServerLink::kPrefillBytes && i < static_cast<size_t>(expected))
      want = decoded[i - OnHoldServerLink::kPrefillBytes];
    ASSERT_EQ(heard[i], want) << "frame " << i;
  }

  source.reset();  // the hold ends: the link stops and closes
  EXPECT_TRUE(test::WaitUntil([&] { return server.clientClosed(); }, 5000ms));
}

struct BadServerCase {
  const char* name;
  std::vector<uint8_t> script;
};

class OnHoldServerMisbehaves : public ::testing::TestWithParam<BadServerCase> {};

TEST_P(OnHoldServerMisbehaves, LinkEndsAndPlaysSilence) {
  FakeOnHoldServer server(GetParam().script);
  ASSERT_TRUE(server.listening());
  SystemClock clock;
  AudioSourceRef source = OnHoldServerLink::Open(clock, server.address());
  ASSERT_TRUE(test::WaitUntil([&] { return !source->IsLive(); }, 5000ms));
  EXPECT_TRUE(test::WaitUntil([&] { return server.clientClosed(); }, 5000ms));
  std::vector<int32_t> heard(2000, 1);
  source->Read(heard.data(), heard.size());
  // Whatever was put into the ring before the end is silence.
  for (int32_t s : heard) ASSERT_EQ(s, 0);
}

std::vector<uint8_t> TooLongPacket() {
  std::vector<uint8_t> s = Reply();
  AppendPacket(s, std::vector<uint8_t>(100, 0x00), 2000);
  return s;
}

INSTANTIATE_TEST_SUITE_P(Table, OnHoldServerMisbehaves,
                         ::testing::Values(BadServerCase{"WrongReply", {0x00, 0, 0, 0}},
                                           BadServerCase{"PacketLengthAbove1024", TooLongPacket()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OnHoldServerLink, SilentServerIsDroppedAfterTheHeaderTimeOut) {
  FakeOnHoldServer server(Reply());
  ASSERT_TRUE(server.listening());
  ManualClock clock;
  auto* link = new OnHoldServerLink(clock, server.address());
  AudioSourceRef source(link);
  link->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return link->streaming(); }, 5000ms));
  ASSERT_TRUE(clock.WaitForWaiters(1));  // waiting for a packet header
  clock.Advance(OnHoldServerLink::kHeaderLimitMs - 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(source->IsLive());
  clock.Advance(1);
  EXPECT_TRUE(test::WaitUntil([&] { return !source->IsLive(); }, 5000ms));
  EXPECT_TRUE(test::WaitUntil([&] { return server.clientClosed(); }, 5000ms));
}

TEST(OnHoldServerLink, UnreachableServerEndsAtOnce) {
  SystemClock clock;
  AudioSourceRef source = OnHoldServerLink::Open(clock, "127.0.0.1:" + std::to_string(test::FreeTcpPort()));
  EXPECT_TRUE(test::WaitUntil([&] { return !source->IsLive(); }, 5000ms));
  AudioSourceRef bad = OnHoldServerLink::Open(clock, "127.0.0.1:notaport");
  EXPECT_TRUE(test::WaitUntil([&] { return !bad->IsLive(); }, 5000ms));
}

}  // namespace
}  // namespace telvano
