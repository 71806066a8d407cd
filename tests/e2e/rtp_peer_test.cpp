// An independent sender: sipp answers a call and streams a mu-law WAV
// (made by sox) as RTP to our session, which decodes and plays it.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/clock.h"
#include "media/rtp/rtp_session.h"
#include "media/rtp/rtp_test_support.h"
#include "support/peers.h"

namespace telvano::test {
namespace {

const char* kStreamScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answer and stream a tone">
<recv request="INVITE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]t[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=- 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
<nop><action><exec rtp_stream="tone.wav,1,0"/></action></nop>
<pause milliseconds="1800"/>
</scenario>
)";

TEST(RtpPeerTest, SippStreamsAToneThatTheSessionDecodes) {
  if (!HaveProgram("sipp") || !HaveProgram("sox")) GTEST_SKIP() << "sipp or sox missing";
  TempDir dir;
  ChildProcess sox;
  ASSERT_TRUE(sox.Start({"sox", "-n", "-r", "8000", "-c", "1", "-e", "u-law", "-b", "8", dir / "tone.wav", "synth",
                         "1.2", "sine", "1000", "vol", "0.25"},
                        dir / "sox.out"));
  ASSERT_EQ(sox.WaitExit(std::chrono::milliseconds(10000)), 0) << sox.Output();

  SystemClock clock;
  MemorySettings settings;
  settings.WriteUserText("SIP", "RTPPortBase", std::to_string(FreeEvenUdpPortPair()));
  MemoryLog log;
  SessionIdCounter ids;
  FakeMapper mapper;
  RtpSession session({clock, settings, log, ids, mapper, nullptr, "127.0.0.1"});
  ASSERT_TRUE(session.OpenPorts({clock}));
  AudioSourceRef heard = session.ReceivedAudio();

  // sipp takes its media port and the three above it.
  const int mediaPort = FreeEvenUdpPortPair();
  for (int skip = 0; skip < 2; ++skip) FreeEvenUdpPortPair();
  const int sippPort = FreeUdpPort();
  ChildProcess sipp;
  ASSERT_TRUE(StartSipp(sipp, dir, kStreamScenario, "127.0.0.1:9", sippPort, {"-mp", std::to_string(mediaPort)}, 20));
  // The offer: where sipp is to send.
  platform::UdpSocket sip;
  ASSERT_EQ(sip.Bind(platform::Ipv4Address::Of(127, 0, 0, 1), 0), platform::UdpSocket::BindResult::kOk);
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                          std::to_string(session.localPort()) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  const std::string from = "127.0.0.1:" + std::to_string(sip.LocalPort());
  const std::string invite = "INVITE sip:tone@127.0.0.1:" + std::to_string(sippPort) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK1\r\nFrom: <sip:me@" + from +
                             ">;tag=1\r\nTo: <sip:tone@127.0.0.1>\r\nCall-ID: rtp-peer-1\r\nCSeq: 1 INVITE\r\n"
                             "Contact: <sip:me@" + from + ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
                             "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  // sipp may not listen yet: offer until it answers.
  uint8_t answer[4096];
  const bool answered = WaitUntil(
      [&] {
        sip.SendTo({platform::Ipv4Address::Of(127, 0, 0, 1), static_cast<uint16_t>(sippPort)},
                   std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(invite.data()), invite.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sip.ReceiveFrom(answer) > 0;
      },
      std::chrono::milliseconds(5000));
  ASSERT_TRUE(answered) << sipp.Output();

  MediaDescription& d = session.description();
  d.payload = 0;
  d.remoteAddress = "127.0.0.1";
  d.remotePort = static_cast<uint16_t>(mediaPort);
  session.ApplyRemote();
  session.Start();
  EXPECT_EQ(sipp.WaitExit(std::chrono::milliseconds(15000)), 0) << sipp.Output();
  session.Stop();

  std::vector<int32_t> got(static_cast<size_t>(heard->End()));
  if (!got.empty()) heard->Read(got.data(), got.size());
  const int32_t amplitude = static_cast<int32_t>(0x7fff0 * 0.25);
  size_t onset = 0;
  while (onset < got.size() && std::abs(got[onset]) < amplitude / 4) ++onset;
  ASSERT_GT(got.size(), onset + 800 + 4800) << "onset " << onset << " of " << got.size();
  // sipp paces its stream in real time; on a loaded machine a late packet
  // may be concealed somewhere. The decode itself is judged on the cleanest
  // 100 ms of the first half second, the frequency on the whole of it.
  const std::vector<int32_t> window(got.begin() + static_cast<std::ptrdiff_t>(onset + 800),
                                    got.begin() + static_cast<std::ptrdiff_t>(onset + 4800));
  const ToneFit whole = FitTone(window);
  ToneFit fit = whole;
  for (size_t at = 0; at + 800 <= window.size(); at += 400) {
    ToneFit part = FitTone(std::vector<int32_t>(window.begin() + static_cast<std::ptrdiff_t>(at),
                                                window.begin() + static_cast<std::ptrdiff_t>(at + 800)));
    if (part.snrDb > fit.snrDb) fit = part;
  }
  std::printf("sipp tone: %.1f Hz, SNR %.1f dB (whole %.1f dB), amplitude %.0f\n", whole.hz, fit.snrDb, whole.snrDb,
              fit.amplitude);
  EXPECT_NEAR(whole.hz, 1000.0, 2.0);
  EXPECT_GT(fit.snrDb, 30.0);
  EXPECT_NEAR(fit.amplitude, amplitude, amplitude * 0.25);
}

}  // namespace
}  // namespace telvano::test
