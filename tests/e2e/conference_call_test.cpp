// A phone in a four-way conference with real peers on 127.0.0.1: two
// baresips (B, C) and a second, headless Telvano (D). The phone (A) runs
// in this process on the file sound backend, its controller driven on its
// GUI thread as the window would drive it: call B, start the conference,
// call C (the conference pauses), add C, call D, add D. Every far party
// hears the other two and A's microphone tone, and not itself; A's speaker
// hears all three. When B hangs up the others go on; when the last one
// goes, the conference is over.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"
#include "e2e/tone_signal.h"
#include "foundation/headless_gui_loop.h"
#include "foundation/process_context.h"
#include "phone/headless_view.h"
#include "phone/phone_controller.h"
#include "phone/phone_parts.h"
#include "phone/tones/system_tones.h"
#include "support/phone_logs.h"

namespace telvano::e2e {
namespace {

// No sum or difference of two or three of them falls near a fourth, so
// what clipping of the sum makes is not taken for a party hearing itself.
constexpr double kAHz = 1590, kBHz = 1800, kCHz = 2500, kDHz = 2970;

// The level (dB) of `hz` in each 40 ms block of samples [from, to), by a
// least-squares sine fit per block.
std::vector<double> BlockLevels(const Wav& w, size_t from, size_t to, double hz) {
  std::vector<double> out;
  const size_t n = static_cast<size_t>(w.rate / 25);
  const double step = 2 * M_PI * hz / w.rate;
  to = std::min(to, w.samples.size());
  for (size_t at = from; at + n <= to; at += n) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = 0; i < n; ++i) {
      const double c = std::cos(step * static_cast<double>(at + i)), s = std::sin(step * static_cast<double>(at + i));
      cc += c * c;
      ss += s * s;
      cs += c * s;
      xc += w.samples[at + i] * c;
      xs += w.samples[at + i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    out.push_back(20 * std::log10(std::max(std::hypot(a, b), 1e-3) / 32768.0));
  }
  return out;
}

// What a party heard in the last `seconds` of its recording: each of the
// `heard` tones near the level it was sent with (-8.7 dBFS), and `own` far
// below them.
void ExpectHears(const std::string& who, const Wav& w, double seconds, const std::vector<double>& heard, double own) {
  SCOPED_TRACE(who);
  ASSERT_GT(w.rate, 0);
  const size_t to = w.samples.size();
  const size_t span = static_cast<size_t>(seconds * w.rate);
  ASSERT_GT(to, span) << "too little audio";
  for (double hz : heard) {
    const double db = ToneDb(w, to - span, to, hz);
    EXPECT_GT(db, -16) << hz << " Hz";
    EXPECT_LT(db, -3) << hz << " Hz";
  }
  EXPECT_LT(ToneDb(w, to - span, to, own), -45) << "its own " << own << " Hz";
}

// Phone A in this process: its parts, a headless view and the controller,
// all on a GUI thread of their own; the test posts its presses there.
class InProcessPhone {
 public:
  InProcessPhone() {
    SettingsStore store(HomePaths::Under(home_.path()));
    sipPort_ = test::FreeUdpPort();
    store.WriteUserInt("SIP", "Port", sipPort_);
    store.WriteUserInt("SIP", "RTPPortBase", test::FreeEvenUdpPortPair());
    store.WriteUserInt("SIP", "STUN", 0);
    // Several continuous tones are double talk for the echo suppressor.
    store.WriteUserInt("Settings", "UseEchoCancellation", 0);
    store.WriteUserText("DefaultLine", "UserName", "alice");
    WriteToneWav(home_ / "mic.wav", kAHz, 60);
  }
  ~InProcessPhone() { Stop(); }

  bool Start() {
    thread_ = std::thread([this] { Serve(); });
    return built_.get_future().wait_for(10s) == std::future_status::ready &&
           test::WaitUntil([&] { return Log().find("SIP Private IP is: 127.0.0.1:") != std::string::npos; }, 10s);
  }
  void Stop() {
    if (!thread_.joinable()) return;
    loop_.Quit();
    thread_.join();
  }

  // Runs `f` on the phone's GUI thread and returns its result.
  template <typename F>
  auto OnGui(F f) -> decltype(f(std::declval<PhoneController&>())) {
    using R = decltype(f(std::declval<PhoneController&>()));
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> result = done->get_future();
    loop_.Post([this, f, done] { done->set_value(f(*controller_)); });
    if (result.wait_for(10s) != std::future_status::ready) return R{};
    return result.get();
  }
  bool Dial(const std::string& address) {
    return OnGui([address](PhoneController& c) {
      c.DialNumber(address);
      return c.currentLine() < kNoLine;
    });
  }
  bool PressConference() {
    return OnGui([](PhoneController& c) {
      c.StartOrAddToConference();
      return c.conference().mixing;
    });
  }
  bool WaitConnected(int line) {
    return test::WaitUntil([&] { return OnGui([line](PhoneController& c) { return c.slot(line).connected; }); }, 10s);
  }
  std::string Log() const { return test::PhoneLogText(home_.path()); }
  std::string speakerFile() const { return home_ / "speaker.wav"; }
  int sipPort() const { return sipPort_; }

 private:
  void Serve() {
    ProcessOptions options;
    options.headless = true;
    options.audio = "file";
    options.micFile = home_ / "mic.wav";
    options.speakerFile = speakerFile();
    options.localAddress = "127.0.0.1";
    ProcessContext context(clock_, loop_, HomePaths::Under(home_.path()), options);
    InstallFactoryTonesAtStart(context.settings(), context.log());
    {
      PhoneParts parts(context, loop_);
      HeadlessView view(context.log());
      PhoneController controller(PhoneEnvironment::From(context), view, parts.lines, parts.localAudio(),
                                 parts.engine.doNotDisturbFlag());
      controller_ = &controller;
      parts.engine.Start();
      built_.set_value();
      loop_.Run();
      controller_ = nullptr;
      // The controller goes first (it hangs up), then the parts.
    }
    context.Shutdown();
  }

  test::TempDir home_;
  int sipPort_ = 0;
  SystemClock clock_;
  HeadlessGuiLoop loop_{clock_};
  std::promise<void> built_;
  PhoneController* controller_ = nullptr;
  std::thread thread_;
};

TEST(ConferenceCall, FourPartiesHearEachOtherAndTheConferenceEndsWithTheLastOne) {
  if (!test::HaveProgram("baresip")) GTEST_SKIP() << "baresip is not installed";
  InProcessPhone a;
  ASSERT_TRUE(a.Start()) << a.Log();
  BaresipPeer b, c;
  ASSERT_TRUE(b.Start(kBHz)) << b.Output();
  ASSERT_TRUE(c.Start(kCHz)) << c.Output();
  PhoneProcess d;
  d.SetAccount("dave", "");
  ASSERT_TRUE(d.Start(kDHz)) << d.Output();

  // B answers by itself; the conference starts on that call.
  ASSERT_TRUE(a.Dial(b.uri().substr(4))) << a.Log();
  ASSERT_TRUE(a.WaitConnected(0)) << a.Log() << b.Output();
  ASSERT_TRUE(a.PressConference()) << a.Log();
  EXPECT_NE(a.Log().find("Conference started"), std::string::npos);

  // Calling C pauses the conference; the Conference button adds C.
  ASSERT_TRUE(a.Dial(c.uri().substr(4))) << a.Log();
  EXPECT_FALSE(a.OnGui([](PhoneController& p) { return p.conference().mixing; })) << "paused while C is called";
  ASSERT_TRUE(a.WaitConnected(1)) << a.Log() << c.Output();
  ASSERT_TRUE(a.PressConference());

  // D is a phone: it rings and is answered from its command line.
  ASSERT_TRUE(a.Dial(std::string("dave@127.0.0.1:").append(std::to_string(d.sipPort())))) << a.Log();
  ASSERT_TRUE(d.WaitLineState(sip::LineState::kRinging)) << d.Log() << a.Log();
  ASSERT_EQ(d.Command({"-answer"}), 0);
  ASSERT_TRUE(a.WaitConnected(2)) << a.Log() << d.Log();
  ASSERT_TRUE(a.PressConference());
  EXPECT_EQ(a.OnGui([](PhoneController& p) { return p.conference().mixer.MemberCount(); }), 4u);

  // Everybody talks for a while.
  std::this_thread::sleep_for(5s);
  ExpectHears("B", b.Heard(), 3, {kAHz, kCHz, kDHz}, kBHz);
  ExpectHears("C", c.Heard(), 3, {kAHz, kBHz, kDHz}, kCHz);
  ExpectHears("D", ReadWav(d.speakerFile()), 3, {kAHz, kBHz, kCHz}, kDHz);
  ExpectHears("A", ReadWav(a.speakerFile()), 3, {kBHz, kCHz, kDHz}, kAHz);

  // B hangs up: C and D go on hearing each other and A.
  const size_t cBeforeB = c.Heard().samples.size();
  b.HangUp();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return a.OnGui([](PhoneController& p) { return p.conference().mixer.MemberCount(); }) == 3u; }, 10s))
      << a.Log();
  EXPECT_TRUE(a.OnGui([](PhoneController& p) { return p.conference().mixing; }));
  std::this_thread::sleep_for(3s);
  ExpectHears("C after B left", c.Heard(), 2, {kAHz, kDHz}, kCHz);
  ExpectHears("D after B left", ReadWav(d.speakerFile()), 2, {kAHz, kCHz}, kDHz);
  {
    const Wav heard = c.Heard();
    EXPECT_LT(ToneDb(heard, heard.samples.size() - 16000, heard.samples.size(), kBHz), -45) << "B is gone";
    // D's tone reached C without a gap or a dip while B left: every 40 ms
    // block from a second before to two seconds after.
    const size_t from = cBeforeB > 8000 ? cBeforeB - 8000 : 0;
    const std::vector<double> levels = BlockLevels(heard, from, from + 24000, kDHz);
    ASSERT_GE(levels.size(), 70u);
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_GT(*low, -12) << "a gap or dip in D's tone";
    EXPECT_LT(*high - *low, 3) << "D's level moved by " << *high - *low << " dB";
  }

  // C and then D hang up: with the last one the conference is over.
  c.HangUp();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return a.OnGui([](PhoneController& p) { return p.conference().mixer.MemberCount(); }) == 2u; }, 10s));
  EXPECT_EQ(d.Command({"-hangup"}), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return !a.OnGui([](PhoneController& p) { return p.conference().setUp; }); }, 10s))
      << a.Log();
  EXPECT_EQ(a.OnGui([](PhoneController& p) { return static_cast<int>(p.conference().button); }), 0);
  EXPECT_FALSE(a.OnGui([](PhoneController& p) { return p.conference().mixer.IsRunning(); }));
  EXPECT_EQ(d.Terminate(), 0) << d.Output();
}

}  // namespace
}  // namespace telvano::e2e
