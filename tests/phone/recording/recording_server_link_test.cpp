#include "phone/recording/recording_server_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "media/codec/gsm0610.h"
#include "support/fake_recording_server.h"
#include "support/memory_log.h"
#include "support/test_env.h"

namespace telvano {
namespace {

using namespace std::chrono_literals;

using test::FakeRecordingServer;

std::vector<int32_t> Tone(double hz, size_t n) {
  std::vector<int32_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int32_t>(16 * 8000 * std::sin(2 * M_PI * hz * i / 8000));
  return s;
}

// Power share of `hz` in the samples (Goertzel), 0..1.
double ToneShare(const std::vector<int32_t>& s, size_t from, size_t to, double hz) {
  const double k = 2 * std::cos(2 * M_PI * hz / 8000);
  double q1 = 0, q2 = 0, total = 0;
  for (size_t i = from; i < to; ++i) {
    const double q0 = k * q1 - q2 + s[i];
    q2 = q1;
    q1 = q0;
    total += static_cast<double>(s[i]) * s[i];
  }
  if (total <= 0) return 0;
  return 2 * (q1 * q1 + q2 * q2 - k * q1 * q2) / (static_cast<double>(to - from) * total);
}

TEST(RecordingServerLink, StreamsTheCallAsGsmFramesInOrder) {
  FakeRecordingServer server({0x3C, 0x00});
  ASSERT_TRUE(server.listening());
  SystemClock clock;
  test::MemoryLog log;
  const std::string longName = "\"" + std::string(300, 'N') + "\" 10.0.0.5";
  AudioSinkRef link = RecordingServerLink::Open(clock, log, server.address(), std::string(80, 'c'), longName);
  // One second of a 500 Hz tone, in the 20 ms blocks of a call, plus a
  // part frame that is never sent.
  const std::vector<int32_t> tone = Tone(500, 8000 + 100);
  for (size_t at = 0; at < tone.size(); at += 160) link->Write(tone.data() + at, std::min<size_t>(160, tone.size() - at));
  ASSERT_TRUE(test::WaitUntil([&] { return server.audio().size() >= 50; }, 5000ms)) << server.audio().size();
  link = AudioSinkRef();  // the recording ends: the connection closes
  ASSERT_TRUE(test::WaitUntil([&] { return server.clientClosed(); }, 5000ms));

  // Hello: tag, zero, the access code cut to 63 characters and terminated.
  const std::vector<uint8_t> hello = server.hello();
  ASSERT_EQ(hello.size(), 66u);
  EXPECT_EQ(hello[0], 0x1B);
  EXPECT_EQ(hello[1], 0x00);
  EXPECT_EQ(std::string(hello.begin() + 2, hello.begin() + 65), std::string(63, 'c'));
  EXPECT_EQ(hello[65], 0);
  // The call name is cut to 255 bytes.
  const std::vector<uint8_t> name = server.callName();
  EXPECT_EQ(std::string(name.begin(), name.end()), longName.substr(0, 255));
  EXPECT_EQ(server.badMessages(), 0);
  const auto audio = server.audio();
  EXPECT_EQ(audio.size(), 50u);

  // The frames decode to the tone, from the first frame's decoder warm-up on.
  GsmDecoderState decoder;
  GsmDecoderReset(decoder);
  std::vector<int32_t> decoded;
  for (const auto& m : audio) {
    int32_t out[160];
    GsmDecodeFrame(m.data() + 2, decoder, out);
    decoded.insert(decoded.end(), out, out + 160);
  }
  EXPECT_GT(ToneShare(decoded, 800, decoded.size(), 500), 0.9);
  EXPECT_LT(ToneShare(decoded, 800, decoded.size(), 1000), 0.05);
  // Its level survives within 3 dB.
  double in = 0, out = 0;
  for (size_t i = 800; i < decoded.size(); ++i) {
    in += static_cast<double>(tone[i]) * tone[i];
    out += static_cast<double>(decoded[i]) * decoded[i];
  }
  EXPECT_NEAR(10 * std::log10(out / in), 0, 3);
  EXPECT_TRUE(log.Entries().empty()) << log.Lines()[0];
}

struct RefusalCase {
  const char* label;
  std::vector<uint8_t> reply;
  const char* logged;
};

class RecordingServerRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RecordingServerRefuses, NothingIsSentAndTheLinkEnds) {
  FakeRecordingServer server(GetParam().reply);
  ASSERT_TRUE(server.listening());
  SystemClock clock;
  test::MemoryLog log;
  AudioSinkRef link = RecordingServerLink::Open(clock, log, server.address(), "1234", "\"a\" b");
  auto* raw = static_cast<RecordingServerLink*>(link.get());
  const std::vector<int32_t> tone = Tone(500, 1600);
  link->Write(tone.data(), tone.size());
  ASSERT_TRUE(test::WaitUntil([&] { return raw->stage() == RecordingServerLink::Stage::kClosed; }, 5000ms));
  EXPECT_TRUE(test::WaitUntil([&] { return server.clientClosed(); }, 5000ms));
  EXPECT_TRUE(server.callName().empty());
  EXPECT_TRUE(server.audio().empty());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("1 ") + GetParam().logged});
  // Later audio is dropped.
  link->Write(tone.data(), tone.size());
  EXPECT_EQ(raw->framesSent(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingServerRefuses,
    ::testing::Values(RefusalCase{"CodeRefused", {0x3C, 0x03}, "Corvessa Recorder did not accept your access code."},
                      RefusalCase{"WrongTag", {0x00, 0x00}, "Corvessa response is invalid or corrupt"},
                      RefusalCase{"OtherStatus", {0x3C, 0x07}, "Corvessa response is invalid or corrupt"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RecordingServerLink, SilentServerIsGivenUpAfter5SecondsOnTheClock) {
  FakeRecordingServer server({});
  ASSERT_TRUE(server.listening());
  ManualClock clock;
  test::MemoryLog log;
  AudioSinkRef link = RecordingServerLink::Open(clock, log, server.address(), "1234", "\"a\" b");
  auto* raw = static_cast<RecordingServerLink*>(link.get());
  ASSERT_TRUE(test::WaitUntil([&] { return !server.hello().empty(); }, 5000ms));
  // Waiting for the reply in 200 ms steps; 4800 ms are not enough.
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(200);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(raw->stage(), RecordingServerLink::Stage::kHelloSent);
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(200);
  ASSERT_TRUE(test::WaitUntil([&] { return raw->stage() == RecordingServerLink::Stage::kClosed; }, 5000ms));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"1 Corvessa did not respond"});
  EXPECT_TRUE(test::WaitUntil([&] { return server.clientClosed(); }, 5000ms));
}

TEST(RecordingServerLink, DroppedConnectionIsReportedAndNotRetried) {
  FakeRecordingServer server({0x3C, 0x00}, true);
  ASSERT_TRUE(server.listening());
  SystemClock clock;
  test::MemoryLog log;
  AudioSinkRef link = RecordingServerLink::Open(clock, log, server.address(), "1234", "\"a\" b");
  auto* raw = static_cast<RecordingServerLink*>(link.get());
  const std::vector<int32_t> block = Tone(500, 160);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        link->Write(block.data(), block.size());
        return raw->stage() == RecordingServerLink::Stage::kClosed;
      },
      5000ms));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"1 Connection with Corvessa broken"});
}

TEST(RecordingServerLink, UnreachableServerIsReportedWithItsHost) {
  SystemClock clock;
  test::MemoryLog log;
  const std::string host = "127.0.0.1:" + std::to_string(test::FreeTcpPort());
  AudioSinkRef link = RecordingServerLink::Open(clock, log, host, "", "\"a\" b");
  auto* raw = static_cast<RecordingServerLink*>(link.get());
  ASSERT_TRUE(test::WaitUntil([&] { return raw->stage() == RecordingServerLink::Stage::kClosed; }, 5000ms));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"1 Unable to connect to Corvessa Recorder @ " + host});
}

TEST(RecordingServerLink, ConnectingGivesUpAfter60SecondsOnTheClock) {
  // A listener whose queue is full drops further connection attempts: the
  // link's connect stays in progress.
  const int port = test::FreeTcpPort();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Non-blocking: the connect is under way (EINPROGRESS) and fills the backlog.
    (void)connect(fillers.back(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  std::this_thread::sleep_for(50ms);

  ManualClock clock;
  test::MemoryLog log;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  AudioSinkRef link = RecordingServerLink::Open(clock, log, host, "", "\"a\" b");
  auto* raw = static_cast<RecordingServerLink*>(link.get());
  int steps = 0;
  while (raw->stage() != RecordingServerLink::Stage::kClosed && steps < 400) {
    if (!clock.WaitForWaiters(1)) break;
    EXPECT_TRUE(log.Entries().empty()) << steps;
    clock.Advance(200);
    ++steps;
    test::WaitUntil([&] { return raw->stage() == RecordingServerLink::Stage::kClosed || clock.WaitForWaiters(1, 0); },
                    1000ms);
  }
  EXPECT_EQ(steps, 300);  // 60000 ms in 200 ms steps
  ASSERT_TRUE(test::WaitUntil([&] { return raw->stage() == RecordingServerLink::Stage::kClosed; }, 5000ms));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"1 Unable to connect to Corvessa Recorder @ " + host});
  for (int fd : fillers) close(fd);
  close(listener);
}

TEST(RecordingServerLink, AServerFarBehindLosesTheNewestSamplesCounted) {
  ManualClock clock;  // the link never gets past connecting to a silent port
  test::MemoryLog log;
  FakeRecordingServer server({});
  AudioSinkRef link = RecordingServerLink::Open(clock, log, server.address(), "", "\"a\" b");
  auto* raw = static_cast<RecordingServerLink*>(link.get());
  const std::vector<int32_t> second = Tone(500, 8000);
  for (int i = 0; i < 10; ++i) link->Write(second.data(), second.size());  // 10 s; the ring holds 8 s
  EXPECT_EQ(raw->framesDropped(), 2 * 8000);
  link = AudioSinkRef();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"0 Corvessa link fell behind: 2000 ms of the recording were dropped"});
}

}  // namespace
}  // namespace telvano

#include "foundation/settings_keys.h"
#include "phone/recording/recording_output.h"
#include "support/memory_settings.h"

namespace telvano {
namespace {

TEST(RecordingOutput, LinkSettingSendsTheRecordingToTheServer) {
  FakeRecordingServer server({0x3C, 0x00});
  ASSERT_TRUE(server.listening());
  SystemClock clock;
  test::MemoryLog log;
  test::MemorySettings settings;
  settings.Write(setting::kCorvessaLink, true);
  settings.Write(setting::kCorvessaHost, server.address());
  settings.Write(setting::kCorvessaAccessCode, "line-7");
  AudioSinkRef out = OpenRecordingOutput({clock, settings, log, {}}, "\"Bob\" 10.0.0.5");
  ASSERT_NE(dynamic_cast<RecordingServerLink*>(out.get()), nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return !server.callName().empty(); }, 5000ms));
  const std::vector<uint8_t> name = server.callName();
  EXPECT_EQ(std::string(name.begin(), name.end()), "\"Bob\" 10.0.0.5");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(server.hello().data() + 2)), "line-7");
}

}  // namespace
}  // namespace telvano
