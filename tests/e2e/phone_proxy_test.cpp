// Calls through Kamailio with its stock checks (sanity, record-routing,
// in-dialog requests by their Route set): two headless phones call each
// other both ways, and the phone calls baresip and is called by it. In
// each call the caller holds and resumes, then the callee does; the voice
// is measured as a signal (level and signal-to-noise ratio of the other
// side's tone) before the holds, while held (music instead of the tone) and
// after each resume. A far end that refuses the hold does not end the call.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"
#include "e2e/tone_signal.h"
#include "support/peers.h"

namespace telvano::e2e {
namespace {

constexpr double kToneA = 1000;  // the first phone's microphone
constexpr double kToneB = 2000;  // the second phone's (or baresip's)

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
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

// One end of a call: a phone, or baresip.
struct Party {
  PhoneProcess* phone = nullptr;
  BaresipPeer* peer = nullptr;
  double tone = 0;  // what its microphone sends

  void Command(const std::string& phoneCommand, const std::string& peerCommand, const std::string& arg = {}) {
    if (phone) {
      std::vector<std::string> args{phoneCommand};
      if (!arg.empty()) args.push_back(arg);
      ASSERT_EQ(phone->Command(args), 0) << phone->lastCommandOutput();
    } else {
      ASSERT_TRUE(peer->Send(peerCommand, arg)) << peer->Output();
    }
  }
};

// One call through the proxy: `caller` dials `dialText`, the callee
// answers (baresip by itself); the caller holds and resumes, then the
// callee does; the caller hangs up. What every phone in the call hears is
// checked before the holds, during them and after each resume.
void CallHoldBothSidesHangUp(Party caller, Party callee, const std::string& dialText) {
  caller.Command("-dial", "dial", dialText);
  if (callee.phone) {
    ASSERT_TRUE(callee.phone->WaitLineState(sip::LineState::kRinging)) << callee.phone->Log();
    callee.Command("-answer", "accept");
    ASSERT_TRUE(callee.phone->WaitLineState(sip::LineState::kConnected)) << callee.phone->Log();
  }
  if (caller.phone) {
    ASSERT_TRUE(caller.phone->WaitLineState(sip::LineState::kConnected)) << caller.phone->Log();
  } else {
    ASSERT_TRUE(caller.peer->WaitEvent("CALL_ESTABLISHED")) << caller.peer->Output();
  }

  std::vector<Party*> phones;
  for (Party* p : {&caller, &callee}) {
    if (p->phone) phones.push_back(p);
  }
  std::vector<std::string> files;
  for (Party* p : phones) files.push_back(p->phone->speakerFile());
  auto farEnd = [&](const Party* p) -> const Party& { return p == &caller ? callee : caller; };

  struct Phase {
    std::string name;
    std::vector<Stretch> heard;
    Party* holder = nullptr;  // while held
  };
  std::vector<Phase> phases{{"before the holds", Record(files, 600ms, 1200ms)}};
  for (Party* holder : {&caller, &callee}) {
    const std::string who = holder == &caller ? "the caller" : "the callee";
    const size_t holds = holder->phone ? CountOf(holder->phone->Log(), "Call put on hold") : 0;
    holder->Command("-hold", "hold");
    if (holder->phone) {
      ASSERT_TRUE(test::WaitUntil([&] { return CountOf(holder->phone->Log(), "Call put on hold") > holds; }, 5s));
    }
    phases.push_back({"held by " + who, Record(files, 700ms, 1000ms), holder});
    holder->Command("-offhold", "resume");
    phases.push_back({"resumed by " + who, Record(files, 800ms, 1200ms)});
  }
  for (Party* p : phones) EXPECT_EQ(p->phone->LineOneState(), sip::LineState::kConnected);

  caller.Command("-hangup", "hangup");
  for (Party* p : phones) ASSERT_TRUE(p->phone->WaitLineState(sip::LineState::kIdle)) << p->phone->Log();

  for (const Phase& phase : phases) {
    for (size_t i = 0; i < phones.size(); ++i) {
      const Party* me = phones[i];
      SCOPED_TRACE(phase.name + (me == &caller ? ", heard by the caller" : ", heard by the callee"));
      if (!phase.holder) {
        ExpectClearTone(files[i], phase.heard[i], farEnd(me).tone);
      } else if (phase.holder != me && phase.holder->phone) {
        ExpectMusicInsteadOf(files[i], phase.heard[i], phase.holder->tone);
      }
    }
  }
}

// The SIP messages of a trace the phone sent (">>>") or received ("<<<"),
// each exactly as it went over the wire.
std::vector<std::string> Traced(const std::string& trace, const std::string& arrow) {
  std::vector<std::string> out;
  const std::string separator = "\r\n" + std::string(64, '-') + "\r\n";
  for (size_t at = trace.find("UDP Packet "); at != std::string::npos; at = trace.find("UDP Packet ", at + 1)) {
    const size_t eol = trace.find("\r\n", at);
    const size_t end = eol == std::string::npos ? eol : trace.find(separator, eol + 2);
    if (end == std::string::npos) break;
    if (trace.substr(at, eol - at).find(arrow) != std::string::npos) out.push_back(trace.substr(eol + 2, end - eol - 2));
  }
  return out;
}

std::string HeaderValue(const std::string& message, const std::string& name) {
  const size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return message.substr(from, message.find("\r\n", from) - from);
}

// Everything the phone sent had a Content-Length of exactly its body; the
// hold re-INVITEs both ways went along the route the proxy recorded; the
// proxy found nothing to refuse.
void ExpectCleanThroughProxy(const std::string& trace, const test::KamailioServer& kamailio, size_t peerHolds) {
  const std::vector<std::string> sent = Traced(trace, ">>>");
  ASSERT_FALSE(sent.empty());
  for (const std::string& m : sent) {
    const size_t blank = m.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos) << m;
    EXPECT_EQ(HeaderValue(m, "Content-Length"), std::to_string(m.size() - blank - 4)) << m;
  }
  const std::string route = "<sip:" + kamailio.address() + ";lr;ftag=";
  size_t ownHolds = 0;
  for (const std::string& m : sent) {
    if (m.rfind("INVITE ", 0) != 0 || m.find("a=sendonly") == std::string::npos) continue;
    ++ownHolds;
    EXPECT_EQ(HeaderValue(m, "Route").rfind(route, 0), 0u) << m;
  }
  EXPECT_GE(ownHolds, 2u);
  size_t farHolds = 0;
  for (const std::string& m : Traced(trace, "<<<")) {
    if (m.rfind("INVITE ", 0) == 0 && m.find("a=sendonly") != std::string::npos) ++farHolds;
  }
  EXPECT_GE(farHolds, peerHolds);
  EXPECT_EQ(kamailio.Log().find("Malformed SIP"), std::string::npos) << kamailio.Log();
}

TEST(PhoneProxy, TwoPhonesCallEachOtherAndHoldFromEachSide) {
  if (!test::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
  test::TempDir dir;
  test::KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}, {"bob", "bobpw"}})) << kamailio.Log();
  PhoneProcess a, b;
  a.SetAccount("alice", kamailio.address(), "alicepw");
  b.SetAccount("bob", kamailio.address(), "bobpw");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  b.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(kToneA)) << a.Output();
  ASSERT_TRUE(b.Start(kToneB)) << b.Output();
  ASSERT_TRUE(test::WaitUntil([&] { return !kamailio.Contacts("alice").empty() && !kamailio.Contacts("bob").empty(); },
                              10s))
      << kamailio.DumpLocation() << a.Log() << b.Log();

  {
    SCOPED_TRACE("alice calls bob");
    CallHoldBothSidesHangUp({&a, nullptr, kToneA}, {&b, nullptr, kToneB}, "bob");
  }
  {
    SCOPED_TRACE("bob calls alice");
    CallHoldBothSidesHangUp({&b, nullptr, kToneB}, {&a, nullptr, kToneA}, "alice");
  }
  ExpectCleanThroughProxy(TraceText(a.home()), kamailio, 2);
  ExpectCleanThroughProxy(TraceText(b.home()), kamailio, 2);
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
  EXPECT_EQ(b.Terminate(), 0) << b.Output();
}

TEST(PhoneProxy, PhoneAndBaresipCallEachOtherThroughKamailio) {
  if (!test::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  test::TempDir dir;
  test::KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}, {"carol", "carolpw"}})) << kamailio.Log();
  PhoneProcess a;
  a.SetAccount("alice", kamailio.address(), "alicepw");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  ASSERT_TRUE(a.Start(kToneA)) << a.Output();
  BaresipPeer peer;
  peer.RegisterAt(kamailio.address(), "carolpw");
  ASSERT_TRUE(peer.Start(kToneB)) << peer.Output();
  ASSERT_TRUE(test::WaitUntil([&] { return !kamailio.Contacts("alice").empty() && !kamailio.Contacts("carol").empty(); },
                              10s))
      << kamailio.DumpLocation() << a.Log() << peer.Output();

  {
    SCOPED_TRACE("the phone calls baresip");
    CallHoldBothSidesHangUp({&a, nullptr, kToneA}, {nullptr, &peer, kToneB}, "carol");
    // baresip heard the phone's tone until the hold (its recording stops
    // at the first change of direction).
    const Wav heard = peer.Heard();
    ASSERT_GT(heard.samples.size(), static_cast<size_t>(heard.rate)) << peer.Output();
    const ToneMeasure m = MeasureTone(heard, static_cast<size_t>(heard.rate / 2), heard.samples.size(), kToneA);
    EXPECT_GT(m.snrDb, 25) << m.levelDb;
  }
  {
    SCOPED_TRACE("baresip calls the phone");
    CallHoldBothSidesHangUp({nullptr, &peer, kToneB}, {&a, nullptr, kToneA}, "sip:alice@" + kamailio.address());
  }
  ExpectCleanThroughProxy(TraceText(a.home()), kamailio, 2);
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

// sipp answers the call (keeping the proxy's Record-Route), refuses the
// hold with 488, and then accepts nothing but the BYE.
const char kRefusingCallee[] = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee refusing hold">
<recv request="INVITE"/>
<send retrans="500"><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_Record-Route:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=bob 1 1 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio [media_port] RTP/AVP 0 101
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
]]></send>
<recv request="ACK"/>
<recv request="INVITE">
<action><ereg regexp="a=sendonly" search_in="body" check_it="true" assign_to="hold"/></action>
</recv>
<send><![CDATA[
SIP/2.0 488 Not Acceptable Here
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<recv request="ACK"/>
<recv request="BYE"/>
<send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
<nop hide="true"><action><log message="[$hold]"/></action></nop>
</scenario>
)";

// RTP packets the phone's trace shows it received.
size_t ReceivedRtp(const PhoneProcess& p) { return CountOf(TraceText(p.home()), "Rtp <<< "); }

// A far end that refuses the hold re-INVITE (sipp answering 488) does not
// end the call: the phone acknowledges the refusal and says why in its
// log, the call and its audio go on (sipp echoes the phone's RTP back), and
// taking the call off hold needs no second re-INVITE.
TEST(PhoneProxy, RefusedHoldKeepsTheCallAndItsAudio) {
  if (!test::HaveProgram("kamailio")) GTEST_SKIP() << "kamailio is not installed";
  if (!test::HaveProgram("sipp")) GTEST_SKIP() << "sipp is not installed";
  test::TempDir dir;
  test::KamailioServer kamailio(dir);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}})) << kamailio.Log();
  PhoneProcess a;
  a.SetAccount("alice", kamailio.address(), "alicepw");
  a.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  a.settings().WriteUserInt("Settings", "SipTraceAudioOn", 1);
  ASSERT_TRUE(a.Start(kToneA)) << a.Output();
  ASSERT_TRUE(test::WaitUntil([&] { return !kamailio.Contacts("alice").empty(); }, 10s)) << a.Log();

  const int sippPort = test::FreeUdpPort();
  const int mediaPort = test::FreeEvenUdpPortPair();
  test::FreeEvenUdpPortPair();  // sipp binds more media ports above its own
  test::ChildProcess sipp;
  ASSERT_TRUE(test::StartSipp(sipp, dir, kRefusingCallee, kamailio.address(), sippPort,
                              {"-mp", std::to_string(mediaPort), "-rtp_echo"}));
  ASSERT_EQ(a.Command({"-dial", "bob@127.0.0.1:" + std::to_string(sippPort)}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kConnected)) << a.Log() << sipp.Output();
  const std::vector<std::string> speaker{a.speakerFile()};
  const Stretch talk = Record(speaker, 600ms, 1200ms)[0];

  ASSERT_EQ(a.Command({"-hold"}), 0);
  ASSERT_TRUE(a.WaitLog("Hold request refused: 488 Not Acceptable Here")) << a.Log() << sipp.Output();
  // Audio still goes both ways (the held party hears the music, and sipp
  // echoes it), and nothing ends the call.
  const size_t rtpAtRefusal = ReceivedRtp(a);
  std::this_thread::sleep_for(1000ms);
  EXPECT_GT(ReceivedRtp(a), rtpAtRefusal + 30);
  EXPECT_EQ(a.LineOneState(), sip::LineState::kConnected);
  EXPECT_TRUE(sipp.IsRunning()) << "no BYE reached sipp: " << sipp.Output();

  // Back from hold: the session was never held, so no re-INVITE (sipp
  // would fail on one), and the phone hears itself again.
  ASSERT_EQ(a.Command({"-offhold"}), 0);
  const Stretch resumed = Record(speaker, 800ms, 1200ms)[0];
  EXPECT_EQ(a.LineOneState(), sip::LineState::kConnected);
  EXPECT_TRUE(sipp.IsRunning()) << sipp.Output();
  const std::string log = a.Log();
  EXPECT_EQ(log.find("Call has disconnected"), std::string::npos) << log;

  ASSERT_EQ(a.Command({"-hangup"}), 0);
  ASSERT_TRUE(a.WaitLineState(sip::LineState::kIdle)) << a.Log();
  EXPECT_EQ(sipp.WaitExit(10s), 0) << sipp.Output();
  ExpectClearTone(a.speakerFile(), talk, kToneA);
  ExpectClearTone(a.speakerFile(), resumed, kToneA);
  // The hold, the ACK of the answer and the ACK of the refusal all took the
  // route the proxy recorded.
  const std::string route = "<sip:" + kamailio.address() + ";lr;ftag=";
  size_t routed = 0;
  for (const std::string& m : Traced(TraceText(a.home()), ">>>")) {
    const bool hold = m.rfind("INVITE ", 0) == 0 && m.find("a=sendonly") != std::string::npos;
    if ((hold || m.rfind("ACK ", 0) == 0) && HeaderValue(m, "Route").rfind(route, 0) == 0) ++routed;
  }
  EXPECT_EQ(routed, 3u);
  EXPECT_EQ(a.Terminate(), 0) << a.Output();
}

}  // namespace
}  // namespace telvano::e2e
