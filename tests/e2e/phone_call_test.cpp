// Two headless phones calling each other directly and through Kamailio,
// driven by later starts of telvano ("-dial", "-answer", "-hold", ...):
// ringing, answering, voice both ways (a 1 kHz tone from A, 2 kHz from B,
// found in the speaker files), hold with music and back, DTMF as RFC 2833
// events, hang-up.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "e2e/phone_process.h"
#include "support/peers.h"

namespace telvano::e2e {
namespace {

// The first run of `count` letters `c` at or after `from`; npos if none.
size_t FindRun(const std::string& blocks, char c, size_t count, size_t from = 0) {
  return blocks.find(std::string(count, c), from);
}

std::string RecentTexts(SettingsStore& store) {
  std::string out;
  for (int i = 0; i <= 10; ++i) out += store.ReadUserText("Recent", "RecentCall" + std::to_string(i), "") + "|";
  return out;
}

std::string TraceText(const std::string& home) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/data/Logs", ec)) {
    if (entry.path().filename().string().find("SipTrace") != std::string::npos) {
      return test::ReadFile(entry.path().string());
    }
  }
  return "";
}

// The RTP packets B's trace shows it received with the marker bit and
// payload type 101 (telephone-event): one per DTMF event.
size_t ReceivedEventStarts(const std::string& trace) {
  size_t n = 0;
  size_t at = 0;
  while ((at = trace.find("Rtp <<< ", at)) != std::string::npos) {
    const size_t end = trace.find("\r\n", at);
    const std::string line = trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find(" Mark 101 seq=") != std::string::npos) ++n;
    at = end == std::string::npos ? trace.size() : end;
  }
  return n;
}

// Trace with the RTP packets (for the DTMF events B receives).
void TraceAudio(PhoneProcess& p) {
  p.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  p.settings().WriteUserInt("Settings", "SipTraceAudioOn", 1);
}

// A calls B with `dialText`; B answers; voice both ways; A holds and
// resumes; A sends DTMF; A hangs up. B traces its RTP.
void TalkHoldAndHangUp(PhoneProcess& a, PhoneProcess& b, const std::string& dialText) {
  ASSERT_EQ(a.LineOneState(), sip::LineState::kIdle);
  ASSERT_EQ(a.Command({"-dial", dialText}), 0) << a.lastCommandOutput();
  ASSERT_TRUE(b.WaitLog("Incoming SIP call")) << a.Log() << b.Log();
  ASSERT_TRUE(b.WaitLog("Ring 1")) << b.Log();
  EXPECT_TRUE(b.WaitLineState(sip::LineState::kRinging));
  ASSERT_EQ(b.Command({"-answer"}), 0) << b.lastCommandOutput();
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << b.Log();
  ASSERT_TRUE(b.WaitLineState(sip::LineState::kConnected)) << b.Log();
  EXPECT_NE(a.Log().find("Call answered"), std::string::npos);

  // Voice for a while, then hold with music, then back.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(a.Command({"-hold"}), 0);
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(a.Command({"-offhold"}), 0);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(a.LineOneState(), sip::LineState::kConnected);
  // Four digits reach B as four telephone events.
  const size_t eventsBefore = ReceivedEventStarts(TraceText(b.home()));
  EXPECT_EQ(a.Command({"-dtmf", "123#"}), 0);
  EXPECT_TRUE(a.WaitLog("Command line: send digits 123#"));
  EXPECT_TRUE(test::WaitUntil([&] { return ReceivedEventStarts(TraceText(b.home())) >= eventsBefore + 4; }, 5s))
      << ReceivedEventStarts(TraceText(b.home())) - eventsBefore;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReceivedEventStarts(TraceText(b.home())), eventsBefore + 4);
  EXPECT_EQ(a.LineOneState(), sip::LineState::kConnected);
  EXPECT_EQ(a.Command({"-hangup"}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();
  ASSERT_TRUE(b.WaitLineState(sip::LineState::kIdle)) << b.Log();
  EXPECT_TRUE(a.WaitLog("Call has disconnected"));
  EXPECT_TRUE(b.WaitLog("Call has disconnected"));

  // B heard A's 1 kHz, then the hold music, then 1 kHz again; A heard B's
  // 2 kHz before and after the hold.
  std::this_thread::sleep_for(300ms);
  const std::string heardByB = Blocks(ReadWav(b.speakerFile()), 1000, 2000);
  const std::string heardByA = Blocks(ReadWav(a.speakerFile()), 2000, 1000);
  const size_t firstTone = FindRun(heardByB, 'A', 15);
  ASSERT_NE(firstTone, std::string::npos) << heardByB;
  const size_t music = FindRun(heardByB, 'x', 5, firstTone);
  ASSERT_NE(music, std::string::npos) << heardByB;
  EXPECT_NE(FindRun(heardByB, 'A', 15, music), std::string::npos) << heardByB;
  const size_t aFirst = FindRun(heardByA, 'A', 15);
  ASSERT_NE(aFirst, std::string::npos) << heardByA;
  EXPECT_NE(FindRun(heardByA, 'A', 15, aFirst + 25), std::string::npos) << heardByA;

  // The hold went out as a sendonly offer and came back as sendrecv.
  const std::string trace = TraceText(a.home());
  const size_t sendonly = trace.find("a=sendonly");
  EXPECT_NE(sendonly, std::string::npos);
  EXPECT_NE(trace.find("a=sendrecv", sendonly), std::string::npos);

  // Both ends wrote their recent call.
  EXPECT_NE(RecentTexts(a.settings()).find(dialText), std::string::npos) << RecentTexts(a.settings());
  EXPECT_NE(RecentTexts(b.settings()).find("alice"), std::string::npos) << RecentTexts(b.settings());
}

TEST(PhoneCall, TwoPhonesDirect) {
  PhoneProcess a, b;
  a.SetAccount("alice", "");
  b.SetAccount("bob", "");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  TraceAudio(b);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  TalkHoldAndHangUp(a, b, "bob@127.0.0.1:" + std::to_string(b.sipPort()));
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
  EXPECT_EQ(b.Terminate(), 0) << b.Output();
}

TEST(PhoneCall, BareNumberWithoutServerPlacesNoCall) {
  PhoneProcess a;
  a.SetAccount("alice", "");
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  ASSERT_EQ(a.Command({"-dial", "1234"}), 0) << a.lastCommandOutput();
  ASSERT_TRUE(a.WaitLog("Specify a server for this line in settings.")) << a.Log();
  const std::string log = a.Log();
  EXPECT_NE(log.find("No server specified in the address or phone number: 1234"), std::string::npos);
  EXPECT_EQ(log.find("Call has disconnected"), std::string::npos);
  EXPECT_EQ(a.LineOneState(), sip::LineState::kIdle);
}

TEST(PhoneCall, TwoPhonesThroughKamailio) {
  if (!test::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
  test::TempDir dir;
  test::KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}, {"bob", "bobpw"}}));
  PhoneProcess a, b;
  a.SetAccount("alice", kamailio.address(), "alicepw");
  b.SetAccount("bob", kamailio.address(), "bobpw");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  TraceAudio(b);
  ASSERT_TRUE(a.Start(1000)) << a.Output();
  ASSERT_TRUE(b.Start(2000)) << b.Output();
  ASSERT_TRUE(test::WaitUntil([&] { return !kamailio.Contacts("alice").empty() && !kamailio.Contacts("bob").empty(); },
                              10s))
      << kamailio.DumpLocation() << a.Log() << b.Log();
  TalkHoldAndHangUp(a, b, "bob");
  // The INVITE was challenged and answered with credentials.
  const std::string trace = TraceText(a.home());
  EXPECT_NE(trace.find("SIP/2.0 407"), std::string::npos);
  EXPECT_NE(trace.find("Proxy-Authorization: Digest"), std::string::npos);
  // One phone is closed by a signal, the other by "-exit" from a later start.
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
  EXPECT_EQ(b.Command({"-exit"}), 0) << b.lastCommandOutput();
  EXPECT_EQ(b.WaitExit(), 0) << b.Output();
  // Shut-down unregistered both.
  EXPECT_TRUE(test::WaitUntil([&] { return kamailio.Contacts("alice").empty() && kamailio.Contacts("bob").empty(); },
                              5s))
      << kamailio.DumpLocation();
}

}  // namespace
}  // namespace telvano::e2e
