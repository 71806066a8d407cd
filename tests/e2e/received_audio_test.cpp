// A steady tone from the far end reaches the phone's loudspeaker sample for
// sample: a 440 Hz sine fitted to every 5 ms block of what the phone played
// keeps its phase over 3 s of the call. The far end is baresip (playing a
// WAV file through aufile) or another phone (its microphone file); the
// phone answers and plays into its speaker file, or into the null sink of a
// private PulseAudio server whose monitor parec records. In a call between
// two phones both ends are judged, the caller as well as the callee.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"
#include "support/pulse_server.h"
#include "support/tone_phase.h"

namespace telvano::e2e {
namespace {

constexpr double kToneHz = 440;
constexpr size_t kRate = 8000;
// Judged: 3 s, from half a second after the tone first holds, past the
// start of the stream where the playout builds up its lead.
constexpr size_t kSettle = kRate / 2;
constexpr size_t kJudged = 3 * kRate;
// Time allowed after "connected" for the far end's tone to arrive.
constexpr size_t kOnsetAllowance = kRate;

// What one phone's loudspeaker played: its speaker file, or the raw 8000 Hz
// mono recording of the sink it played into.
struct Ear {
  std::string path;
  bool raw = false;

  std::vector<int16_t> Heard() const {
    if (!raw) return ReadWav(path).samples;
    const std::string bytes = test::ReadFile(path);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }
  // Waits until the tone can have been played long enough after `from`.
  bool WaitFor(size_t from) const {
    return test::WaitUntil([&] { return Heard().size() >= from + kOnsetAllowance + kSettle + kJudged; }, 15s);
  }
};

// The tone's phase continuity in what `ear` heard after sample `from`.
void ExpectSteadyTone(const Ear& ear, size_t from, const std::string& who) {
  SCOPED_TRACE(who);
  const std::vector<int16_t> heard = ear.Heard();
  ASSERT_GT(heard.size(), from);
  const std::span<const int16_t> after(heard.data() + from, heard.size() - from);
  const size_t onset = test::ToneOnset(after, static_cast<int>(kRate), kToneHz);
  ASSERT_GE(after.size(), onset + kSettle + kJudged) << "tone at " << onset << " of " << after.size();
  const test::PhaseContinuity c =
      test::MeasurePhaseContinuity(after.subspan(onset + kSettle, kJudged), static_cast<int>(kRate), kToneHz);
  std::printf("%s: %s\n", who.c_str(), c.Describe().c_str());
  EXPECT_TRUE(c.Continuous()) << c.Describe();
}

// The RTP the phone received, with its payload type, goes to its trace.
void TraceRtp(PhoneProcess& p) {
  p.settings().WriteUserInt("Settings", "SipTraceOn", 1);
  p.settings().WriteUserInt("Settings", "SipTraceAudioOn", 1);
}

// Whether the phone's trace shows RTP received with payload type `pt`.
bool ReceivedPayloadType(const PhoneProcess& p, int pt) {
  const std::string trace = p.Trace();
  const std::string field = std::string(" ").append(std::to_string(pt)).append(" seq=");
  for (size_t at = trace.find("Rtp <<< "); at != std::string::npos; at = trace.find("Rtp <<< ", at + 1)) {
    const size_t end = trace.find('\n', at);
    if (trace.substr(at, end - at).find(field) != std::string::npos) return true;
  }
  return false;
}

enum class FarEnd { kBaresip, kPhone };

struct Case {
  const char* name;
  FarEnd farEnd;
  int payloadType;  // 0 PCMU, 3 GSM
  bool pulse;       // the answering phone plays into a PulseAudio null sink
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReceivedAudio : public ::testing::TestWithParam<Case> {};

TEST_P(ReceivedAudio, SteadyToneKeepsItsPhase) {
  const Case& c = GetParam();
  if (c.farEnd == FarEnd::kBaresip && !test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  test::TempDir dir;
  std::unique_ptr<test::PulseServer> pulse;
  test::ChildProcess monitor;
  PhoneProcess phone;
  phone.SetAccount("alice", "");
  TraceRtp(phone);
  // Below 50 the phone prefers GSM in what it offers and answers.
  if (c.payloadType == 3) phone.settings().WriteUserInt("SIP", "Quality", 40);
  Ear ear{phone.speakerFile()};
  if (c.pulse) {
    pulse = std::make_unique<test::PulseServer>(dir);
    if (!pulse->reason().empty()) GTEST_SKIP() << pulse->reason();
    if (!test::HaveProgram("parec")) GTEST_SKIP() << "parec is not installed";
    phone.UsePulse(pulse->address());
    // parec writes the samples to its output (it prints nothing else
    // unless it fails).
    ear = {dir / "monitor.raw", true};
    ASSERT_TRUE(monitor.Start({"parec", "--raw", "--device=telvano_test.monitor", "--rate=8000", "--channels=1",
                               "--format=s16le", "--latency-msec=20"},
                              ear.path, {{"PULSE_SERVER", pulse->address()}}));
  }
  ASSERT_TRUE(phone.Start(kToneHz)) << phone.Output();
  const std::string phoneUri = "alice@127.0.0.1:" + std::to_string(phone.sipPort());

  if (c.farEnd == FarEnd::kBaresip) {
    BaresipPeer peer({c.payloadType == 3 ? "gsm" : "g711"});
    ASSERT_TRUE(peer.Start(kToneHz)) << peer.Output();
    peer.Dial("sip:" + phoneUri);
    ASSERT_TRUE(phone.WaitLineState(1)) << phone.Log() << peer.Output();
    ASSERT_EQ(phone.Command({"-answer"}), 0) << phone.lastCommandOutput();
    ASSERT_TRUE(phone.WaitLineState(5)) << phone.Log();
    const size_t from = ear.Heard().size();
    ASSERT_TRUE(ear.WaitFor(from)) << phone.Log();
    peer.HangUp();
    ASSERT_TRUE(phone.WaitLineState(0)) << phone.Log();
    ExpectSteadyTone(ear, from, "callee");
  } else {
    PhoneProcess caller;
    caller.SetAccount("bob", "");
    if (c.payloadType == 3) caller.settings().WriteUserInt("SIP", "Quality", 40);
    ASSERT_TRUE(caller.Start(kToneHz)) << caller.Output();
    const Ear callerEar{caller.speakerFile()};
    ASSERT_EQ(caller.Command({"-dial", phoneUri}), 0) << caller.lastCommandOutput();
    ASSERT_TRUE(phone.WaitLineState(1)) << phone.Log() << caller.Log();
    ASSERT_EQ(phone.Command({"-answer"}), 0) << phone.lastCommandOutput();
    ASSERT_TRUE(phone.WaitLineState(5)) << phone.Log();
    ASSERT_TRUE(caller.WaitLineState(5)) << caller.Log();
    const size_t from = ear.Heard().size();
    const size_t callerFrom = callerEar.Heard().size();
    ASSERT_TRUE(ear.WaitFor(from) && callerEar.WaitFor(callerFrom));
    ASSERT_EQ(caller.Command({"-hangup"}), 0);
    ASSERT_TRUE(phone.WaitLineState(0)) << phone.Log();
    ExpectSteadyTone(ear, from, "callee");
    ExpectSteadyTone(callerEar, callerFrom, "caller");
  }
  EXPECT_TRUE(ReceivedPayloadType(phone, c.payloadType));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivedAudio,
    ::testing::Values(Case{"BaresipPcmuToSpeakerFile", FarEnd::kBaresip, 0, false},
                      Case{"BaresipGsmToSpeakerFile", FarEnd::kBaresip, 3, false},
                      Case{"PhonePcmuBothSpeakerFiles", FarEnd::kPhone, 0, false},
                      Case{"PhoneGsmBothSpeakerFiles", FarEnd::kPhone, 3, false},
                      Case{"BaresipPcmuToPulseSink", FarEnd::kBaresip, 0, true},
                      Case{"BaresipGsmToPulseSink", FarEnd::kBaresip, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telvano::e2e
