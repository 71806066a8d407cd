// The phone with its window on a private X server takes a call from a
// headless phone: the line button flashes and the status bar names the
// caller, a click on Dial answers, voice flows both ways through the file
// sound backends, two clicks on Record record a stretch of both directions,
// a click on Hangup ends the call on both sides. The
// window saves a picture of each of its looks into build/artifacts.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <tuple>

#include "e2e/baresip_peer.h"
#include "e2e/phone_process.h"
#include "e2e/tone_signal.h"
#include "support/peers.h"
#include "support/phone_logs.h"
#include "support/pulse_server.h"

namespace telvano::e2e {
namespace {

// A display number whose X socket is not taken.
int FreeDisplay() {
  for (int n = 250 + getpid() % 50; n < 400; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return n;
  return -1;
}

// One line of the window's "window.txt": picture name and fields.
struct WindowRecord {
  std::string picture;
  std::map<std::string, std::string> fields;
};

std::vector<WindowRecord> ReadRecords(const std::string& folder) {
  std::vector<WindowRecord> out;
  std::istringstream in(test::ReadFile(folder + "/window.txt"));
  std::string line;
  while (std::getline(in, line)) {
    WindowRecord r;
    std::istringstream parts(line);
    std::string part;
    std::getline(parts, r.picture, '|');
    while (std::getline(parts, part, '|')) {
      const size_t eq = part.find('=');
      if (eq != std::string::npos) r.fields[part.substr(0, eq)] = part.substr(eq + 1);
    }
    out.push_back(r);
  }
  return out;
}

// The centre of a "x,y,w,h" field.
bool Centre(const std::string& place, int* x, int* y) {
  int px, py, w, h;
  if (std::sscanf(place.c_str(), "%d,%d,%d,%d", &px, &py, &w, &h) != 4 || w <= 0 || h <= 0) return false;
  *x = px + w / 2;
  *y = py + h / 2;
  return true;
}

class WindowPhone {
 public:
  // Not `firstStart`: the setup wizard ran before (the phone starts as
  // every later start does).
  explicit WindowPhone(std::string pictures, bool firstStart = false)
      : pictures_(std::move(pictures)), sipPort_(test::FreeUdpPort()), rtpBase_(test::FreeEvenUdpPortPair()) {
    if (!firstStart) store_.WriteUserInt("Settings", "InstallWizRun", 1);
    store_.WriteUserInt("SIP", "Port", sipPort_);
    store_.WriteUserInt("SIP", "RTPPortBase", rtpBase_);
    store_.WriteUserInt("SIP", "STUN", 0);
    store_.WriteUserInt("Settings", "UseEchoCancellation", 0);
    store_.WriteUserText("DefaultLine", "UserName", "bob");
  }

  // The file sound devices, or the sound server at `pulseServer`.
  bool Start(int display, double micHz, const std::string& pulseServer = "", const std::string& stunServers = "") {
    display_ = std::string(":").append(std::to_string(display));
    WriteToneWav(home_ / "mic.wav", micHz, 30);
    std::filesystem::remove_all(pictures_);
    std::vector<std::string> argv = {Telvano(), "--local-address", "127.0.0.1", "--audio", "file", "--mic-file",
                                     home_ / "mic.wav", "--speaker-file", speakerFile()};
    if (!pulseServer.empty()) argv = {Telvano(), "--local-address", "127.0.0.1", "--audio", "pulse"};
    return process_.Start(argv, home_ / "out.txt",
                          {{"TELVANO_HOME", home_.path()},
                           {"DISPLAY", display_},
                           {"WAYLAND_DISPLAY", ""},
                           {"QT_QPA_PLATFORM", "xcb"},
                           {"PULSE_SERVER", pulseServer},
                           {"TELVANO_STUN_SERVERS", stunServers},
                           {"TELVANO_SCREENSHOT_DIR", pictures_}});
  }

  // Runs xdotool on the phone's display; its output.
  std::string XdoTool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess run;
    // Each run's own output only.
    std::filesystem::remove(home_ / "xdotool.txt");
    if (!run.Start(argv, home_ / "xdotool.txt", {{"DISPLAY", display_}})) return "";
    run.WaitExit(10s);
    return run.Output();
  }

  // Clicks the middle of the control whose place the window recorded
  // under `field` ("dial", "hangup").
  bool Click(const std::string& field) {
    const std::vector<WindowRecord> records = ReadRecords(pictures_);
    int x, y;
    if (records.empty() || !Centre(records.back().fields.at(field), &x, &y)) return false;
    std::string id = XdoTool({"search", "--onlyvisible", "--name", "^Telvano$"});
    id = id.substr(0, id.find('\n'));
    if (id.empty()) return false;
    XdoTool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"});
    return true;
  }

  std::string Log() const { return test::PhoneLogText(home_.path()); }
  // The SIP trace file; empty before its first line.
  std::string Trace() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home_ / "data/Logs", ec))
      if (e.path().filename().string().find("SipTrace") != std::string::npos) return test::ReadFile(e.path().string());
    return "";
  }
  bool WaitLog(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return test::WaitUntil([&] { return Log().find(text) != std::string::npos; }, limit);
  }
  std::vector<WindowRecord> Records() const { return ReadRecords(pictures_); }
  bool WaitRecord(const std::function<bool(const WindowRecord&)>& match, std::chrono::milliseconds limit = 10s) {
    return test::WaitUntil(
        [&] {
          for (const WindowRecord& r : Records())
            if (match(r)) return true;
          return false;
        },
        limit);
  }

  // Sends keys (xdotool "key" names) or text to the top-level window
  // titled `title`, which gets the keyboard focus first.
  bool Keys(const std::string& title, const std::vector<std::string>& keys, bool text = false) {
    std::string id = XdoTool({"search", "--onlyvisible", "--name", "^" + title + "$"});
    id = id.substr(0, id.find('\n'));
    if (id.empty()) return false;
    XdoTool({"windowfocus", "--sync", id});
    for (const std::string& k : keys) XdoTool({text ? "type" : "key", "--delay", "20", k});
    return true;
  }
  bool WaitWindow(const std::string& title) {
    return test::WaitUntil(
        [&] { return !XdoTool({"search", "--onlyvisible", "--name", "^" + title + "$"}).empty(); }, 10s);
  }
  const SettingsStore& store() const { return store_; }
  int sipPort() const { return sipPort_; }
  std::string speakerFile() const { return home_ / "speaker.wav"; }
  std::string Output() const { return process_.Output(); }
  int Terminate() {
    process_.Signal(SIGTERM);
    return process_.WaitExit(10s);
  }
  // A second start with the same home hands `args` to the running phone;
  // its exit status.
  int SecondStart(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Telvano()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess run;
    if (!run.Start(argv, home_ / "second.txt",
                   {{"TELVANO_HOME", home_.path()}, {"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}})) {
      return -1;
    }
    return run.WaitExit(10s);
  }
  int WaitExit() { return process_.WaitExit(10s); }

 private:
  test::TempDir home_;
  std::string pictures_;
  SettingsStore store_{HomePaths::Under(home_.path())};
  int sipPort_;
  int rtpBase_;
  std::string display_;
  test::ChildProcess process_;
};

bool Has(const WindowRecord& r, const std::string& field, const std::string& text) {
  auto it = r.fields.find(field);
  return it != r.fields.end() && it->second.find(text) != std::string::npos;
}

TEST(WindowCall, HeadlessPhoneCallsTheWindowWhichAnswersAndHangsUpByClicks) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const int display = FreeDisplay();
  ASSERT_GE(display, 0);
  test::TempDir scratch;
  test::ChildProcess x;
  ASSERT_TRUE(x.Start({"Xvfb", ":" + std::to_string(display), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      scratch / "xvfb.txt"));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 10s))
      << x.Output();

  WindowPhone bob(test::BinaryPath("artifacts/window_call"));
  const std::string recordingsFolder = scratch / "recordings";
  bob.store().WriteUserText("Recorder", "Folder", recordingsFolder);
  ASSERT_TRUE(bob.Start(display, 2000)) << bob.Output();
  ASSERT_TRUE(bob.WaitLog("SIP Private IP is: ", 15s)) << bob.Log() << bob.Output();
  ASSERT_TRUE(bob.WaitRecord([](const WindowRecord& r) { return r.fields.count("dial") && r.fields.at("dial") != "-"; }))
      << bob.Output();

  PhoneProcess alice;
  alice.SetAccount("alice", "");
  ASSERT_TRUE(alice.Start(1000)) << alice.Output();
  alice.Command({"-dial", "bob@127.0.0.1:" + std::to_string(bob.sipPort())});
  ASSERT_TRUE(bob.WaitLog("Incoming SIP call")) << alice.Log() << bob.Log();
  ASSERT_TRUE(bob.WaitLog("Ring 1")) << bob.Log();

  // Line 1 flashes (its button alternates between images) and, with no
  // notification area on this display, the status bar names the caller.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        int changes = 0;
        std::string last;
        for (const WindowRecord& r : bob.Records()) {
          const std::string image = r.fields.count("line1") ? r.fields.at("line1") : "";
          if (!last.empty() && image != last) ++changes;
          last = image;
        }
        return changes >= 3;
      },
      10s));
  ASSERT_TRUE(bob.WaitRecord([](const WindowRecord& r) { return Has(r, "status", "alice"); }))
      << test::ReadFile(test::BinaryPath("artifacts/window_call/window.txt"));

  // Dial answers the ringing line.
  ASSERT_TRUE(bob.Click("dial"));
  ASSERT_TRUE(alice.WaitLineState(sip::LineState::kConnected)) << alice.Log() << bob.Log();
  std::this_thread::sleep_for(500ms);

  // Record pressed: the button shows the recording image until pressed
  // again; the file holds both directions.
  ASSERT_TRUE(bob.Click("record"));
  ASSERT_TRUE(bob.WaitLog("Recording Started")) << bob.Log();
  EXPECT_TRUE(bob.WaitRecord([](const WindowRecord& r) { return Has(r, "recordimage", "30"); }));
  std::this_thread::sleep_for(2000ms);
  ASSERT_TRUE(bob.Click("record"));
  ASSERT_TRUE(bob.WaitLog("Recording Stopped")) << bob.Log();
  EXPECT_TRUE(bob.WaitRecord([](const WindowRecord& r) { return Has(r, "recordimage", "33"); }));
  std::this_thread::sleep_for(500ms);

  ASSERT_TRUE(bob.Click("hangup"));
  ASSERT_TRUE(alice.WaitLineState(sip::LineState::kIdle)) << alice.Log() << bob.Log();
  EXPECT_TRUE(alice.WaitLog("Call has disconnected")) << alice.Log();
  EXPECT_TRUE(bob.WaitLog("Call has disconnected")) << bob.Log();
  EXPECT_TRUE(bob.WaitRecord([](const WindowRecord& r) { return Has(r, "status", "disconnected"); }))
      << test::ReadFile(test::BinaryPath("artifacts/window_call/window.txt"));

  // Voice both ways: the window phone heard alice's 1 kHz, alice heard its
  // 2 kHz.
  std::this_thread::sleep_for(300ms);
  const std::string heardByBob = Blocks(ReadWav(bob.speakerFile()), 1000, 2000);
  const std::string heardByAlice = Blocks(ReadWav(alice.speakerFile()), 2000, 1000);
  EXPECT_NE(heardByBob.find(std::string(15, 'A')), std::string::npos) << heardByBob;
  EXPECT_NE(heardByAlice.find(std::string(15, 'A')), std::string::npos) << heardByAlice;

  // One recording of about two seconds, alice's 1 kHz and bob's 2 kHz mixed.
  std::vector<std::string> recordings;
  for (const auto& e : std::filesystem::directory_iterator(recordingsFolder)) recordings.push_back(e.path().string());
  ASSERT_EQ(recordings.size(), 1u);
  const Wav recorded = ReadWav(recordings[0]);
  EXPECT_EQ(recorded.rate, 8000);
  EXPECT_NEAR(static_cast<double>(recorded.samples.size()) / 8000, 2.0, 0.5);
  size_t mixed = 0, blocks = 0;
  for (size_t at = 2400; at + 800 + 1600 <= recorded.samples.size(); at += 800, ++blocks) {
    if (ToneShare(recorded.samples.data() + at, 800, 8000, 1000) > 0.2 &&
        ToneShare(recorded.samples.data() + at, 800, 8000, 2000) > 0.2)
      ++mixed;
  }
  EXPECT_GT(blocks, 10u);
  EXPECT_GE(mixed, blocks * 9 / 10);

  // The window phone's log goes next to its pictures.
  test::WriteFile(test::BinaryPath("artifacts/window_call/activity-log.txt"), bob.Log());
  // A later start hands "-exit" to the window phone, which closes.
  EXPECT_EQ(bob.SecondStart({"-exit"}), 0);
  EXPECT_EQ(bob.WaitExit(), 0) << bob.Output();
  EXPECT_EQ(alice.Terminate(), 0) << alice.Output();
  x.Stop();
}

// A new user: a phone without an account opens Settings from the Tools
// menu (the sheet opens on the Audio page), goes to the Lines page, types
// name, number, server and password and presses OK; the lines restart and
// the phone registers at Kamailio, and a call to bob (baresip registered
// there) connects and carries the phone's voice. Then a new SIP port on
// the Network page is bound after OK and registered.
TEST(WindowCall, NewUserSetsUpTheAccountInSettingsAndRegisters) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const int display = FreeDisplay();
  ASSERT_GE(display, 0);
  test::TempDir scratch;
  test::ChildProcess x;
  ASSERT_TRUE(x.Start({"Xvfb", ":" + std::to_string(display), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      scratch / "xvfb.txt"));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 10s))
      << x.Output();
  test::KamailioServer kamailio(scratch);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}, {"bob", "bobpw"}})) << kamailio.Log();
  const bool haveBaresip = test::HaveProgram("baresip");
  std::unique_ptr<BaresipPeer> bob;
  if (haveBaresip) {
    bob = std::make_unique<BaresipPeer>();
    bob->RegisterAt(kamailio.address(), "bobpw", "bob");
    ASSERT_TRUE(bob->Start(500)) << bob->Output();
  }

  WindowPhone phone(test::BinaryPath("artifacts/window_options"));
  phone.store().DeleteUserValue("DefaultLine", "UserName");
  ASSERT_TRUE(phone.Start(display, 1000)) << phone.Output();
  ASSERT_TRUE(phone.WaitLog("SIP Private IP is: ", 15s)) << phone.Log() << phone.Output();
  ASSERT_TRUE(phone.WaitRecord([](const WindowRecord& r) { return r.fields.count("dial") && r.fields.at("dial") != "-"; }));
  EXPECT_EQ(phone.Log().find("Registered as:"), std::string::npos);

  // Tools, Options: the sheet takes the keyboard once it is mapped.
  auto openSettings = [&] {
    if (!phone.Keys("Telvano", {"alt+t", "p"}) || !phone.WaitWindow("Settings")) return false;
    return test::WaitUntil(
        [&] {
          phone.Keys("Settings", {});
          return phone.XdoTool({"getwindowfocus", "getwindowname"}).find("Settings") != std::string::npos;
        },
        10s);
  };
  ASSERT_TRUE(openSettings()) << phone.Output();
  // From the Audio page to the Lines page, which starts at the name.
  ASSERT_TRUE(phone.Keys("Settings", {"ctrl+Tab"}));
  ASSERT_TRUE(phone.Keys("Settings", {"Alice"}, true));
  for (const std::string& field : {std::string("alice"), kamailio.address(), std::string("alicepw")}) {
    phone.Keys("Settings", {"Tab"});
    phone.Keys("Settings", {field}, true);
  }
  phone.Keys("Settings", {"Return"});
  EXPECT_TRUE(phone.WaitLog("Restarting so settings take effect.")) << phone.Log();
  EXPECT_TRUE(phone.WaitLog("Registered as: ", 15s)) << phone.Log() << kamailio.Log();
  EXPECT_EQ(phone.store().ReadUserText("DefaultLine", "ProxyPassword", ""), "alicepw");
  EXPECT_EQ(test::ReadFile(phone.store().paths().userHive).find("alicepw"), std::string::npos);

  // The account works: a call to bob through Kamailio connects, and bob
  // hears the phone's 1000 Hz microphone tone.
  if (bob) {
    ASSERT_TRUE(test::WaitUntil([&] { return !kamailio.Contacts("bob").empty(); }, 10s)) << kamailio.DumpLocation();
    EXPECT_EQ(phone.SecondStart({"-dial", "bob"}), 0);
    ASSERT_TRUE(bob->WaitEvent("CALL_ESTABLISHED", 15s)) << phone.Log() << bob->Output();
    std::this_thread::sleep_for(2s);  // voice for bob to hear
    EXPECT_EQ(phone.SecondStart({"-hangup"}), 0);
    EXPECT_TRUE(bob->WaitEvent("CALL_CLOSED")) << phone.Log();
    const Wav heard = bob->Heard();
    ASSERT_GT(heard.samples.size(), static_cast<size_t>(heard.rate)) << bob->Output();
    const ToneMeasure m = MeasureTone(heard, static_cast<size_t>(heard.rate / 2), heard.samples.size(), 1000);
    EXPECT_GT(m.snrDb, 25) << m.levelDb;
  } else {
    std::printf("baresip is not installed: the call to bob is left out\n");
  }

  // A new SIP port on the Network page, and SIP logging switched on
  // there: the lines restart, the engine binds the new port and the phone
  // registers again from it, which the trace shows at once.
  const int newPort = test::FreeUdpPort();
  EXPECT_EQ(phone.Trace(), "");
  ASSERT_TRUE(openSettings()) << phone.Output();
  phone.Keys("Settings", {"ctrl+Tab", "ctrl+Tab", "ctrl+a"});
  phone.Keys("Settings", {std::to_string(newPort)}, true);
  // Port, RTP ports, UPnP, STUN, static address: then "Log all SIP messages".
  phone.Keys("Settings", {"Tab", "Tab", "Tab", "Tab", "Tab", "space"});
  phone.Keys("Settings", {"Return"});
  EXPECT_TRUE(phone.WaitLog("SIP Private IP is: 127.0.0.1:" + std::to_string(newPort))) << phone.Log();
  EXPECT_EQ(phone.store().ReadUserInt("SIP", "Port", 0), newPort);
  // Registered again from there (the log names a registration only once).
  const std::string newContact = "sip:alice@127.0.0.1:" + std::to_string(newPort);
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        for (const std::string& c : kamailio.Contacts("alice"))
          if (c.find(newContact) == 0) return true;
        return false;
      },
      15s))
      << kamailio.DumpLocation();
  EXPECT_TRUE(phone.store().ReadBool("Settings", "SipTraceOn", false));
  EXPECT_TRUE(test::WaitUntil([&] { return phone.Trace().find("REGISTER sip:") != std::string::npos; }, 10s))
      << phone.Trace();
  EXPECT_EQ(phone.Terminate(), 0) << phone.Output();
  kamailio.Stop();
  x.Stop();
}

// The window phone holds a conference with two headless phones: calls go
// out from its command line, the Conference button is clicked. It lights
// when the conference starts, blinks while the second call is made, lights
// again when that call is added, and the Hangup button's tip says it ends
// the conference. Each far party hears the other and the window phone's
// microphone; when both have hung up, the button is plain again.
TEST(WindowCall, ConferenceButtonJoinsTwoCallsAndGoesBackToPlainWhenBothEnd) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const int display = FreeDisplay();
  ASSERT_GE(display, 0);
  test::TempDir scratch;
  test::ChildProcess x;
  ASSERT_TRUE(x.Start({"Xvfb", ":" + std::to_string(display), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      scratch / "xvfb.txt"));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 10s))
      << x.Output();

  constexpr double kBobHz = 1590, kCarolHz = 2500, kDaveHz = 2970;
  const std::string pictures = test::BinaryPath("artifacts/window_conference");
  WindowPhone bob(pictures);
  ASSERT_TRUE(bob.Start(display, kBobHz)) << bob.Output();
  ASSERT_TRUE(bob.WaitRecord([](const WindowRecord& r) { return r.fields.count("conference") && r.fields.at("conference") != "-"; }))
      << bob.Output();
  PhoneProcess carol, dave;
  carol.SetAccount("carol", "");
  dave.SetAccount("dave", "");
  ASSERT_TRUE(carol.Start(kCarolHz)) << carol.Output();
  ASSERT_TRUE(dave.Start(kDaveHz)) << dave.Output();
  auto last = [&](const std::string& field) {
    const std::vector<WindowRecord> records = bob.Records();
    return records.empty() || !records.back().fields.count(field) ? std::string() : records.back().fields.at(field);
  };
  // The Conference button's images: plain and lit.
  const std::string plain = "14", lit = "36";

  // Carol answers; the Conference button starts the conference.
  ASSERT_EQ(bob.SecondStart({"-dial", std::string("carol@127.0.0.1:").append(std::to_string(carol.sipPort()))}), 0);
  ASSERT_TRUE(carol.WaitLineState(sip::LineState::kRinging)) << carol.Log() << bob.Log();
  ASSERT_EQ(carol.Command({"-answer"}), 0);
  ASSERT_TRUE(bob.WaitLog("Call answered")) << bob.Log();
  ASSERT_TRUE(bob.Click("conference"));
  ASSERT_TRUE(bob.WaitLog("Conference started")) << bob.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return last("conferenceimage") == lit; }, 5s)) << last("conferenceimage");
  EXPECT_EQ(last("hanguptip"), "End the conference");

  // Calling Dave pauses it: the button blinks.
  ASSERT_EQ(bob.SecondStart({"-dial", std::string("dave@127.0.0.1:").append(std::to_string(dave.sipPort()))}), 0);
  ASSERT_TRUE(dave.WaitLineState(sip::LineState::kRinging)) << dave.Log() << bob.Log();
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const std::vector<WindowRecord> records = bob.Records();
        int changes = 0;
        for (size_t i = 1; i < records.size(); ++i)
          if (records[i].fields.count("conferenceimage") && records[i - 1].fields.count("conferenceimage") &&
              records[i].fields.at("conferenceimage") != records[i - 1].fields.at("conferenceimage"))
            ++changes;
        return changes >= 4;
      },
      5s));
  ASSERT_EQ(dave.Command({"-answer"}), 0);
  ASSERT_TRUE(dave.WaitLineState(sip::LineState::kConnected)) << dave.Log();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(bob.Click("conference"));
  ASSERT_TRUE(test::WaitUntil([&] { return last("conferenceimage") == lit; }, 5s));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(last("conferenceimage"), lit) << "lit, not blinking";

  // Everybody talks: Carol hears Dave and Bob, Dave hears Carol and Bob,
  // Bob hears both.
  std::this_thread::sleep_for(4000ms);
  auto hears = [](const std::string& who, const std::string& speakerFile, const std::vector<double>& tones) {
    SCOPED_TRACE(who);
    const Wav w = ReadWav(speakerFile);
    ASSERT_GT(w.samples.size(), 24000u);
    for (double hz : tones) {
      const double db = ToneDb(w, w.samples.size() - 16000, w.samples.size(), hz);
      EXPECT_GT(db, -16) << hz << " Hz";
      EXPECT_LT(db, -3) << hz << " Hz";
    }
  };
  hears("Carol", carol.speakerFile(), {kBobHz, kDaveHz});
  hears("Dave", dave.speakerFile(), {kBobHz, kCarolHz});
  hears("Bob", bob.speakerFile(), {kCarolHz, kDaveHz});

  // Carol hangs up, then Dave: the conference is over.
  EXPECT_EQ(carol.Command({"-hangup"}), 0);
  ASSERT_TRUE(carol.WaitLineState(sip::LineState::kIdle));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(last("conferenceimage"), lit) << "Bob and Dave go on";
  EXPECT_EQ(dave.LineOneState(), sip::LineState::kConnected);
  EXPECT_EQ(dave.Command({"-hangup"}), 0);
  ASSERT_TRUE(dave.WaitLineState(sip::LineState::kIdle));
  EXPECT_TRUE(test::WaitUntil([&] { return last("conferenceimage") == plain; }, 5s)) << last("conferenceimage");
  EXPECT_NE(last("hanguptip"), "End the conference");

  test::WriteFile(pictures + "/activity-log.txt", bob.Log());
  EXPECT_EQ(bob.SecondStart({"-exit"}), 0);
  EXPECT_EQ(bob.WaitExit(), 0) << bob.Output();
  EXPECT_EQ(carol.Terminate(), 0) << carol.Output();
  EXPECT_EQ(dave.Terminate(), 0) << dave.Output();
  x.Stop();
}

// A new user's first start on a private sound server with a second
// loudspeaker and a sine source: the window opens the setup wizard; the
// user picks the sine source as microphone (a capture runs on it while the
// page shows), picks the second loudspeaker (the test clip plays there
// while the page shows), says there is an account, types it (the server
// is Kamailio) and finishes. Every page's values are stored, the lines
// restart and the phone registers.
TEST(WindowCall, FirstStartRunsTheSetupWizardAndTheNewAccountRegisters) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  if (!test::HaveProgram("pactl")) GTEST_SKIP() << "pactl is not installed";
  const int display = FreeDisplay();
  ASSERT_GE(display, 0);
  test::TempDir scratch, sound;
  test::PulseServer pulse(sound, {"module-null-sink sink_name=second rate=8000 channels=1 "
                                  "sink_properties=device.description=SecondSink",
                                  "module-sine-source source_name=sine rate=8000 frequency=1000"});
  if (!pulse.reason().empty()) GTEST_SKIP() << pulse.reason();
  test::ChildProcess x;
  ASSERT_TRUE(x.Start({"Xvfb", ":" + std::to_string(display), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      scratch / "xvfb.txt"));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 10s))
      << x.Output();
  test::KamailioServer kamailio(scratch);
  ASSERT_TRUE(kamailio.Start({{"alice", "alicepw"}})) << kamailio.Log();

  WindowPhone phone(test::BinaryPath("artifacts/window_first_start"), true);
  phone.store().DeleteUserValue("DefaultLine", "UserName");
  phone.store().DeleteUserValue("SIP", "Quality");
  ASSERT_TRUE(phone.Start(display, 1000, pulse.address())) << phone.Output();
  ASSERT_TRUE(phone.WaitLog("First start: running the setup wizard", 15s)) << phone.Log() << phone.Output();
  const std::string wizard = "Telvano Setup Wizard";
  ASSERT_TRUE(phone.WaitWindow(wizard)) << phone.Output();
  // The engine waits for the wizard.
  EXPECT_EQ(phone.Log().find("SIP Private IP is: "), std::string::npos);

  // The sound server's object that the phone's stream of `kind`
  // ("source-outputs", "sink-inputs") is connected to, by name.
  auto streamTarget = [&](const std::string& kind, const std::string& object) {
    const std::string objects = pulse.Pactl({"list", "short", kind == "sink-inputs" ? "sinks" : "sources"});
    const std::string streams = pulse.Pactl({"list", "short", kind});
    std::istringstream lines(objects);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\t" + object + "\t") == std::string::npos) continue;
      const std::string index = line.substr(0, line.find('\t'));
      std::istringstream s(streams);
      for (std::string stream; std::getline(s, stream);) {
        std::istringstream fields(stream);
        std::string id, target;
        fields >> id >> target;
        if (target == index) return true;
      }
    }
    return false;
  };
  // Microphone: the sine source.
  ASSERT_TRUE(phone.Keys(wizard, {"alt+d"}));
  ASSERT_TRUE(phone.Keys(wizard, {"Sine"}, true));
  EXPECT_TRUE(test::WaitUntil([&] { return streamTarget("source-outputs", "sine"); }, 5s))
      << pulse.Pactl({"list", "source-outputs"});
  ASSERT_TRUE(phone.Keys(wizard, {"alt+n"}));
  // Playback: the second loudspeaker plays the clip, the first does not.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(phone.Keys(wizard, {"alt+d"}));
  ASSERT_TRUE(phone.Keys(wizard, {"Second"}, true));
  EXPECT_TRUE(test::WaitUntil([&] { return streamTarget("sink-inputs", "second"); }, 5s))
      << pulse.Pactl({"list", "sink-inputs"});
  EXPECT_FALSE(streamTarget("sink-inputs", "telvano_test"));
  EXPECT_FALSE(streamTarget("source-outputs", "sine")) << "the microphone page's capture ended with the page";
  // Playback, Talk mode, Sip Setup ("Yes, I already have a sip account" is
  // chosen): Next on each.
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(phone.Keys(wizard, {"alt+n"}));
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(test::WaitUntil([&] { return !streamTarget("sink-inputs", "second"); }, 5s)) << "the clip stops";
  auto type = [&](const std::string& field, const std::string& text) {
    phone.Keys(wizard, {field});
    phone.Keys(wizard, {text}, true);
  };
  type("alt+d", "Alice");
  type("alt+u", " alice ");
  type("alt+s", kamailio.address());
  type("alt+p", "alicepw");
  phone.Keys(wizard, {"Return"});
  ASSERT_TRUE(phone.WaitLog("Setup wizard finished", 10s)) << phone.Log() << phone.Output();
  EXPECT_TRUE(phone.WaitLog("Restarting so settings take effect.")) << phone.Log();
  EXPECT_TRUE(phone.WaitLog("Registered as: ", 15s)) << phone.Log() << kamailio.Log();

  const SettingsStore& s = phone.store();
  const std::vector<std::tuple<const char*, const char*, std::string>> stored = {
      {"Settings", "InstallWizRun", "1"},
      {"Settings", "RecordDeviceDevice", "Sine source at 1000 Hz"},
      {"Settings", "RecordDeviceChannel", "0"},
      {"Settings", "RecordVolume", "0"},
      {"Settings", "PlayDevice", "SecondSink"},
      {"Settings", "PlayVolume", "0"},
      // Echo suppression was off before: the headset; an absent quality
      // reads as lower bandwidth.
      {"Settings", "UseEchoCancellation", "0"},
      {"Settings", "UseYLHandsets", "0"},
      {"SIP", "Quality", "30"},
      {"DefaultLine", "DisplayName", "Alice"},
      {"DefaultLine", "UserName", "alice"},
      {"DefaultLine", "Proxy", kamailio.address()},
      {"DefaultLine", "ProxyPassword", "alicepw"},
  };
  for (const auto& [subkey, value, text] : stored) EXPECT_EQ(s.ReadText(subkey, value, "<absent>"), text) << value;
  EXPECT_EQ(test::ReadFile(s.paths().userHive).find("alicepw"), std::string::npos) << "the password is not in the clear";
  EXPECT_EQ(phone.Terminate(), 0) << phone.Output();
  kamailio.Stop();
  x.Stop();
}

// The networking set-up from the Tools menu of a running phone, with two
// real stund servers on loopback in place of the built-in list: the
// engine stops, the ports are tested, STUN is chosen with the two servers,
// and the engine runs again on its port with STUN on.
TEST(WindowCall, NetworkingWizardFromTheMenuChoosesStunAndRestartsTheEngine) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  if (!test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  if (!test::HaveProgram("stund")) GTEST_SKIP() << "stund is not installed";
  const int display = FreeDisplay();
  ASSERT_GE(display, 0);
  test::TempDir scratch;
  std::vector<std::unique_ptr<test::ChildProcess>> stunds;
  std::string servers;
  for (int i = 0; i < 2; ++i) {
    const int port = test::FreeUdpPort(), alternate = test::FreeUdpPort();
    auto p = std::make_unique<test::ChildProcess>();
    ASSERT_TRUE(p->Start({"stund", "-v", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p", std::to_string(port), "-o",
                          std::to_string(alternate)},
                         scratch / ("stund" + std::to_string(i) + ".log")));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return p->Output().find("Opened port " + std::to_string(alternate)) != std::string::npos; }, 5s))
        << p->Output();
    servers.append(servers.empty() ? "" : ",").append("127.0.0.1:").append(std::to_string(port));
    stunds.push_back(std::move(p));
  }
  test::ChildProcess x;
  ASSERT_TRUE(x.Start({"Xvfb", ":" + std::to_string(display), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      scratch / "xvfb.txt"));
  ASSERT_TRUE(test::WaitUntil(
      [&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); }, 10s))
      << x.Output();

  WindowPhone phone(test::BinaryPath("artifacts/window_networking"));
  phone.store().WriteUserInt("SIP", "RTPPortBase", test::FreeUdpPortBlock(20));
  ASSERT_TRUE(phone.Start(display, 1000, "", servers)) << phone.Output();
  const std::string bound = "SIP Private IP is: 127.0.0.1:" + std::to_string(phone.sipPort());
  ASSERT_TRUE(phone.WaitLog(bound, 15s)) << phone.Log() << phone.Output();

  ASSERT_TRUE(phone.WaitWindow("Telvano")) << phone.Output();
  ASSERT_TRUE(phone.WaitRecord([](const WindowRecord& r) { return r.fields.count("dial") && r.fields.at("dial") != "-"; }));
  ASSERT_TRUE(phone.Keys("Telvano", {"alt+t", "n"}));
  const std::string firewall = "Telvano Auto-Configuration of Firewall";
  ASSERT_TRUE(phone.WaitWindow(firewall)) << phone.Log() << phone.Output();
  EXPECT_TRUE(phone.WaitLog("Stopping SIP Engine")) << phone.Log();
  ASSERT_TRUE(phone.Keys(firewall, {"Return"}));
  ASSERT_TRUE(phone.WaitLog("SIP Network Tool finished", 20s)) << phone.Log();
  EXPECT_TRUE(phone.WaitLog("Restarting SIP Engine")) << phone.Log();
  // Running again on its port, now discovering through the chosen server.
  const std::string found = "SIP Public IP is: 127.0.0.1:" + std::to_string(phone.sipPort());
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const std::string log = phone.Log();
        const size_t restart = log.find("Restarting SIP Engine");
        return restart != std::string::npos && log.find(found, restart) != std::string::npos;
      },
      10s))
      << phone.Log();
  EXPECT_EQ(phone.Log().find("Unable to auto-detect public IP", phone.Log().find("Restarting SIP Engine")),
            std::string::npos);
  const SettingsStore& s = phone.store();
  EXPECT_EQ(s.ReadText("SIP", "STUN", ""), "1");
  EXPECT_EQ(s.ReadText("SIP", "Active", ""), "0");
  EXPECT_EQ(s.ReadText("SIP", "Port", ""), std::to_string(phone.sipPort()));
  const std::string first = s.ReadText("SIP", "STUNServer1", ""), second = s.ReadText("SIP", "STUNServer2", "");
  EXPECT_TRUE(servers == first + "," + second || servers == second + "," + first) << first << " " << second;
  EXPECT_EQ(phone.Terminate(), 0) << phone.Output();
  x.Stop();
}

}  // namespace
}  // namespace telvano::e2e
