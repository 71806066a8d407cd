#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "media/rtp/rtp_session.h"
#include "media/rtp/rtp_test_support.h"

namespace telvano::test {
namespace {

using std::chrono::milliseconds;
constexpr int32_t kLoud = 0x7fff0 / 4;

// Writes `frames` 20 ms frames, advancing the clock 20 ms after each.
void WriteFrames(AudioSink& sink, ManualClock& clock, const std::vector<int32_t>& samples) {
  for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
    sink.Write(samples.data() + at, 160);
    clock.Advance(20);
  }
}

TEST(RtpSenderTest, VoiceComfortNoiseAndMarkersOnTheWire) {
  RtpEnv env;
  Capture wire;
  RtpSession session(env.Context());
  ASSERT_TRUE(session.OpenPorts({env.clock}));
  Negotiate(session, 0, wire.port(), /*cn=*/13);
  const uint16_t seq0 = session.seq();
  const uint32_t ts0 = session.ts();
  {
    AudioSinkRef sender = session.CreateSender(false);
    EXPECT_TRUE(session.senderAttached());
    std::vector<int32_t> audio = Tone(1000, kLoud, 3 * 160);
    std::vector<int32_t> quiet(30 * 160, 100);  // peak far below 4096
    audio.insert(audio.end(), quiet.begin(), quiet.end());
    std::vector<int32_t> again = Tone(1000, kLoud, 2 * 160);
    audio.insert(audio.end(), again.begin(), again.end());
    // Written in odd-sized pieces: the sender frames them itself.
    for (size_t at = 0; at < audio.size(); at += 77) {
      sender->Write(audio.data() + at, std::min<size_t>(77, audio.size() - at));
      env.clock.Advance(10);
    }
  }
  EXPECT_FALSE(session.senderAttached());
  const auto p = wire.DrainFor(milliseconds(2000), 9);
  // 3 voice + the first quiet frame (still voice) + CN at the start of the
  // silence + CN 680 samples later + 2 voice + CN when the sender goes.
  ASSERT_EQ(p.size(), 9u);
  const std::vector<std::tuple<uint8_t, bool, size_t>> expect = {
      {0, true, 172}, {0, false, 172}, {0, false, 172}, {0, false, 172}, {13, false, 13},
      {13, false, 13}, {0, true, 172}, {0, false, 172}, {13, false, 13}};
  for (size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].bytes[0], 0x80);
    EXPECT_EQ(p[i].pt(), std::get<0>(expect[i]));
    EXPECT_EQ(p[i].marker(), std::get<1>(expect[i]));
    EXPECT_EQ(p[i].bytes.size(), std::get<2>(expect[i]));
    EXPECT_EQ(p[i].seq(), static_cast<uint16_t>(seq0 + i));
    EXPECT_EQ(p[i].ssrc(), session.ssrc());
  }
  EXPECT_EQ(p[4].bytes[12], 63);  // noise level
  EXPECT_EQ(p[0].ts(), ts0);
  EXPECT_EQ(p[3].ts(), ts0 + 480);
  EXPECT_EQ(p[4].ts(), ts0 + 640);        // silence starts after four frames
  EXPECT_EQ(p[5].ts(), ts0 + 640 + 680);  // the countdown's second packet
  // 30 quiet frames = 29 frames of 40-sample steps (plus the frame sent);
  // the voice resumes once a window of 80 loud samples is seen.
  // The voice resumes once a window of 80 loud samples is seen; the
  // timestamps kept counting through the silence in 40-sample steps.
  EXPECT_EQ(p[7].ts() - p[6].ts(), 160u);
  EXPECT_EQ((p[6].ts() - ts0) % 40, 0u);
  EXPECT_EQ(p[8].ts(), p[7].ts() + 160);  // closing step while voice flowed
}

TEST(RtpSenderTest, SecondCallContinuesNumberingAndClosingPacketIsBareHeader) {
  RtpEnv env;
  Capture wire;
  RtpSession session(env.Context());
  std::vector<WirePacket> all;
  for (int call = 0; call < 2; ++call) {
    ASSERT_TRUE(session.OpenPorts({env.clock}));
    Negotiate(session, call == 0 ? 8 : 3, wire.port());  // no comfort noise negotiated
    {
      AudioSinkRef sender = session.CreateSender(false);
      WriteFrames(*sender, env.clock, Tone(440, kLoud, 3 * 160));
    }
    session.Stop();
    auto got = wire.DrainFor(milliseconds(2000), 4);
    ASSERT_EQ(got.size(), 4u) << "call " << call;
    all.insert(all.end(), got.begin(), got.end());
    env.clock.Advance(5000);
  }
  // Each call: 3 voice packets, then a 12-byte packet with the voice type.
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].seq(), static_cast<uint16_t>(all[0].seq() + i));
    EXPECT_EQ(all[i].ssrc(), all[0].ssrc());
    EXPECT_EQ(all[i].pt(), i < 4 ? 8 : 3);
    EXPECT_EQ(all[i].marker(), i % 4 == 0);
  }
  EXPECT_EQ(all[3].bytes.size(), 12u);
  EXPECT_EQ(all[1].bytes.size(), 172u);
  EXPECT_EQ(all[5].bytes.size(), 12u + 33u);
  EXPECT_EQ(all[3].ts(), all[0].ts() + 480);
  EXPECT_EQ(all[4].ts(), all[3].ts() + 80);  // the closing step counts 80 samples
}

TEST(RtpSenderTest, FasterThanRealTimeWriterIsPacedToTheClock) {
  RtpEnv env;
  Capture wire;
  RtpSession session(env.Context());
  ASSERT_TRUE(session.OpenPorts({env.clock}));
  Negotiate(session, 0, wire.port());
  AudioSinkRef sender = session.CreateSender(false);
  std::atomic<int> written{0};
  const std::vector<int32_t> tone = Tone(1000, kLoud, 160);
  auto writeFrames = [&](int n) {
    return std::thread([&, n] {
      for (int i = 0; i < n; ++i) {
        sender->Write(tone.data(), 160);
        ++written;
      }
    });
  };
  std::thread writer = writeFrames(40);
  // The 13th packet puts the stream 260 ms ahead: its Write sleeps.
  ASSERT_TRUE(env.clock.WaitForWaiters(1));
  EXPECT_EQ(wire.DrainFor(milliseconds(1000), 13).size(), 13u);
  EXPECT_EQ(written.load(), 12);
  // Each advance lets the writer finish frames until it leads by more than
  // 240 ms again: one frame per 20 ms, five after 100 ms.
  auto advanceTo = [&](int64_t ms, int expectWritten) {
    env.clock.Advance(ms);
    return WaitUntil([&] { return written.load() == expectWritten && (env.clock.WaiterCount() == 1 || expectWritten == 40); },
                     milliseconds(2000));
  };
  ASSERT_TRUE(advanceTo(20, 13));
  ASSERT_TRUE(advanceTo(100, 18));
  for (int w = 19; w <= 40; ++w) ASSERT_TRUE(advanceTo(20, w)) << w;
  writer.join();
  EXPECT_EQ(wire.DrainFor(milliseconds(1000), 27).size(), 27u);

  // The pre-wait lets the clock catch up (at most 180 ms) before a new sender.
  std::thread pre([&] { session.CreateSender(true); });
  ASSERT_TRUE(env.clock.WaitForWaiters(1));
  const int64_t before = env.clock.NowMs();
  env.clock.Advance(179);
  ASSERT_TRUE(env.clock.WaitForWaiters(1));  // still held after 179 ms
  env.clock.Advance(1);
  pre.join();
  EXPECT_EQ(env.clock.NowMs() - before, 180);

  // After an idle second the reference starts afresh: 14 packets go out
  // before the writer is held again.
  env.clock.Advance(1000);
  written = 0;
  std::thread again = writeFrames(20);
  ASSERT_TRUE(env.clock.WaitForWaiters(1));
  EXPECT_EQ(written.load(), 13);  // the 14th frame's packet is out; its writer sleeps
  for (int i = 0; i < 10 && again.joinable(); ++i) env.clock.Advance(20);
  ASSERT_TRUE(WaitUntil([&] { return written.load() == 20; }, milliseconds(2000)));
  again.join();
}

struct OddCase {
  const char* name;
  bool stun;
  int oddAnswers;  // how many first answers are odd (1000: all)
  size_t binds;
  bool socket;
  std::vector<std::string> errors;
};

TEST(RtpSessionPortsTest, EvenPortsSkipTakenOnesAndOddPublicPortsFollowTheirRules) {
  const std::vector<std::string> warning = {"Something is wrong with the NAT device",
                                            "It always assigns'odd' ports which are forbidden for Rtp",
                                            "Check your NAT or turn off STUN."};
  const OddCase cases[] = {
      {"even", true, 0, 1, true, {}},
      {"two odd with STUN", true, 2, 3, true, {}},
      {"odd without STUN", false, 1000, 1, true,
       {"Public RTP port is not an even number (it should be).", "Check your Network Settings."}},
      {"always odd with STUN", true, 1000, 101, false, warning},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    RtpEnv env;
    env.settings.WriteUserText("SIP", "RTPPortBase", std::to_string(env.portBase + 1));  // the low bit is cleared
    env.settings.WriteUserText("SIP", "STUN", c.stun ? "1" : "0");
    env.mapper.port = [&](int n, uint16_t local) { return static_cast<uint16_t>(n < c.oddAnswers ? local + 1 : local); };
    // Two ports in use by someone else.
    platform::UdpSocket taken1, taken2;
    ASSERT_EQ(taken1.Bind({}, static_cast<uint16_t>(env.portBase)), platform::UdpSocket::BindResult::kOk);
    ASSERT_EQ(taken2.Bind({}, static_cast<uint16_t>(env.portBase + 2)), platform::UdpSocket::BindResult::kOk);
    RtpSession session(env.Context());
    EXPECT_EQ(session.OpenPorts({env.clock}), c.socket);
    ASSERT_EQ(env.mapper.localPorts.size(), c.binds);
    for (size_t i = 0; i < c.binds; ++i) EXPECT_EQ(env.mapper.localPorts[i], env.portBase + 4 + 2 * i);
    EXPECT_EQ(env.log.Texts(), c.errors);
    for (const auto& line : env.log.Entries()) EXPECT_EQ(line.second, kLogError);
    if (c.socket) {
      EXPECT_EQ(session.localPort(), env.portBase + 4 + 2 * (c.binds - 1));
      EXPECT_EQ(session.TypeOfService(), 0xB8);
      EXPECT_EQ(session.localIp(), "127.0.0.1");
    }
  }
}

TEST(RtpSessionTest, ActivePeerGetsTheStreamAtTheSourceOfItsPackets) {
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active peer" : "passive peer");
    RtpEnv env;
    RtpSession session(env.Context());
    ASSERT_TRUE(session.OpenPorts({env.clock}));
    Capture announced, natted, stranger;
    Negotiate(session, 0, announced.port(), kNoPayloadType, kNoPayloadType, 96, active);
    session.Start();
    ASSERT_TRUE(env.clock.WaitForWaiters(2));  // receive and DTMF threads wait; the queue was emptied
    const platform::SocketAddress to{platform::Ipv4Address::Of(127, 0, 0, 1), session.localPort()};
    // A stray datagram that is not RTP moves nothing.
    const uint8_t junk[20] = {0x00, 1, 2, 3};
    stranger.socket.SendTo(to, junk);
    uint8_t rtp[172] = {0x80, 0, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
    natted.socket.SendTo(to, rtp);
    ASSERT_TRUE(WaitUntil([&] { return session.PendingBytes() == 0; }, milliseconds(2000)));
    const uint16_t expected = active ? natted.port() : announced.port();
    EXPECT_TRUE(WaitUntil([&] { return session.remote().port == expected; }, milliseconds(2000)));
    {
      AudioSinkRef sender = session.CreateSender(false);
      WriteFrames(*sender, env.clock, Tone(1000, kLoud, 160));
    }
    Capture& target = active ? natted : announced;
    EXPECT_EQ(target.DrainFor(milliseconds(2000), 2).size(), 2u);  // the frame and the closing packet
    EXPECT_TRUE(stranger.Drain().empty());
    session.Stop();
  }
}

TEST(RtpPublicMapperTest, LeavesTheFallbackToThePrivateAddressToTheEngine) {
  // Behind a NAT with STUN and UPnP off, every call's discovery falls back
  // to the private address; the engine already says so at its discoveries.
  ManualClock clock;
  MemorySettings settings;
  settings.WriteUserText("SIP", "STUN", "0");
  MemoryLog log;
  StunClientState stun;
  NoGatewayPortMapper noGateway;
  DiscoveryServices services{settings, log, stun, noGateway, "192.168.1.23"};
  DiscoveryRtpPublicMapper mapper(services);
  platform::UdpSocket socket;
  ASSERT_EQ(socket.Bind(platform::Ipv4Address::Of(127, 0, 0, 1), 0), platform::UdpSocket::BindResult::kOk);
  for (int call = 0; call < 2; ++call) {
    const PublicAddress r = mapper.Map({clock}, "192.168.1.23", 8000, socket);
    EXPECT_EQ(r.address, "192.168.1.23");
    EXPECT_EQ(r.port, 8000);
  }
  EXPECT_TRUE(log.Entries().empty());
  // What went wrong on the way is still told for the call.
  settings.WriteUserText("SIP", "STUN", "1");
  settings.WriteUserText("SIP", "STUNServer1", "127.0.0.1:0");
  mapper.Map({clock}, "192.168.1.23", 8000, socket);
  const std::vector<std::string> texts = log.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "STUN server failed: 127.0.0.1:0");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Unable to auto-detect public IP. Using private IP"), 0);
}

// A consumer that takes the received audio over in the middle of a stream
// (the loudspeaker after a hold or a change of line, or when the first
// packets came before it) starts with as much queued as the receive side
// keeps ahead of the clock (as silence), not with each packet only as it
// arrives.
TEST(RtpSessionTest, ReceivedAudioTakenOverMidStreamStartsWithTheLead) {
  RtpEnv env;
  Capture peer;
  RtpSession session(env.Context());
  ASSERT_TRUE(session.OpenPorts({env.clock}));
  Negotiate(session, 0, peer.port());
  AudioSourceRef first = session.ReceivedAudio();
  session.Start();
  ASSERT_TRUE(env.clock.WaitForWaiters(2));
  const platform::SocketAddress to{platform::Ipv4Address::Of(127, 0, 0, 1), session.localPort()};
  // Packet i of a steady 20 ms stream, handled before the clock moves on.
  auto arrive = [&](int i) {
    uint8_t rtp[172] = {0x80, 0, 0, static_cast<uint8_t>(i), 0, 0, static_cast<uint8_t>(i * 160 >> 8),
                        static_cast<uint8_t>(i * 160), 1, 2, 3, 4};
    peer.socket.SendTo(to, rtp);
    ASSERT_TRUE(WaitUntil([&] { return session.PendingBytes() == 0; }, milliseconds(2000)));
    ASSERT_TRUE(env.clock.WaitForWaiters(2));
  };
  for (int i = 0; i < 10; ++i) {
    arrive(i);
    env.clock.Advance(20);
    ASSERT_TRUE(env.clock.WaitForWaiters(2));
  }
  AudioSourceRef second = session.ReceivedAudio();
  arrive(10);
  // Packet 10 and the 50 to 125 ms the receive side keeps ahead of it.
  EXPECT_GE(second->End(), 160 + 50 * 8);
  EXPECT_LE(second->End(), 160 + 125 * 8);
  session.Stop();
}

TEST(RtpSessionTest, KeepAliveAfter55SecondsWithoutSending) {
  RtpEnv env;
  Capture peer;
  RtpSession session(env.Context());
  ASSERT_TRUE(session.OpenPorts({env.clock}));
  Negotiate(session, 0, peer.port());
  session.description().peerSendOnly = true;  // held: nothing else is sent
  session.ApplyRemote();
  session.Start();
  ASSERT_TRUE(env.clock.WaitForWaiters(2));
  for (int i = 0; i < 56 * 5; ++i) {
    env.clock.Advance(200);
    env.clock.WaitForWaiters(2);
  }
  const auto got = peer.DrainFor(milliseconds(2000), 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(4, 0));
  session.Stop();
}

}  // namespace
}  // namespace telvano::test
